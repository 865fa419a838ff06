// The one decision every request to quit goes through, with its alerts.

#include "ShellTestSupport.h"

#include "app/AppDelegate.h"
#include "review/FakeEngineScenario.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

using Decision = AppDelegate::QuitDecision;

// One row of the decision table: the three facts quitDecision receives, in the order of its
// parameters, and the answer it has to give.
struct QuitCase {
    const char* name;
    bool verification;
    bool pendingWrites;
    bool transientWork;
    Decision expected;
};

using quillet::test::PrintTo;

// Needs no GTK setup and no workspace, because the decision is a static function of three
// booleans.
class QuitDecisionTable : public testing::TestWithParam<QuitCase> {};

TEST_P(QuitDecisionTable, Decides)
{
    const auto& row = GetParam();
    EXPECT_EQ(AppDelegate::quitDecision(row.verification, row.pendingWrites, row.transientWork), row.expected);
}

// The rows fix an order of precedence. A verification run quits whatever else is going on, then a
// pending write refuses, then transient work asks. With a write and windows both present, (false,
// true, true) refuses, while (true, true, true) quits at once.
INSTANTIATE_TEST_SUITE_P(
    Rule, QuitDecisionTable,
    testing::Values(QuitCase{"nothing_open", false, false, false, Decision::quitNow},
                    QuitCase{"windows_open_or_agent_session", false, false, true, Decision::ask},
                    QuitCase{"write_in_flight", false, true, false, Decision::refuse},
                    QuitCase{"write_in_flight_with_windows_open", false, true, true, Decision::refuse},
                    QuitCase{"verification_run_while_saving", true, true, true, Decision::quitNow},
                    QuitCase{"verification_run_with_windows_open", true, false, true, Decision::quitNow}),
    test::rowName);

// The delegate on a workspace whose windows and models the test arranges.
class QuitRuleTest : public testing::Test {
protected:
    void SetUp() override { ensureGtk(); }

    // Response 0 is the answer that does not quit, both in the confirmation and in the refusal, so
    // clearing up leftover alerts ends nothing.
    void TearDown() override
    {
        for (auto* alert : shownAlerts()) {
            alert->response(0);
        }
        // An answered alert is let go on a later turn: it goes before the
        // next test starts.
        EXPECT_TRUE(waitForLoopTurn());
    }

    // The reply says what the delegate decided, and the counter says whether the termination was
    // carried out. The tests check both, because a reply of later must not have run the callback
    // yet.
    AppDelegate::TerminateReply quit()
    {
        return delegate->applicationShouldTerminate([this] { ++terminations; });
    }

    // The window is registered with the preview model and without a review key. This is enough to
    // make a quit ask first.
    std::shared_ptr<Gtk::Window> openPreviewWindow()
    {
        auto window = plainWindow();
        workspace->registerWindow(window, workspace->preview(), std::nullopt);
        window->present();
        return window;
    }

    // Declared before the workspace and the delegate, so it is set up first and goes last.
    RunArguments arguments;
    std::unique_ptr<NativeWorkspace> workspace = offlineWorkspace();
    // The delegate gets a plain pointer to the workspace. Being declared after it, the delegate is
    // destroyed first.
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(workspace.get());
    int terminations = 0;
};

TEST_F(QuitRuleTest, OnlyTheBrowserOpenQuitsWithoutAsking)
{
    auto browser = plainWindow();
    // Registered as the browser and not through registerWindow, the window does not count as work
    // that a quit would lose.
    workspace->registerBrowser(browser);
    browser->present();
    EXPECT_EQ(quit(), AppDelegate::TerminateReply::now);
    // With the reply now, the callback has already run when the call returns.
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(shownAlerts().empty());
}

TEST_F(QuitRuleTest, OnlyThePreviewOpenAsksAndQuitQuits)
{
    auto preview = openPreviewWindow();
    // Later means that the alert decides: the counter stays at 0 until response 1, the quit
    // button, raises it to 1.
    EXPECT_EQ(quit(), AppDelegate::TerminateReply::later);
    const auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->property_text().get_value(), AppDelegate::kConfirmMessage);
    EXPECT_EQ(alerts[0]->property_secondary_text().get_value(), AppDelegate::kConfirmText);
    EXPECT_EQ(terminations, 0);
    alerts[0]->response(1);
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitRuleTest, TheConfirmationsDefaultKeepsTheApplicationRunning)
{
    auto preview = openPreviewWindow();
    quit();
    const auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // Return activates the default response; closing the alert does the same.
    alerts[0]->response(GTK_RESPONSE_DELETE_EVENT);
    // A quit carried out after all would run on a later turn.
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(shownAlerts().empty());
    // The dismissed request leaves nothing behind: a second quit asks again with one alert, and
    // its button 0 keeps the application running as well.
    quit();
    ASSERT_EQ(shownAlerts().size(), 1u);
    shownAlerts()[0]->response(0);
    EXPECT_EQ(terminations, 0);
}

TEST_F(QuitRuleTest, AVerificationRunQuitsAtOnceWithWindowsOpen)
{
    // The same open preview makes an ordinary run ask. Only the argument list differs here, and it
    // stays in force while this local object lives.
    RunArguments verification({"quillet", "--smoke-test"});
    auto preview = openPreviewWindow();
    EXPECT_EQ(quit(), AppDelegate::TerminateReply::now);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(shownAlerts().empty());
}

