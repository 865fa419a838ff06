// Texts the hosting service gives (a pull request's title, author and
// branches, comment authors, check names, commit subjects) may be of any
// size and hold line breaks: every place that shows one (a window title, a
// label, a tooltip) shows one line cut to a few hundred characters, cut
// between characters, while the model keeps the whole text. A window title
// of a megabyte ended the application with an X error.

#include "ReviewWindowTestSupport.h"

#include "core/MainLoop.h"
#include "core/UnicodeText.h"
#include "discussion/ReviewSubmissionModel.h"
#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/ThreadReplyModel.h"
#include "discussion/ThreadReplySheet.h"
#include "review/CommitRangeModel.h"
#include "review/FakeEngineScenario.h"
#include "review/ScriptedRequest.h"
#include "support/HostingTextBounds.h"
#include "support/RealEngineReview.h"
#include "support/RowNames.h"
#include "support/Wait.h"
#include "discussion/ReviewDataModel.h"
#include "window/ReviewWindow.h"

#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {
namespace {

using quillet::test::expectBounded;
using quillet::test::hostileTexts;
using quillet::test::kMostCharacters;
using quillet::test::PrintTo;
using quillet::test::shownIn;

// --- The review window, live on the scripted engine ------------------------

// A live review of pull request #7 whose every hosting text is `hostile`:
// title, author and branches; a thread's path and comment author; a
// check's name, state and address; a commit's subject and author.
std::shared_ptr<ReviewModel> hostileReview(test::FakeEngineScenario& engine, const std::string& hostile)
{
    auto& detail = engine.method("open_pr")["result"];
    detail["title"] = hostile;
    detail["author"] = hostile;
    detail["headRefName"] = hostile;
    detail["baseRefName"] = hostile;
    engine.method("get_threads")
        = {{"result",
            {{{"id", "T1"},
              {"path", hostile},
              {"line", 1},
              {"side", "RIGHT"},
              {"isResolved", false},
              {"isOutdated", false},
              {"comments",
               {{{"id", "C1"}, {"author", hostile}, {"body", "Why?"}, {"createdAt", "2026-01-01T00:00:00Z"}}}}}}}};
    engine.method("get_checks") = {{"result",
                                    {{{"name", hostile},
                                      {"status", "completed"},
                                      {"conclusion", hostile},
                                      {"url", "https://ci.example.com/" + hostile}}}}};
    engine.method("list_commits") = {{"result",
                                      {{"commits",
                                        {{{"sha", "head"},
                                          {"shortSha", "head"},
                                          {"subject", hostile},
                                          {"author", hostile},
                                          {"authoredAt", "2026-01-01T10:00:00Z"},
                                          {"baseMerge", false}}}}}}};
    auto model = ReviewModel::create(test::snapshotWith({}, "placeholder"), engine.client(),
                                     ReviewPreferences::makeNonPersisting());
    const ReviewWindowKey key{"repo-1", 7};
    model->setWindowKey(key);
    blockOn(model->loadReviewWindow(key));
    return model;
}

class HostingTextInTheReviewWindow : public testing::TestWithParam<HostileText> {
protected:
    void SetUp() override { test::startGtk(); }
};

TEST_P(HostingTextInTheReviewWindow, EveryPlaceShowsOneBoundedLine)
{
    const std::string& hostile = GetParam().text;
    test::FakeEngineScenario engine("engine-load.json");
    auto model = hostileReview(engine, hostile);
    ASSERT_TRUE(model->live()) << model->error().value_or("");
    ASSERT_TRUE(
        runMainLoopUntil([&] { return model->details()->loading().empty() && model->ranges()->catalog().has_value(); },
                         std::chrono::seconds(30)));
    model->details()->setTab(ReviewDataModel::Tab::threads);
    model->details()->setExpanded("T1", true);
    model->ranges()->setExpanded(true);

    auto window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }, std::chrono::seconds(30)));
    test::drainMainLoop();

    const auto shown = shownIn(*window);
    // The title, the header's author and two branches with their tooltips,
    // the check's name, state and address, the thread's comment author, the
    // commit's subject and author at least.
    EXPECT_GE(expectBounded(shown, hostile), 10u);
    // The model keeps the whole text.
    EXPECT_NE(model->title().find(hostile), std::string::npos);

    window->hide();
    window.reset();
    model->windowWillClose();
    test::drainMainLoop();
}

