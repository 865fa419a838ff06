// The sample review self-check. Each step drives one path between the
// page, the models and the sidebar, and checks its far end: the page through
// scripts, the models and the outline directly.

#include "selfcheck/WebKitSmokeTest.h"

#include "app/ProcessExit.h"
#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "selfcheck/PageScript.h"
#include "selfcheck/SelfCheckOutput.h"
#include "selfcheck/SelfCheckWait.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"

#include <webkit/webkit.h>

namespace quillet {

namespace {

constexpr const char* kWebKitFailPrefix = "FAIL: ";
// With a 100 ms pause after each miss, a wait gives up after 100 x 100 ms = 10 s of pauses, plus
// the time the page takes to answer.
constexpr int kWaitAttempts = 100;

constexpr const char* kSources = "Sources";
constexpr const char* kFirstSource = "Sources/Checkpoints.swift";
constexpr const char* kSecondSource = "Sources/ReviewSession.swift";
constexpr const char* kBinaryFile = "Assets/AppIcon.png";
constexpr const char* kOpenThread = "sample-open";
constexpr const char* kOutdatedThread = "sample-outdated";
constexpr const char* kComposerBody = "Offline inline preview";

namespace Probe = PageScript::Probe;

// Holds the state the steps share and runs them in a fixed order on one page. A step leaves the
// models and the page as the next one finds them, so moving or dropping one can change what a
// later one tests. A failed check throws EngineFailure, which skips the remaining steps and
// reaches runSample.
class SampleRun {
public:
    SampleRun(std::shared_ptr<ReviewPageCoordinator> coordinator, PageScript::HeldView view)
        : m_coordinator(std::move(coordinator))
        , m_model(m_coordinator->model())
        , m_view(std::move(view))
    {
    }

    Task<void> run();

private:
    Task<std::optional<nlohmann::json>> evaluate(const char* probe,
                                                 nlohmann::json arguments = nlohmann::json::object());
    Task<void> waitFor(std::string label, const char* probe, nlohmann::json arguments = nlohmann::json::object());
    Task<void> checkOutline();
    Task<void> openDiscussionInline();
    Task<void> rejectStaleScope();
    Task<void> selectThroughGutter();
    Task<void> showThreads();
    Task<void> composeOffline();
    Task<void> reloadRenderer();

    ReviewDataModel& details() const { return *m_model->details(); }

