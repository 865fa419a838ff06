// The workspace's one-time start-up, the preview with the sample review and
// snapshot files, and pull-request links waiting for the first window.

#include "ShellTestSupport.h"
#include "support/ContrastCheck.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"
#include "support/WindowPicture.h"

#include "app/AppResources.h"
#include "app/AppScenes.h"
#include "app/AppUpdater.h"
#include "app/OpenPRLinkPanel.h"
#include "app/ResourceErrorView.h"
#include "app/UpdateCommands.h"
#include "host/FixtureRepo.h"
#include "review/FakeEngineScenario.h"
#include "window/FileSidebar.h"
#include "window/ReviewWebView.h"
#include "window/ReviewWindow.h"

#include <glib/gstdio.h>
#include <gdkmm/display.h>
#include <glibmm/miscutils.h>
#include <gtest/gtest.h>
#include <gtkmm/icontheme.h>
#include <webkit/webkit.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace quillet;
using namespace quillet::test;

namespace {

// Runs the workspace's start-up and checks what it opens, reports and leaves alone. The
// workspace-level tests script an engine's replies, build a workspace on its client and replace
// the openWindow and openPreview callbacks with recorders, so an opening shows up as a stored key
// or a count. The scene tests put AppScenes and real windows on a workspace, where much of the
// work happens on later main loop turns, so they wait for a condition before checking. The two
// tests that need the built host program skip themselves without it.
const std::string kClone = "/work/widgets";

// The order of use matters: SetUp scripts the common replies, a test may then change them, and
// make() or the first start() builds the workspace.
class StartupTest : public testing::Test {
protected:
    void SetUp() override
    {
        ensureGtk();
        // This id, repo-9, also stands in the list below, so a key holding it shows that the clone
        // from kClone was chosen and not repo-1.
        engine.method("add_repo")
            = {{"result", {{"id", "repo-9"}, {"path", kClone}, {"owner", "acme"}, {"name", "widgets"}}}};
        // The right side copies the scenario file's own reply before the assignment replaces it.
        // The script is then an array of two replies: that one, followed by a list in which repo-9
        // appears beside repo-1.
        engine.method("list_repos") = nlohmann::json::array(
            {engine.method("list_repos"),
             {{"result",
               nlohmann::json::array(
                   {{{"id", "repo-1"}, {"path", "/work/other"}, {"owner", "acme"}, {"name", "other"}},
                    {{"id", "repo-9"}, {"path", kClone}, {"owner", "acme"}, {"name", "widgets"}}})}}});
        // array() is spelled out because empty braces do not make a JSON array.
        engine.method("list_prs") = {{"result", nlohmann::json::array()}};
    }

    // The engine's script is fixed once the workspace has its client.
    void make()
    {
        workspace = offlineWorkspace(engine.client());
        // Stores the key instead of building a review window, in the order the workspace asks for
        // them.
        workspace->openWindow = [this](const ReviewWindowKey& key) {
            opened.push_back(key);
        };
        workspace->openPreview = [this] {
            ++previews;
        };
    }

    // Builds the workspace unless the test has already done so. A second start() in one test
    // therefore reaches the same workspace, which the run-once test depends on.
    void start(std::vector<std::string> arguments)
    {
        if (!workspace) {
            make();
        }
        // Blocks until the start-up task has ended, so a test can check its results on the next
        // line.
        blockOn(workspace->startedBrowser(std::move(arguments)));
    }