INSTANTIATE_TEST_SUITE_P(Texts, HostingTextInTheReviewWindow, testing::ValuesIn(hostileTexts()), test::rowName);

// --- The sheets -------------------------------------------------------------

const ReviewScope kHostileScope{"s1-key", "repo-1", 7, "base", "head", "merge-base"};

class HostingTextInTheSheets : public testing::TestWithParam<HostileText> {
protected:
    void SetUp() override { test::startGtk(); }
};

TEST_P(HostingTextInTheSheets, TheSubmissionSheetShowsTheTitleBounded)
{
    const std::string& hostile = GetParam().text;
    test::ScriptedRequest engine;
    auto model = ReviewSubmissionModel::create(engine.function());
    model->open(kHostileScope, hostile, "https://github.com/acme/widgets/pull/7", {});
    ReviewSubmissionSheet sheet(model, *model->preview());
    EXPECT_EQ(expectBounded(shownIn(sheet), hostile), 1u);
    EXPECT_EQ(model->preview()->title, hostile);
}

TEST_P(HostingTextInTheSheets, TheReplySheetShowsThePathAndAuthorBounded)
{
    const std::string& hostile = GetParam().text;
    test::ScriptedRequest engine;
    auto model = ThreadReplyModel::create(engine.function());
    ReviewThread thread;
    thread.id = "T1";
    thread.path = hostile;
    thread.line = 1;
    ReviewThread::Comment comment;
    comment.id = "C1";
    comment.author = hostile;
    comment.body = SharedText("Why?");
    thread.comments.push_back(comment);
    model->open(ThreadReplyPreview{"preview-1", kHostileScope, thread, std::nullopt, true});
    ThreadReplySheet sheet(model, *model->preview());
    EXPECT_EQ(expectBounded(shownIn(sheet), hostile), 2u);
}

INSTANTIATE_TEST_SUITE_P(Texts, HostingTextInTheSheets, testing::ValuesIn(hostileTexts()), test::rowName);

// --- A megabyte title from the hosting service, end to end ------------------

// The real engine on the offline fixture, whose hosting service titles pull
// request 7 with a megabyte: the review window opens, draws and closes.
class MegabyteTitleWindow : public testing::Test, public test::RealEngineReview {
protected:
    void SetUp() override
    {
        if (!test::hostEngineBuilt()) {
            GTEST_SKIP() << "quillet-host is not built";
        }
        test::startGtk();
        startEngine();
        auto hosting = fixture().hosting();
        for (auto& pull : hosting["repos"]["acme/widgets"]["pulls"]) {
            if (pull["number"] == 7) {
                pull["title"] = hostileTexts().front().text;
            }
        }
        fixture().setHosting(hosting);
        openPullRequest();
    }

    void TearDown() override { close(); }
};

TEST_F(MegabyteTitleWindow, OpensDrawsAndClosesWithTheTitleCut)
{
    const std::string hostile = hostileTexts().front().text;
    ASSERT_NE(model->title().find(hostile), std::string::npos);
    auto window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }, std::chrono::seconds(30)));
    // A frame drawn after the title reached the X server: an error there
    // ends the program before it.
    bool drawn = false;
    window->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        drawn = true;
        return false;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return drawn; }, std::chrono::seconds(30)));
    gdk_display_sync(gdk_display_get_default());
    test::drainMainLoop();
    EXPECT_GT(expectBounded(shownIn(*window), hostile), 0u);
    EXPECT_LE(window->get_title().size(), 4 * kMostCharacters);
    window->hide();
    window.reset();
    test::drainMainLoop();
}

} // namespace
} // namespace quillet