TEST_F(QuitRuleTest, ClosingTheLastWindowNeverQuits)
{
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(QuitRuleTest, ReopenWithoutVisibleWindowsBringsTheBrowserBack)
{
    int browserOpens = 0;
    // The hook is replaced by a counter, so no real browser window is opened.
    workspace->openBrowser = [&] {
        ++browserOpens;
    };
    // The argument says whether a window is visible. With one, the delegate returns true and opens
    // nothing. Without one, it opens the browser itself and returns false.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(browserOpens, 0);
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(browserOpens, 1);
}

TEST_F(QuitRuleTest, TwoURLsForOnePullRequestQueueItOnce)
{
    // The web address and the short form name the same pull request, so the queue holds one entry
    // and not two. Opening them brings up no link panel.
    delegate->applicationOpenURLs({"https://github.com/acme/widgets/pull/7", "acme/widgets#7"});
    EXPECT_EQ(workspace->pendingLinks().size(), 1u);
    EXPECT_TRUE(workspace->linkPanel() == nullptr);
}

// Review writes in flight, provoked against the scripted engine: the answer
// to the write never comes.
class QuitWhileWritingTest : public QuitRuleTest {
protected:
    void SetUp() override
    {
        QuitRuleTest::SetUp();
        // Both writes are scripted to stay unanswered before the client is made, so a write
        // started by a test is still in flight when it asks to quit.
        engine.method("set_viewed") = {{"noAnswer", true}};
        engine.method("submit_review") = {{"noAnswer", true}};
        workspace = offlineWorkspace(engine.client());
        // The base fixture's delegate points to the workspace that was just replaced, so it is
        // made anew for the new one.
        delegate = std::make_unique<AppDelegate>(workspace.get());
    }

    // Opens a review the way a window does: the model comes from the workspace under its key, is
    // registered with the window and is then loaded to the end. The window goes back through the
    // parameter so that the test can hold it.
    std::shared_ptr<ReviewModel> loadedReview(std::shared_ptr<Gtk::Window>& window)
    {
        const ReviewWindowKey key{"repo-1", 7};
        window = plainWindow();
        auto model = workspace->model(key);
        workspace->registerWindow(window, model, key);
        window->present();
        blockOn(model->loadReviewWindow(key));
        return model;
    }

    FakeEngineScenario engine{"engine-load.json"};
};

TEST_F(QuitWhileWritingTest, SavingAViewedMarkRefusesWithTheFirstAlertOnly)
{
    std::shared_ptr<Gtk::Window> window;
    auto model = loadedReview(window);
    ASSERT_TRUE(model->live()) << model->error().value_or("");
    // Marking files can become possible later than the end of the load, so the test waits for it
    // before it starts the write.
    ASSERT_TRUE(runMainLoopUntil([&] { return model->canSetViewed(); }, std::chrono::seconds(10)));
    // Spawned and not waited for: the answer never comes, so blocking on the write would never
    // return.
    spawn(model->setViewed(model->snapshot().scope.key, "src/size.cpp", true));
    // The write counts as pending as soon as it is spawned, before the main loop has turned again.
    ASSERT_FALSE(model->savingViewed().empty());
    EXPECT_TRUE(workspace->hasPendingReviewWrites());

    EXPECT_EQ(quit(), AppDelegate::TerminateReply::cancel);
    const auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->property_text().get_value(), AppDelegate::kWriteInFlightMessage);
    EXPECT_EQ(alerts[0]->property_secondary_text().get_value(), AppDelegate::kWriteInFlightText);
    alerts[0]->response(0);
    // An open review window would also call for the confirmation. After the refusal is dismissed,
    // a loop turn must bring neither that second alert nor a termination.
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(shownAlerts().empty());
}

TEST_F(QuitWhileWritingTest, PostingAReviewRefuses)
{
    std::shared_ptr<Gtk::Window> window;
    auto model = loadedReview(window);
    // The submission is opened for the loaded scope and given a decision before the button is
    // tapped. The check of submitting() shows that the post really started.
    model->submission()->open(model->snapshot().scope, "Title", std::nullopt, {});
    model->submission()->setDecision(ReviewSubmissionModel::Decision::approve);
    spawn(model->submission()->submitButtonTapped());
    ASSERT_TRUE(model->submission()->submitting());
    EXPECT_EQ(quit(), AppDelegate::TerminateReply::cancel);
    EXPECT_EQ(terminations, 0);
}

TEST_F(QuitWhileWritingTest, AVerificationRunQuitsEvenWhileSaving)
{
    std::shared_ptr<Gtk::Window> window;
    auto model = loadedReview(window);
    ASSERT_TRUE(runMainLoopUntil([&] { return model->canSetViewed(); }, std::chrono::seconds(10)));
    spawn(model->setViewed(model->snapshot().scope.key, "src/size.cpp", true));
    // The arguments change after the delegate was made and the write began, so the mode has to be
    // read when the quit is requested.
    RunArguments verification({"quillet", "--windows-smoke-test"});
    EXPECT_EQ(quit(), AppDelegate::TerminateReply::now);
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitWhileWritingTest, AReviewOfAFolderNamedAfterTheChecksStillAsks)
{
    std::shared_ptr<Gtk::Window> window;
    auto model = loadedReview(window);
    ASSERT_TRUE(runMainLoopUntil([&] { return model->canSetViewed(); }, std::chrono::seconds(10)));
    spawn(model->setViewed(model->snapshot().scope.key, "src/size.cpp", true));
    // The folder's path contains the words of a check flag but is not one as a whole, so this is
    // an ordinary run. The reply is cancel, the refusal for a write in flight, and not the
    // confirmation's later.
    RunArguments ordinary({"quillet", "--repo", "/src/smoke-tests/x", "--pr", "7"});
    EXPECT_EQ(quit(), AppDelegate::TerminateReply::cancel);
    const auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    alerts[0]->response(0);
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_EQ(terminations, 0);
}

} // namespace