    // The parameter of start() hides this member, so what a test passes there goes straight to
    // startedBrowser().
    RunArguments arguments;
    // Declared before the workspace, so it is destroyed after it and the client's source outlives
    // its user.
    FakeEngineScenario engine{"engine-load.json"};
    std::unique_ptr<NativeWorkspace> workspace;
    std::vector<ReviewWindowKey> opened;
    int previews = 0;
};

TEST_F(StartupTest, SmokeTestHidesTheBrowserOpensThePreviewAndStartsNoEngine)
{
    make();
    auto browser = plainWindow();
    workspace->registerBrowser(browser);
    // Shown first, so that the visibility check after the start proves that start-up hid it.
    browser->present();
    // A link that came before any window could open one.
    workspace->openWindow = nullptr;
    // With openWindow empty the link has to wait. The smoke-test start must leave it there, which
    // is why one pending link is expected below.
    workspace->requestOpenLink("acme/widgets#7");
    start({"quillet", "--smoke-test"});
    EXPECT_FALSE(browser->get_visible());
    EXPECT_EQ(workspace->browserWindow(), browser);
    EXPECT_EQ(previews, 1);
    EXPECT_FALSE(workspace->browser()->started());
    EXPECT_EQ(workspace->pendingLinks().size(), 1u);
    // An engine started after all would start on a later turn.
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_TRUE(engine.received().empty());
    EXPECT_FALSE(engine.client()->processId().has_value());
}

TEST_F(StartupTest, RunsOnceHoweverOftenTheBrowserShows)
{
    start({"quillet", "--smoke-test"});
    start({"quillet", "--smoke-test"});
    // Without the flag a first start-up would connect the browser and send requests. The
    // smoke-test run has already used up the single start, so the engine still receives nothing.
    start({"quillet"});
    EXPECT_EQ(previews, 1);
    EXPECT_TRUE(workspace->started());
    EXPECT_TRUE(engine.received().empty());
}

TEST_F(StartupTest, ConnectsTheBrowserAndOpensLinksThatWaited)
{
    make();
    // The recorder is set aside while the link arrives and put back before the start. With it in
    // place from the beginning the link would not have to wait.
    const auto openWindow = workspace->openWindow;
    workspace->openWindow = nullptr;
    // The owner and name differ in case from the listed acme/widgets, yet the link has to resolve
    // to repo-9 with pull request 12.
    workspace->requestOpenLink("https://github.com/ACME/Widgets/pull/12");
    workspace->openWindow = openWindow;
    // Putting the callback back opens nothing by itself; the waiting link is taken up by the start
    // that follows.
    EXPECT_TRUE(opened.empty());
    start({"quillet"});
    EXPECT_TRUE(workspace->browser()->started());
    EXPECT_EQ(engine.count("check_environment"), 1u);
    // The repositories as the engine lists them when the link is opened.
    EXPECT_EQ(opened, (std::vector<ReviewWindowKey>{ReviewWindowKey{"repo-9", 12}}));
    EXPECT_TRUE(workspace->pendingLinks().empty());
    EXPECT_FALSE(workspace->openingLink());
}

// One command line to try. The arguments begin with the program's name, as in argv.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
};

using quillet::test::PrintTo;

class CommandLineWithoutReview : public StartupTest, public testing::WithParamInterface<CommandLineCase> {};

// A start-up review needs both a clone path and a positive number. When either is unusable the
// clone is not added at all, rather than added and then left without a window.
TEST_P(CommandLineWithoutReview, AddsNoClone)
{
    start(GetParam().arguments);
    EXPECT_EQ(engine.count("add_repo"), 0u);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(workspace->initialReviewKey().has_value());
    // The browser is connected and usable all the same.
    EXPECT_TRUE(workspace->browser()->started());
}

// 0 and -3 are numbers but not positive, and "7x" is refused whole instead of being read as 7. In
// the last row 7 is fine, but --repo ends the line without a path. The sign alone is no reason for
// refusal: the next test passes "+7" and gets pull request 7.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineWithoutReview,
                         testing::Values(CommandLineCase{"repo_without_pr", {"quillet", "--repo", kClone}},
                                         CommandLineCase{"pr_zero", {"quillet", "--repo", kClone, "--pr", "0"}},
                                         CommandLineCase{"pr_negative", {"quillet", "--repo", kClone, "--pr", "-3"}},
                                         CommandLineCase{"pr_word", {"quillet", "--repo", kClone, "--pr", "seven"}},
                                         CommandLineCase{"pr_with_tail", {"quillet", "--repo", kClone, "--pr", "7x"}},
                                         CommandLineCase{"pr_missing_value", {"quillet", "--repo", kClone, "--pr"}},
                                         CommandLineCase{"repo_missing_value", {"quillet", "--pr", "7", "--repo"}}),
                         test::rowName);

TEST_F(StartupTest, PrBeforeRepoAddsTheCloneAndOpensItsPullRequest)
{
    start({"quillet", "--pr", "+7", "--repo", kClone});
    // Stops the test here if the clone was not added, since the checks below rest on the id in
    // that reply.
    ASSERT_EQ(engine.count("add_repo"), 1u);
    // The id comes from the add_repo reply and the number from "+7", giving repo-9 and 7. The same
    // key must reach the recorder, and the browser's selection must move to that repository.
    EXPECT_EQ(workspace->initialReviewKey(), (ReviewWindowKey{"repo-9", 7}));
    EXPECT_EQ(opened, (std::vector<ReviewWindowKey>{ReviewWindowKey{"repo-9", 7}}));
    EXPECT_EQ(workspace->browser()->selectedRepoID(), "repo-9");
    EXPECT_EQ(engine.count("list_prs"), 1u);
}

