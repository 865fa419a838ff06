// The live engine self-check: its start and end, its first step (the pull
// request's load), and what the later steps share.

#include "selfcheck/LiveEngineSmokeTest.h"

#include "browser/PRBrowserModel.h"
#include "core/Errors.h"
#include "engine/EngineClient.h"
#include "review/ReviewModel.h"
#include "selfcheck/LiveEngineRun.h"
#include "selfcheck/PatchSection.h"
#include "selfcheck/SelfCheckEnding.h"
#include "selfcheck/SelfCheckOutput.h"
#include "selfcheck/SelfCheckWait.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"

#include <algorithm>
#include <charconv>

namespace quillet {

namespace {

// These limits count polling rounds, not milliseconds; each is the first argument of one wait
// below.
constexpr int kLoadAttempts = 3600;
constexpr int kRenderAttempts = 200;
constexpr int kContentsAttempts = 450;
constexpr int kCardAttempts = 100;

// A review that shows this repository id counts as not loaded, since the check needs a real pull
// request.
constexpr const char* kSampleRepo = "quillet-sample";
constexpr const char* kNotLoaded = "A real PR with textual changes did not load.";
constexpr const char* kNotListed = "The GitHub PR list did not contain the opened PR.";
constexpr const char* kNotRendered = "The live diff did not render in WebKit.";
constexpr const char* kNoContents = "Live file context did not complete the WebKit round trip.";

namespace Probe = PageScript::Probe;

// Names a panel's data for the failure text in loadPullRequest(). The switch has no default, so a
// compiler can warn when an enumerator is added; the last return covers a value outside the
// enumerators.
const char* resourceName(ReviewDataModel::Resource resource)
{
    switch (resource) {
    case ReviewDataModel::Resource::threads:
        return "threads";
    case ReviewDataModel::Resource::checks:
        return "checks";
    case ReviewDataModel::Resource::drafts:
        return "drafts";
    case ReviewDataModel::Resource::notes:
        return "notes";
    case ReviewDataModel::Resource::outdatedDrafts:
        return "outdated drafts";
    }
    return "data";
}

// Returns a copy, which loadPullRequest() keeps as m_contextFile for the later steps. None when
// every file is binary or too large.
std::optional<DiffFile> firstTextualFile(const ReviewSnapshot& snapshot)
{
    const auto& files = snapshot.diff.files;
    const auto found
        = std::find_if(files.begin(), files.end(), [](const DiffFile& file) { return !file.binary && !file.tooLarge; });
    return found != files.end() ? std::optional(*found) : std::nullopt;
}

// Accepts a text only if all of it is one number from 1 up: "12" gives 12, while "", "0", "-3",
// "12a" and a number too large for 64 bits give none.
std::optional<std::int64_t> positiveNumber(const std::string& text)
{
    std::int64_t value = 0;
    // Parsing stops at the first character that does not fit, so comparing end with the text's end
    // is what rejects "12a".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Walks the files in diff order and returns a selection of one line. For a hunk header "@@ -3,4
// +7,5 @@" the new side starts at 7, so the selection runs from 7 to 7 on the right.
std::optional<LineSelection> smokeDraftSelection(const ReviewSnapshot& snapshot)
{
    for (const auto& file : snapshot.diff.files) {
        if (file.binary || file.tooLarge) {
            continue;
        }
        const auto section = PatchSection::of(snapshot.diff.patch, file.path);
        const auto hunk = section ? PatchSection::firstHunk(*section, LineSelection::Side::right) : std::nullopt;
        if (!hunk) {
            continue;
        }
        const auto start = positiveNumber(hunk->start);
        // A deleted file's "+0,0" fails on its start, and "+6,0" on its count, as neither has a
        // line on the new side to write on. A header may omit the count, which means one line, so
        // an absent count is accepted.
        if (!start || (hunk->count && !positiveNumber(*hunk->count))) {
            continue;
        }
        return LineSelection{file.path, *start, *start, LineSelection::Side::right};
    }
    return std::nullopt;
}

Task<void> runLiveEngineSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator,
                                  std::shared_ptr<PRBrowserModel> browser)
{
    // Not a coroutine itself: it builds the run and returns the task of the helper, which receives
    // the run as a shared pointer.
    return SelfCheckEnding::runThenStopEngine(
        std::make_shared<LiveEngineRun>(std::move(coordinator), std::move(browser)), LiveEngineRun::kFailPrefix,
        "live native/engine/GitHub/WebKit smoke test");
}

// m_model is read through the member, because the parameter has been moved from by then. This
// needs m_coordinator to be declared before m_model in the class, as members are initialised in
// declaration order.
LiveEngineRun::LiveEngineRun(std::shared_ptr<ReviewPageCoordinator> coordinator,
                             std::shared_ptr<PRBrowserModel> browser)
    : m_coordinator(std::move(coordinator))
    , m_model(m_coordinator->model())
    , m_browser(std::move(browser))
{
}

// The model must have an engine here, as the pointer is not checked; details() below makes the
// same demand.
EngineClient& LiveEngineRun::engine() const
{
    return *m_model->engine();
}

ReviewDataModel& LiveEngineRun::details() const
{
    return *m_model->details();
}

// The order matters. The first step sets m_view and m_contextFile, the restart looks for the
// created draft and note and saves m_liveScopeKey, and the range step uses that key and deletes
// the note. An exception in one step skips the rest.
Task<void> LiveEngineRun::run()
{
    co_await loadPullRequest();
    co_await draftsAndNotes();
    co_await restartEngine();
    co_await commitRanges();
}

// Goes from the outside in: the loaded snapshot, the pull-request list, the rendered page, one
// file's text, the side panels and the previous feedback. A PASS line follows each stage, so the
// last one printed shows how far the run came.
Task<void> LiveEngineRun::loadPullRequest()
{
    const auto model = m_model;
    // Holds its own copy of the model pointer and serves both waits as their source of error text.
    const auto errorText = [model] {
        return model->error();
    };
    // No time-out of its own: the checks below judge what loaded.
    auto loading = SelfCheckWait::pollModel(
        kLoadAttempts, [model] { return model->live() && !model->busy(); }, errorText);
    co_await std::move(loading);
    const auto context = firstTextualFile(model->snapshot());
    ReviewWebView* page = m_coordinator->webView();
    // The state is tested again after the wait, which can end without the review being ready. The
    // null test also guards the dereference of page just below.
    if (!model->live() || model->busy() || model->snapshot().scope.repoId == kSampleRepo || page == nullptr
        || !context) {
        throw EngineFailure(kNotLoaded);
    }
    // Later probes go through this counted reference and not through the coordinator's view.
    m_view = PageScript::HeldView(*page);
    m_contextFile = *context;
    const auto& scope = model->snapshot().scope;
    const auto listed = m_browser->pullRequests();
    if (std::none_of(listed.begin(), listed.end(),
                     [&scope](const EnginePR& pr) { return pr.number == scope.prNumber; })) {
        throw EngineFailure(kNotListed);
    }
    SelfCheckOutput::pass("native \u2192 engine \u2192 gh/git opened PR #" + std::to_string(scope.prNumber) + ", "
                          + std::to_string(model->snapshot().diff.files.size()) + " files, head " + scope.headSha);

    // Pushes the loaded state to the page before polling it for rendered code.
    m_coordinator->update();
    auto rendering = SelfCheckWait::poll(
        kRenderAttempts, [&] { return PageScript::holds(m_view, Probe::codeRendered); }, errorText);
    if (!co_await std::move(rendering)) {
        throw EngineFailure(kNotRendered);
    }
    SelfCheckOutput::pass("engine diff rendered by bundled Pierre in WebKit");

    co_await roundTripFileContents();

    auto panels = details().refreshButtonTapped();
    co_await std::move(panels);
    // Gathers all the failures into one message, such as "threads: first text; checks: second
    // text", because the check reports a single failure.
    if (!details().errors().empty()) {
        std::string failed;
        for (const auto& [resource, text] : details().errors()) {
            failed += (failed.empty() ? "" : "; ") + std::string(resourceName(resource)) + ": " + text;
        }
        throw EngineFailure("Review data: " + failed);
    }
    SelfCheckOutput::pass("native panels loaded " + std::to_string(details().threads().size())
                          + " real GitHub threads and " + std::to_string(details().checks().size())
                          + " checks through the engine");

    const auto feedback = m_model->feedback();
    auto previous = feedback->refreshButtonTapped();
    co_await std::move(previous);
    // An empty viewer name also counts as not loaded, even when there is data and no error.
    if (!feedback->data() || feedback->data()->viewer.empty() || feedback->error()) {
        throw EngineFailure(feedback->error().value_or("Previous feedback did not load"));
    }
    SelfCheckOutput::pass("native Feedback \u2192 shared engine query \u2192 GitHub loaded "
                          + std::to_string(feedback->data()->threads.size()) + " previous threads for "
                          + feedback->data()->viewer);
}

// The page asks for a file's whole text; the answer comes back through the
// bridge, the model and the engine.
Task<void> LiveEngineRun::roundTripFileContents()
{
    // Uses the snapshot's scope key, as it is the snapshot's contents that are tested below.
    const nlohmann::json arguments = {{"scopeKey", m_model->snapshot().scope.key}, {"path", m_contextFile.path}};
    auto request = PageScript::evaluate(m_view, Probe::requestContents, arguments);
    co_await std::move(request);
    auto answered = SelfCheckWait::poll(kContentsAttempts, [&] {
        return PageScript::holds(m_view, Probe::contentsArrived, {{"path", m_contextFile.path}});
    });
    // Both ends must agree: the page reports that the text arrived, and the model holds it under
    // the same path. The model is looked at only after the page has answered.
    if (!co_await std::move(answered) || !m_model->snapshot().contents.contains(m_contextFile.path)) {
        throw EngineFailure(kNoContents);
    }
    SelfCheckOutput::pass("on-demand file context round trip through the engine for " + m_contextFile.path);
}

// The parameters are taken by value because the coroutine keeps them across its suspensions, where
// references to a caller's temporaries could dangle. The steps that delete a draft or note call it
// with no body.
Task<void> LiveEngineRun::waitForReviewCard(std::string id, std::string kind, std::optional<std::string> body)
{
    m_coordinator->update();
    const auto model = m_model;
    // The scope is read anew each round: the page must show the card in
    // the review displayed now.
    auto shown = SelfCheckWait::poll(kCardAttempts, [&] {
        // A missing body travels as JSON null, which keeps it distinct from an empty text.
        const nlohmann::json arguments = {{"id", id},
                                          {"kind", kind},
                                          {"scopeKey", model->displayedScopeKey()},
                                          {"body", body ? nlohmann::json(*body) : nlohmann::json()}};
        return PageScript::holds(m_view, Probe::cardShown, arguments);
    });
    if (!co_await std::move(shown)) {
        throw EngineFailure("Inline " + kind + " did not update in the current WebKit scope");
    }
}

} // namespace quillet