    // Must stay declared before m_model. Members are initialised in declaration order, and m_model
    // is read through this pointer after the constructor's parameter has been moved from.
    std::shared_ptr<ReviewPageCoordinator> m_coordinator;
    std::shared_ptr<ReviewModel> m_model;
    PageScript::HeldView m_view;
    // The test selection, encoded once: line 5 of the second source file,
    // new side.
    nlohmann::json m_selection = LineSelection{kSecondSource, 5, 5, LineSelection::Side::right}.toJson();
};

Task<std::optional<nlohmann::json>> SampleRun::evaluate(const char* probe, nlohmann::json arguments)
{
    return PageScript::evaluate(m_view, probe, std::move(arguments));
}

// Repeats a probe until it holds, then prints the label as a PASS line. After the last miss it
// asks the page once more, for a diagnostic, and puts that text behind the label in the error.
Task<void> SampleRun::waitFor(std::string label, const char* probe, nlohmann::json arguments)
{
    const auto model = m_model;
    // Both lambdas capture by reference. That holds because the probe, its arguments and the model
    // pointer live in this coroutine's frame, which stays until the awaited poll is done.
    auto waiting = SelfCheckWait::poll(
        kWaitAttempts, [&] { return PageScript::holds(m_view, probe, arguments); }, [&] { return model->error(); });
    if (co_await std::move(waiting)) {
        SelfCheckOutput::pass(label);
        co_return;
    }
    std::string diagnostic;
    try {
        auto evaluation = evaluate(Probe::diagnostic);
        const auto text = co_await std::move(evaluation);
        if (text && text->is_string()) {
            diagnostic = text->get<std::string>();
        }
    } catch (...) {
        // The time-out is the failure; a page that cannot say more adds nothing.
    }
    throw EngineFailure("Timed out: " + label + ". " + diagnostic);
}

// The first three waits come before the clicks because the later steps act on what they establish:
// code lines to select and discussion cards to open.
Task<void> SampleRun::run()
{
    auto rendered = waitFor("bundled page renders Pierre code", Probe::codeRendered);
    co_await std::move(rendered);
    auto highlighted = waitFor("syntax highlighting loads from bundled modules", Probe::highlighted);
    co_await std::move(highlighted);
    auto cards = waitFor("native review discussions render inline", Probe::twoThreadCards);
    co_await std::move(cards);
    co_await checkOutline();
    co_await openDiscussionInline();

    // Layout and theme are set together and sent with one update(), so a single probe can wait for
    // both. The step back to split and light further down is then a real change.
    m_model->setDiffStyle(DiffStyle::unified);
    m_model->setTheme(Theme::dark);
    m_coordinator->update();
    auto themed = waitFor("native layout and theme reach WebKit", Probe::layoutAndTheme,
                          {{"layout", "unified"}, {"theme", "dark"}, {"diffType", "single"}});
    co_await std::move(themed);

    co_await rejectStaleScope();
    co_await selectThroughGutter();

    m_model->setSelectedPath(std::string(kBinaryFile));
    m_coordinator->update();
    auto binary
        = waitFor("native navigation reaches skipped binary file", Probe::headerInView, {{"path", kBinaryFile}});
    co_await std::move(binary);

    m_model->setSelectedPath(std::string(kSecondSource));
    m_model->setDiffStyle(DiffStyle::split);
    m_model->setTheme(Theme::light);
    m_coordinator->update();
    auto split = waitFor("native navigation returns to code in split mode", Probe::splitAndLight);
    co_await std::move(split);

    co_await showThreads();
    co_await composeOffline();
    co_await reloadRenderer();

    // Looked at once more at the end, since the steps that use settle() do not watch the model's
    // error while they wait.
    if (const auto& error = m_model->error()) {
        throw EngineFailure(*error);
    }
}

// The sidebar's outline: folder rows neither navigate nor lose their state,
// file rows navigate, and a file chosen elsewhere is revealed and selected.
Task<void> SampleRun::checkOutline()
{
    const auto outline = m_model->fileBrowser();
    const auto& folders = m_model->fileTree().folders;
    if (!outline || !folders.contains(kSources)) {
        throw EngineFailure("The native hierarchical file browser is missing");
    }
    const auto sourcesRow = outline->rowOf(kSources, true);
    int children = 0;
    // Counts the rows directly under the folder: the path must start with "Sources/" and have no
    // slash from index 8 on. "Sources/Checkpoints.swift" counts; "Sources/a/b.swift" has a slash
    // at index 9 and does not. A subfolder's own row would count as well.
    for (int row = 0; row < outline->rowCount(); ++row) {
        const auto item = outline->rowAt(row);
        if (item && item->path.rfind(std::string(kSources) + "/", 0) == 0
            && item->path.find('/', std::string(kSources).size() + 1) == std::string::npos) {
            ++children;
        }
    }
    // The row is tested before it is dereferenced. Exactly two direct children are expected, so a
    // change to the sample's files under Sources needs this number changed too.
    if (!sourcesRow || !outline->isRowExpanded(*sourcesRow) || children != 2) {
        throw EngineFailure("Changed files were not grouped under Sources");
    }

    const auto pathBefore = m_model->selectedPath();
    outline->selectRow(*sourcesRow);
    if (m_model->selectedPath() != pathBefore) {
        throw EngineFailure("Selecting a folder navigated the diff");
    }

    const auto& files = m_model->fileTree().files;
    const auto first = files.find(kFirstSource);
    const auto firstRow = first != files.end() ? outline->rowOf(first->second->path, false) : std::nullopt;
    if (!firstRow) {
        throw EngineFailure("Sample file is missing");
    }
    outline->selectRow(*firstRow);
    if (m_model->selectedPath() != first->second->path) {
        throw EngineFailure("Selecting a native file row did not navigate");
    }

    // Collapsing the folder gives the navigation below something to undo: it has to open again
    // before the file's row can be seen.
    outline->setRowExpanded(*sourcesRow, false);
    if (!m_model->collapsedFolders().contains(kSources)) {
        throw EngineFailure("Folder collapse did not reach native state");
    }

    m_model->setSelectedPath(std::string(kSecondSource));
    // The row is looked up on each call instead of reusing sourcesRow, so the answer does not rest
    // on an old row number. A missing row counts as not expanded.
    const auto expanded = [&outline] {
        const auto row = outline->rowOf(kSources, true);
        return row && outline->isRowExpanded(*row);
    };
    auto settling = SelfCheckWait::settle(30, expanded);
    co_await std::move(settling);
    const auto selected = outline->selectedRow();
    const auto selectedItem = selected ? outline->rowAt(*selected) : std::nullopt;
    // Empty when a folder row or nothing is selected, so a folder's path is not taken for a
    // file's.
    const std::optional<std::string> selectedFile
        = selectedItem && !selectedItem->folder ? std::optional(selectedItem->path) : std::nullopt;
    if (!expanded() || selectedFile != m_model->selectedPath()) {
        throw EngineFailure("File navigation did not reveal/select its tree row");
    }
    SelfCheckOutput::pass("native folder hierarchy collapses and reveals selected files");
}

// Starts on the agent tab, so the threads tab seen later must have come after this point. The step
// gives the click up to 30 x 100 ms = 3 s to change the tab, then checks that the right thread is
// expanded as well.
Task<void> SampleRun::openDiscussionInline()
{
    details().setTab(ReviewDataModel::Tab::agent);
    auto click = evaluate(Probe::openDiscussion, {{"thread", kOpenThread}});
    co_await std::move(click);
    auto settling = SelfCheckWait::settle(30, [this] { return details().tab() == ReviewDataModel::Tab::threads; });
    co_await std::move(settling);
    if (details().tab() != ReviewDataModel::Tab::threads || !details().expandedThreads().contains(kOpenThread)) {
        throw EngineFailure("Inline discussion did not open the native inspector");
    }
    SelfCheckOutput::pass("inline discussion action opens native thread");
}

// A selection the page reports under another scope key must not reach the
// model.
Task<void> SampleRun::rejectStaleScope()
{
    const auto before = m_model->selection();
    auto post = evaluate(Probe::postStaleSelection, {{"selection", m_selection}});
    co_await std::move(post);
    // A rejected message leaves nothing to wait for, so one interval is given for a wrongly
    // accepted selection to show up before the comparison.
    co_await sleepFor(SelfCheckWait::kInterval);
    if (m_model->selection() != before) {
        throw EngineFailure("Stale scope selection changed native context");
    }
    SelfCheckOutput::pass("stale web scope is rejected");
}

Task<void> SampleRun::selectThroughGutter()
{
    auto click = evaluate(Probe::clickGutter);
    co_await std::move(click);
    // Both ends must be 5, so a range such as 5 to 7 does not pass, and neither does an empty
    // selection.
    const auto lineFive = [this] {
        const auto& selection = m_model->selection();
        return selection && selection->startLine == 5 && selection->endLine == 5;
    };
    auto settling = SelfCheckWait::settle(30, lineFive);
    co_await std::move(settling);
    if (!lineFive()) {
        throw EngineFailure("Pierre gutter selection did not reach the native model");
    }
    SelfCheckOutput::pass("Pierre line selection reaches native composer");
}

Task<void> SampleRun::showThreads()
{
    auto showing = m_model->showThread(kOpenThread);
    co_await std::move(showing);
    m_coordinator->update();
    const auto& selection = m_model->selection();
    if (details().tab() != ReviewDataModel::Tab::threads || !details().expandedThreads().contains(kOpenThread)
        || !selection || selection->startLine != 6) {
        throw EngineFailure("Native thread did not navigate");
    }
    auto focused = waitFor("native thread navigation focuses Pierre code", Probe::selectedLines);
    co_await std::move(focused);

    // An outdated thread has no line on this diff to focus.
    const auto focusBefore = m_model->focusSequence();
    auto outdated = m_model->showThread(kOutdatedThread);
    co_await std::move(outdated);
    if (m_model->focusSequence() != focusBefore) {
        throw EngineFailure("Outdated thread focused an invalid line");
    }
    SelfCheckOutput::pass("outdated thread opens without a misleading code anchor");
}

Task<void> SampleRun::composeOffline()
{
    auto open = evaluate(Probe::openComposer, {{"selection", m_selection}, {"body", kComposerBody}});
    co_await std::move(open);
    auto composer = waitFor("shared inline composer renders beneath code and disables offline mutations",
                            Probe::composerOffline, {{"body", kComposerBody}});
    co_await std::move(composer);
    auto close = evaluate(Probe::clickFirstComposerButton);
    co_await std::move(close);
}

// A reloaded page says "ready" again and must get the whole state back,
// without starting a second run.
Task<void> SampleRun::reloadRenderer()
{
    // Read before the flag is cleared, because the check below needs to know that the page had
    // been ready. Clearing the flag by hand makes the wait see only a "ready" that arrives
    // afterwards; without it the old value would end the wait at once.
    const bool readyBefore = m_model->rendererReady();
    m_model->setRendererReady(false);
    webkit_web_view_reload(m_view.get());
    auto settling = SelfCheckWait::settle(100, [this] { return m_model->rendererReady(); });
    co_await std::move(settling);
    if (!readyBefore || !m_model->rendererReady()) {
        throw EngineFailure("Reload did not restore the bridge");
    }
    auto reloaded = waitFor("renderer reload restores native snapshot", Probe::reloaded);
    co_await std::move(reloaded);
}

// The run object lives in this coroutine's frame, so the steps can use its members across their
// awaits. fail() does not return, which is why the closing PASS line and status 0 are reached only
// when no step threw.
Task<void> runSample(std::shared_ptr<ReviewPageCoordinator> coordinator, PageScript::HeldView view)
{
    SampleRun run(std::move(coordinator), std::move(view));
    std::exception_ptr failure;
    try {
        co_await run.run();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        SelfCheckOutput::fail(kWebKitFailPrefix, describeError(failure));
    }
    SelfCheckOutput::pass("Quillet App WebKit smoke test");
    SelfCheckOutput::finish();
}

} // namespace

// Not a coroutine itself: the page test and the making of the held view happen at the call, before
// the task exists. Without a page the process ends here with status 1 and no FAIL line.
Task<void> runWebKitSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator)
{
    ReviewWebView* page = coordinator->webView();
    if (page == nullptr) {
        // Nothing can be checked without the page, not even what failed.
        ProcessExit::exit(1);
    }
    return runSample(std::move(coordinator), PageScript::HeldView(*page));
}

} // namespace quillet