TEST_F(StartupTest, OpensTheAddedCloneEvenWhenAnotherIsSelectedMeanwhile)
{
    // Holds back the pull-request list for 300 ms, which leaves time to change the selection while
    // start-up is still waiting. It has to be set before make(), which fixes the script.
    engine.method("list_prs")["delayMs"] = 300;
    make();
    bool done = false;
    // The task and the pointer are parameters, not captures. Parameters are kept in the
    // coroutine's frame, while the lambda object is gone at the end of this statement and captures
    // would dangle once the coroutine resumed.
    spawn([](Task<void> startup, bool* done) -> Task<void> {
        co_await std::move(startup);
        *done = true;
    }(workspace->startedBrowser({"quillet", "--repo", kClone, "--pr", "7"}), &done));
    // Once this request has arrived, the clone has been added and start-up is waiting for the
    // delayed reply, which is the moment to change the selection.
    ASSERT_TRUE(runMainLoopUntil([&] { return engine.count("list_prs") == 1; }, std::chrono::seconds(10)));
    workspace->browser()->setSelectedRepoID("repo-1");
    ASSERT_TRUE(runMainLoopUntil([&] { return done; }, std::chrono::seconds(10)));
    // The key must come from the clone that was added. Reading the browser's selection after the
    // wait would give repo-1 instead.
    EXPECT_EQ(opened, (std::vector<ReviewWindowKey>{ReviewWindowKey{"repo-9", 7}}));
}

TEST_F(StartupTest, ACloneThatCannotBeAddedOpensNothing)
{
    // Replaces the successful reply from SetUp. The number 7 on the command line is valid, so the
    // failed clone is what keeps the review from opening.
    engine.method("add_repo") = FakeEngineScenario::error("Not a git repository.");
    start({"quillet", "--repo", "/nowhere", "--pr", "7"});
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(workspace->initialReviewKey().has_value());
    EXPECT_EQ(workspace->browser()->error(), "Not a git repository.");
}

TEST_F(StartupTest, ALinkWithoutAKnownCloneShowsThePanelAndKeepsTheLink)
{
    start({"quillet"});
    workspace->requestOpenLink("octo/unknown#3");
    // Both conditions are needed: a link can have left the waiting list while its opening is still
    // under way, and the panel's state would then be checked too early.
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(workspace->linkToAdd().has_value());
    // The parsed link is kept for adding a clone, while linkText() below still holds the text just
    // as it was requested.
    EXPECT_EQ(workspace->linkToAdd()->name, "unknown");
    EXPECT_EQ(workspace->linkError(), "Add a local clone of octo/unknown to open #3.");
    EXPECT_EQ(workspace->linkText(), "octo/unknown#3");
    ASSERT_NE(workspace->linkPanel(), nullptr);
    EXPECT_TRUE(workspace->linkPanel()->get_visible());
    // Hidden again so that the panel does not stay on screen into the next test.
    workspace->hideLinkPanel();
}

// The panel reopens with the link it last held all selected, so a link
// typed or pasted next replaces it instead of joining onto it.
TEST_F(StartupTest, TheReopenedPanelSelectsTheLinkItHolds)
{
    start({"quillet"});
    workspace->requestOpenLink("octo/unknown#3");
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));
    ASSERT_NE(workspace->linkPanel(), nullptr);
    workspace->hideLinkPanel();
    // Whatever the field's state when it was hidden.
    workspace->linkPanel()->entry().select_region(0, 0);
    // Moves the cursor to the end. Together with the empty selection above, this means that a full
    // selection later on must come from showLinkPanel().
    workspace->linkPanel()->entry().set_position(-1);

    workspace->showLinkPanel();
    auto& entry = workspace->linkPanel()->entry();
    // The panel reaches the screen on a later turn, and the focus is checked only after that.
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace->linkPanel()->get_mapped(); }));
    EXPECT_EQ(std::string(entry.get_text()), "octo/unknown#3");
    int start = -1;
    int end = -1;
    ASSERT_TRUE(entry.get_selection_bounds(start, end)) << "nothing is selected";
    EXPECT_EQ(start, 0);
    // The bounds count characters, as does size() on the field's text. For octo/unknown#3 the
    // selection runs from 0 to 14.
    EXPECT_EQ(end, static_cast<int>(entry.get_text().size()));
    // A GTK entry hands the keyboard focus to the text widget inside it, so a descendant of the
    // entry counts as well as the entry itself.
    Gtk::Widget* focus = workspace->linkPanel()->get_focus();
    EXPECT_TRUE(focus != nullptr && (focus == &entry || focus->is_ancestor(entry))) << "the field has no focus";

    // The panel as it opens, in both appearances, for a reviewer's eye
    // (kept where QUILLET_WINDOW_SHOTS names a folder): its texts, the
    // error among them, are readable in both.
    const PictureFolder folder("QUILLET_WINDOW_SHOTS");
    inBothAppearances([&](bool dark) {
        waitUntilDrawn(*workspace->linkPanel());
        EXPECT_TRUE(saveWindowPicture(*workspace->linkPanel(),
                                      folder.path() + "/link-panel-" + (dark ? "dark" : "light") + ".png"));
        // Counts the texts examined. Without the check that it is above zero, an empty list of
        // shortfalls could also mean that nothing was measured.
        int checked = 0;
        const auto shortfalls = contrastShortfalls(*workspace->linkPanel(), checked);
        EXPECT_GT(checked, 0);
        EXPECT_TRUE(shortfalls.empty()) << describe(shortfalls);
    });
    // Reads the two files back, so it has to follow the loop that saves them under these names.
    expectLightAndDarkDrawn(folder.path() + "/link-panel-light.png", folder.path() + "/link-panel-dark.png");
    workspace->hideLinkPanel();
}

TEST_F(StartupTest, TextThatIsNoLinkIsReportedInThePanel)
{
    make();
    workspace->requestOpenLink("not a link");
    // The text is refused within the call itself: no start, engine reply or loop turn is needed
    // before the message is there.
    EXPECT_EQ(workspace->linkError(), NativeWorkspace::kNotALinkMessage);
    EXPECT_TRUE(workspace->pendingLinks().empty());
    ASSERT_NE(workspace->linkPanel(), nullptr);
    auto* panel = workspace->linkPanel();
    // Showing the panel a second time must reuse the existing one, hence the comparison of
    // pointers.
    workspace->showLinkPanel();
    EXPECT_EQ(workspace->linkPanel(), panel);
    workspace->hideLinkPanel();
}

// This test program has no resource folder beside it, as a broken install
// would not.
TEST_F(StartupTest, AMissingSampleLaterIsThePreviewsErrorAndThePreviewStillOpens)
{
    make();
    // Taken before the button, because an unchanged revision is the proof that the failed load
    // left the preview's snapshot alone.
    const auto revision = workspace->preview()->snapshotRevision();
    workspace->openSampleButtonTapped();
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(workspace->preview()->snapshotRevision(), revision);
    EXPECT_EQ(workspace->preview()->error(), AppResources::resourcesMissingMessage);
}

class SnapshotFile : public StartupTest {
protected:
    std::string write(const std::string& name, const std::string& contents)
    {
        const std::string path = std::string(g_get_tmp_dir()) + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the contents are on disk
        // before the path is returned. A file of the same name from an earlier run is overwritten.
        std::ofstream(path) << contents;
        return path;
    }
};

TEST_F(SnapshotFile, OpensInThePreviewNamedAfterTheFile)
{
    make();
    std::ifstream sample(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    const auto path = write("checkout.json", text);
    EXPECT_TRUE(blockOn(workspace->openSnapshotFile(path, nullptr)));
    // The name is the file's name without folder or extension: checkout.json gives "checkout".
    EXPECT_EQ(workspace->preview()->sourceName(), "checkout");
    EXPECT_EQ(previews, 1);
    EXPECT_TRUE(shownAlerts().empty());
}

TEST_F(SnapshotFile, ARefusedFileIsOneAlertAndChangesNothing)
{
    make();
    // This is valid JSON of the wrong shape: scope is a number where a snapshot has an object. The
    // refusal therefore comes from decoding the review, not from parsing the text.
    const auto path = write("broken.json", "{\"scope\": 3}");
    const auto revision = workspace->preview()->snapshotRevision();
    EXPECT_FALSE(blockOn(workspace->openSnapshotFile(path, nullptr)));
    EXPECT_EQ(workspace->preview()->snapshotRevision(), revision);
    EXPECT_EQ(previews, 0);
    const auto alerts = shownAlerts();
    // Stops here when there is no alert, since the lines below index the first one.
    ASSERT_EQ(alerts.size(), 1u);
    // A heading naming the file, and a sentence instead of the decoder's
    // words about members.
    EXPECT_EQ(alerts[0]->property_text().get_value(), "Couldn\u2019t Open \u201cbroken.json\u201d");
    const std::string sentence = alerts[0]->property_secondary_text().get_value();
    // The member at fault is named scope, so finding that word would mean that the decoder's
    // message had reached the user.
    EXPECT_EQ(sentence.find("scope"), std::string::npos) << sentence;
    EXPECT_NE(sentence.find("not a review snapshot"), std::string::npos) << sentence;
    alerts[0]->response(0);
    // The answered alert is let go on a later turn, before the next test.
    EXPECT_TRUE(waitForLoopTurn());
}

TEST_F(SnapshotFile, ANamedPipeIsRefusedAtOnceWhileTheMainLoopRuns)
{
    make();
    // The process id keeps test programs running side by side from using the same pipe.
    const std::string path = std::string(g_get_tmp_dir()) + "/pipe-" + std::to_string(::getpid()) + ".json";
    // mkfifo fails when the path exists, so a pipe left by an earlier run with this id is removed
    // first.
    g_remove(path.c_str());
    // Nobody opens this pipe for writing. An ordinary blocking open for reading would wait for a
    // writer and not return.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const auto revision = workspace->preview()->snapshotRevision();

    // Empty means no answer yet, false refused and true opened. This local hides the fixture's
    // list of the same name.
    std::optional<bool> opened;
    struct Opener {
        // The path is taken by value so that the coroutine's frame owns it across the wait. The
        // workspace and the result slot are borrowed and must outlive the task, which they do
        // because the test waits for the answer.
        static Task<void> run(NativeWorkspace& workspace, std::string path, std::optional<bool>* opened)
        {
            *opened = co_await workspace.openSnapshotFile(std::move(path), nullptr);
        }
    };
    spawn(Opener::run(*workspace, path, &opened));
    // The file is opened and read off the main loop: the call returns at
    // once, and the main loop turns before the answer comes back.
    EXPECT_FALSE(opened.has_value());
    bool loopTurned = false;
    // The high priority lets this run ahead of ordinary sources, so the flag is set as soon as the
    // loop turns and is not left behind the answer's own delivery.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            // Runs once. If it stayed installed it would write to loopTurned after the test had
            // returned.
            return G_SOURCE_REMOVE;
        },
        &loopTurned, nullptr);
    ASSERT_TRUE(runUntil([&] { return opened.has_value(); }));
    EXPECT_TRUE(loopTurned);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(workspace->preview()->snapshotRevision(), revision);
    EXPECT_EQ(previews, 0);
    const auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // The heading shows the bare file name, while the sentence below it gives the full path. Both
    // are compared as raw UTF-8 because of the curly quotes.
    EXPECT_EQ(alerts[0]->property_text().get_value().raw(),
              "Couldn\u2019t Open \u201c" + std::string(Glib::path_get_basename(path)) + "\u201d");
    EXPECT_EQ(alerts[0]->property_secondary_text().get_value().raw(),
              "Only a regular file can be opened as a snapshot; \u201c" + path + "\u201d is not one.");
    alerts[0]->response(0);
    EXPECT_TRUE(waitForLoopTurn());
    g_remove(path.c_str());
}

TEST_F(SnapshotFile, OnlyTheLatestOfTwoOpeningsCounts)
{
    make();
    std::ifstream sample(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
    const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    const auto first = write("first.json", text);
    const auto second = write("second.json", text);
    // Both openings are in progress together and both files hold the same valid sample, so the
    // first is turned down for being overtaken, not for its contents. One preview is opened, under
    // the name "second".
    auto [older, newer]
        = blockOn(whenAll(workspace->openSnapshotFile(first, nullptr), workspace->openSnapshotFile(second, nullptr)));
    EXPECT_FALSE(older);
    EXPECT_TRUE(newer);
    EXPECT_EQ(workspace->preview()->sourceName(), "second");
    EXPECT_EQ(previews, 1);
}

TEST(StartupResources, AMissingSampleIsTheStartupErrorAndTheUnavailablePlaceholder)
{
    // Given neither a snapshot nor resources, the constructor does not fail. It records the error
    // and fills the preview with a placeholder that has no files.
    NativeWorkspace workspace(unreachableEngine());
    EXPECT_EQ(workspace.startupError(), AppResources::resourcesMissingMessage);
    EXPECT_EQ(workspace.preview()->snapshot().scope.key, "unavailable");
    EXPECT_EQ(workspace.preview()->snapshot().scope.prNumber, 0);
    EXPECT_TRUE(workspace.preview()->snapshot().diff.files.empty());
}

// The scenes on the real diff page: the preview of a smoke-test run, and a
// pull request opened from the command line against the real engine.
class ScenesTest : public testing::Test {
protected:
    void SetUp() override { ensureGtk(); }

    // Passes no application object and a quit action that does nothing, and names the test
    // resource folder explicitly. Callers declare the workspace before the scenes, so the scenes
    // are destroyed first.
    std::unique_ptr<AppScenes> scenesFor(NativeWorkspace& workspace)
    {
        return std::make_unique<AppScenes>(
            Glib::RefPtr<Gtk::Application>(), workspace, [] {}, std::filesystem::path(QUILLET_TEST_RESOURCE_DIR));
    }
};

TEST_F(ScenesTest, SmokeTestShowsThePreviewRenderedWithItsSidebarFilled)
{
    // The scenes are not handed any arguments, so the command line is set up here, before
    // openBrowser().
    RunArguments smoke({"quillet", "--smoke-test"});
    const auto sample = ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
    NativeWorkspace workspace(unreachableEngine(), sample);
    auto scenes = scenesFor(workspace);
    scenes->openBrowser();
    // The start-up runs on later turns after openBrowser(), so the preview is not there straight
    // away.
    ASSERT_TRUE(runUntil([&] { return scenes->preview() != nullptr; }));
    auto preview = scenes->preview();
    EXPECT_FALSE(scenes->browser()->get_visible());
    EXPECT_EQ(preview->model(), workspace.preview());
    EXPECT_TRUE(workspace.preview()->startupFinished());
    ASSERT_TRUE(runUntil([&] { return workspace.preview()->rendererReady(); })) << "the diff page never reported ready";
    // rfind with position 0 matches only at the start of the text, so this is a prefix test: the
    // count must come first, and further words may follow.
    EXPECT_EQ(preview->sidebar().countsText().rfind(std::to_string(sample.diff.files.size()) + " files", 0), 0u)
        << preview->sidebar().countsText();
    // The diff page shows the sample's lines, through its shadow roots.
    const char* shownLines = R"JS(
      const all = (selector, root = document) => {
        const found = [...root.querySelectorAll(selector)];
        for (const element of root.querySelectorAll('*')) {
          if (element.shadowRoot) found.push(...all(selector, element.shadowRoot));
        }
        return found;
      };
      return {scopeKey: document.querySelector('main')?.dataset.scopeKey ?? null, lines: all('[data-line]').length};
    )JS";
    nlohmann::json shown;
    // Being ready does not mean that lines are drawn, so the page is asked again until it reports
    // some. A call without a value becomes null and counts as not yet. The object check stands
    // first because indexing a JSON number or string by key throws. The last answer is kept for
    // the failure message.
    EXPECT_TRUE(runUntil([&] {
        const auto result = callInPage(preview->webView().webView(), shownLines);
        shown = result.value.value_or(nlohmann::json());
        return shown.is_object() && shown["lines"].is_number() && shown["lines"].get<int>() > 0;
    })) << shown.dump();
    EXPECT_EQ(shown["scopeKey"], workspace.preview()->displayedScopeKey());
    EXPECT_EQ(workspace.windowOf(*workspace.preview()), preview);
    // The whole preview was drawn from the sample; no engine process was needed for it.
    EXPECT_FALSE(workspace.engine()->processId().has_value());
}

TEST_F(ScenesTest, OnlyTheBrowserHasTheAboutAndUpdateCommands)
{
    RunArguments ordinary;
    const auto sample = ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
    NativeWorkspace workspace(unreachableEngine(), sample);
    AppUpdater updater;
    AppScenes scenes(
        Glib::RefPtr<Gtk::Application>(), workspace, [] {}, std::filesystem::path(QUILLET_TEST_RESOURCE_DIR), &updater);
    scenes.openBrowser();
    scenes.openPreview();
    // These stop the test before the lookups below dereference a missing window.
    ASSERT_TRUE(scenes.browser());
    ASSERT_TRUE(scenes.preview());
    EXPECT_TRUE(scenes.browser()->lookup_action(UpdateCommands::kAbout));
    const auto check = scenes.browser()->lookup_action(UpdateCommands::kCheckForUpdates);
    ASSERT_TRUE(check);
    // Enabled to say that the application does not update itself.
    EXPECT_TRUE(check->get_enabled());
    EXPECT_FALSE(scenes.preview()->lookup_action(UpdateCommands::kAbout));
    EXPECT_FALSE(scenes.preview()->lookup_action(UpdateCommands::kCheckForUpdates));
    scenes.closeAll();
}

TEST_F(ScenesTest, MissingResourcesShowTheErrorInsteadOfTheBrowserAndStartNothing)
{
    RunArguments ordinary;
    // This test program has no resources beside it.
    NativeWorkspace workspace(unreachableEngine());
    ASSERT_TRUE(workspace.startupError().has_value());
    // Counts calls of the quit action handed to the scenes, which is how the button's effect is
    // seen without ending the test program.
    int quits = 0;
    AppScenes scenes(
        Glib::RefPtr<Gtk::Application>(), workspace, [&] { ++quits; },
        std::filesystem::path(QUILLET_TEST_RESOURCE_DIR));
    scenes.openBrowser();
    ASSERT_NE(scenes.resourceErrorView(), nullptr);
    // A button reacts to activation only once it is on screen.
    ASSERT_TRUE(
        waitUntil("the error view is shown", [&] { return scenes.resourceErrorView()->quitButton().get_mapped(); }));
    EXPECT_EQ(scenes.browserView(), nullptr);
    EXPECT_EQ(std::string(scenes.resourceErrorView()->title().get_text()), "Unable to Load App Resources");
    EXPECT_EQ(std::string(scenes.resourceErrorView()->message().get_text()), *workspace.startupError());
    // An activated button reports its click after a short press animation.
    scenes.resourceErrorView()->quitButton().activate();
    EXPECT_TRUE(runUntil([&] { return quits == 1; }, 10));
    // The error view takes the place of start-up altogether: the workspace is not started,
    // openWindow is still empty and the browser is not connected.
    EXPECT_FALSE(workspace.started());
    EXPECT_FALSE(workspace.openWindow);
    EXPECT_FALSE(workspace.browser()->started());
    scenes.closeAll();
}

TEST_F(ScenesTest, ReopeningThePreviewKeepsItsModelAndClearsTheClosingFlag)
{
    RunArguments ordinary;
    NativeWorkspace workspace(unreachableEngine(), snapshotWith({"a.txt"}, "sample"));
    auto scenes = scenesFor(workspace);
    // Gives the workspace its window callbacks. This test does not open the browser, so without
    // this call openPreview() below would have nothing to run.
    scenes->installWindowActions();
    workspace.openPreview();
    auto first = scenes->preview();
    ASSERT_NE(first, nullptr);
    first->close();
    // The workspace and the scenes each handle the close on a later turn.
    ASSERT_TRUE(waitUntil("the closed preview was let go",
                          [&] { return workspace.preview()->windowIsClosing() && scenes->preview() == nullptr; }));
    workspace.openPreview();
    ASSERT_NE(scenes->preview(), nullptr);
    // The new window must show the model the workspace kept, so its state outlives the closed
    // window. The closing flag set by the first window has to be cleared, or the model would still
    // count as going away.
    EXPECT_EQ(scenes->preview()->model(), workspace.preview());
    EXPECT_FALSE(workspace.preview()->windowIsClosing());
    EXPECT_EQ(workspace.windowOf(*workspace.preview()), scenes->preview());
    scenes->closeAll();
}

// The windows carry the application's icon, found in the tree's own icon
// folder beside its resources even when the desktop's data folders do not
// hold it (the test's data folders are empty scratch folders).
TEST_F(ScenesTest, WindowsShowTheApplicationIconFromTheTree)
{
    NativeWorkspace workspace(unreachableEngine(), snapshotWith({"a.txt"}, "sample"));
    auto scenes = scenesFor(workspace);
    // No window has been opened yet: building the scenes is enough to set the default icon name.
    EXPECT_EQ(std::string(Gtk::Window::get_default_icon_name()), AppScenes::kIconName);

    const auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
    const std::string icons = (std::filesystem::path(QUILLET_TEST_RESOURCE_DIR).parent_path() / "icons").string();
    for (const std::string& name :
         {std::string(AppScenes::kIconName), std::string(AppScenes::kIconName) + "-symbolic"}) {
        ASSERT_TRUE(theme->has_icon(name)) << name;
        const auto icon = theme->lookup_icon(name, 48);
        ASSERT_TRUE(icon && icon->get_file()) << name;
        // has_icon() would also be true for an icon from the desktop's own theme. The path has to
        // begin with the tree's icon folder to show where it was found.
        EXPECT_EQ(icon->get_file()->get_path().rfind(icons, 0), 0u) << icon->get_file()->get_path();
    }
}

// The first review window's page starts loading while the browser is
// built, before any window is presented: the window of a pull request named
// at launch may be built before the browser's showing has run its later
// turns.
TEST_F(ScenesTest, TheFirstReviewPageStartsLoadingBeforeAnyWindowIsPresented)
{
    RunArguments ordinary;
    NativeWorkspace workspace(unreachableEngine(), snapshotWith({"a.txt"}, "sample"));
    auto scenes = scenesFor(workspace);
    scenes->openBrowser();
    // Read with no loop turn after openBrowser(), so a page found here was created within that
    // call.
    const ReviewWebView* prepared = ReviewWebView::prepared();
    ASSERT_NE(prepared, nullptr);
    const char* uri = webkit_web_view_get_uri(prepared->webView());
    EXPECT_STREQ(uri, BundleSchemeHandler::kPageURI);
    // The browser is built but not yet shown, which fixes the order: first the page, then the
    // presentation.
    EXPECT_FALSE(scenes->browser()->get_visible());
    ASSERT_TRUE(waitUntil("the browser was presented", [&] { return scenes->browser()->get_visible(); }));
    // Presenting the browser must not replace the page that is already loading; closeAll() below
    // then lets it go.
    EXPECT_EQ(ReviewWebView::prepared(), prepared);
    scenes->closeAll();
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
}

// The page prepared for the next review window goes with the last one: no
// loaded page is kept for a window that may never come.
TEST_F(ScenesTest, ThePreparedPageGoesWithTheLastReviewWindow)
{
    RunArguments ordinary;
    const auto sample = ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
    NativeWorkspace workspace(unreachableEngine(), sample);
    auto scenes = scenesFor(workspace);
    scenes->installWindowActions();
    // Clears a page that may already be there, so the one awaited below must have been prepared
    // after the preview opened.
    ReviewWebView::discardPrepared();
    workspace.openPreview();
    ASSERT_NE(scenes->preview(), nullptr);
    ASSERT_TRUE(
        waitUntil("the next review window's page was prepared", [] { return ReviewWebView::prepared() != nullptr; }));
    scenes->preview()->close();
    ASSERT_TRUE(waitUntil("the closed preview was let go", [&] { return scenes->preview() == nullptr; }));
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
    // Checked as well as the missing page, because preparation still under way could bring a page
    // back after the last window had gone.
    EXPECT_FALSE(ReviewWebView::preparing());
    scenes->closeAll();
}

// A pull request named at launch opens in the page that began loading while
// the engine started, already there when its window is built, not in a page
// of its own started after it.
TEST_F(ScenesTest, APullRequestNamedAtLaunchOpensInThePagePreparedBeforeItsWindow)
{
    if (!test::hostEngineBuilt()) {
        GTEST_SKIP() << "quillet-host is not built";
    }
    auto fixture = FixtureRepo::create();
    RunArguments command({"quillet", "--repo", fixture.clone, "--pr", "7"});
    auto engine = EngineClient::create(test::hostEnginePath(), fixture.dataDir);
    NativeWorkspace workspace(engine, snapshotWith({"a.txt"}, "sample"));
    auto scenes = scenesFor(workspace);
    scenes->openBrowser();
    const ReviewWebView* prepared = nullptr;
    ASSERT_TRUE(waitUntil("the review window was built", [&] {
        // Keeps the first page seen and does not look again. Once the review window has taken that
        // page, another may be prepared in its place, and comparing with that one would fail.
        if (prepared == nullptr) {
            prepared = ReviewWebView::prepared();
        }
        return scenes->reviewCount() == 1;
    })) << workspace.browser()->error().value_or("no error");
    ASSERT_NE(prepared, nullptr) << "no page was prepared before the review window was built";
    ASSERT_TRUE(workspace.initialReviewKey().has_value());
    const auto window = scenes->review(*workspace.initialReviewKey());
    ASSERT_NE(window, nullptr);
    // Compares addresses: the window must hold the very object that was loading before it was
    // built, not an equal page of its own.
    EXPECT_EQ(&window->webView(), prepared);
    scenes->closeAll();
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
    engine->stop(false);
    // Waits until the engine has stopped before the locals are destroyed, the fixture repository
    // among them.
    blockOn(engine->whenStopped());
}

TEST_F(ScenesTest, RepoAndPrOpenThatPullRequestLive)
{
    if (!test::hostEngineBuilt()) {
        GTEST_SKIP() << "quillet-host is not built";
    }
    const std::string host = test::hostEnginePath();
    auto fixture = FixtureRepo::create();
    RunArguments command({"quillet", "--repo", fixture.clone, "--pr", "7"});
    auto engine = EngineClient::create(host, fixture.dataDir);
    NativeWorkspace workspace(engine, snapshotWith({"a.txt"}, "sample"));
    auto scenes = scenesFor(workspace);
    scenes->openBrowser();
    // The limit is generous because a real engine has to start and add the clone first. On a
    // timeout the browser's error is printed.
    ASSERT_TRUE(runUntil([&] { return scenes->reviewCount() == 1; }, 120))
        << workspace.browser()->error().value_or("no error");
    ASSERT_TRUE(workspace.initialReviewKey().has_value());
    const auto key = *workspace.initialReviewKey();
    EXPECT_EQ(key.prNumber, 7);
    EXPECT_EQ(workspace.browser()->selectedRepoID(), key.repoId);
    auto window = scenes->review(key);
    ASSERT_NE(window, nullptr);
    auto model = window->model();
    // The workspace finds the model and the window by key, and must return the same objects that
    // the scenes hold.
    EXPECT_EQ(workspace.loadedModel(key), model);
    EXPECT_EQ(workspace.window(key), window);
    EXPECT_EQ(workspace.browser()->openWindows(), (std::set<ReviewWindowKey>{key}));
    // The window exists before its review has loaded, so the title and file count are read only
    // after the model is live. A failure prints the model's error or, without one, its status.
    ASSERT_TRUE(runUntil([&] { return model->live(); }, 120)) << model->error().value_or(model->status());
    EXPECT_EQ(model->title(), "PR #7 · Widgets: header, rename and logo");
    ASSERT_TRUE(runUntil([&] { return model->rendererReady(); }, 60));
    // The expected count is taken from the loaded snapshot, so the sidebar is compared with the
    // model and not with a fixed number.
    EXPECT_EQ(window->sidebar().countsText().rfind(std::to_string(model->snapshot().diff.files.size()) + " files", 0),
              0u);

    // Asking for it again brings the same window forward.
    workspace.requestOpen(key);
    // The key already has a window, so the request must not add a second one.
    EXPECT_EQ(scenes->reviewCount(), 1u);
    window->close();
    // The window is released once it has closed, which takes longer on a
    // busy display than a fixed pause.
    EXPECT_TRUE(runUntil([&] { return scenes->reviewCount() == 0; }, 30));
    // Closing must also take the key out of the browser's set of open windows, which held exactly
    // this key earlier.
    EXPECT_TRUE(workspace.browser()->openWindows().empty());
    scenes->closeAll();
    engine->stop(false);
    blockOn(engine->whenStopped());
}

} // namespace
