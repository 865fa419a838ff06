// Closing a review window while one of its posts is in flight asks first,
// with the quit rule's alert: the window closes only when the reviewer
// chooses "Close". The review window runs in its scene on the scripted
// engine, whose answer to the post never comes.

#include "ShellTestSupport.h"
#include "support/RowNames.h"
#include "support/ShortcutPress.h"

#include "app/AppDelegate.h"
#include "app/AppScenes.h"
#include "discussion/ReviewSubmissionSheet.h"
#include "review/FakeEngineScenario.h"
#include "window/ReviewWindow.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

const ReviewWindowKey kWritingKey{"repo-1", 7};

bool submissionSheetShown()
{
    for (auto* window : Gtk::Window::list_toplevels()) {
        if (dynamic_cast<ReviewSubmissionSheet*>(window) != nullptr && window->get_visible()) {
            return true;
        }
    }
    return false;
}

class CloseWhileWriting : public testing::Test {
protected:
    void SetUp() override
    {
        ensureGtk();
        engine.method("submit_review") = {{"noAnswer", true}};
        workspace = offlineWorkspace(engine.client());
        scenes = std::make_unique<AppScenes>(
            Glib::RefPtr<Gtk::Application>(), *workspace, [] {}, std::filesystem::path(QUILLET_TEST_RESOURCE_DIR));
        scenes->openReview(kWritingKey);
        window = scenes->review(kWritingKey);
        ASSERT_NE(window, nullptr);
        model = window->model();
        ASSERT_TRUE(runUntil([&] { return model->live() && !model->busy(); })) << model->error().value_or("");
        // GTK ignores a close of a window it has not mapped yet: the
        // reviewer closes a window on screen.
        ASSERT_TRUE(runUntil([&] { return window->get_mapped(); })) << "the review window is shown";
    }

    void TearDown() override
    {
        for (auto* alert : shownAlerts()) {
            alert->response(0);
        }
        if (scenes) {
            scenes->closeAll();
        }
        // Answered alerts and closed windows are let go on later turns: they
        // go before the next test starts.
        EXPECT_TRUE(waitForLoopTurn());
    }

    // Posts a review whose answer never comes; its sheet stays up.
    void postReview()
    {
        model->submission()->open(model->snapshot().scope, "Title", std::nullopt, {});
        model->submission()->setDecision(ReviewSubmissionModel::Decision::approve);
        spawn(model->submission()->submitButtonTapped());
        ASSERT_TRUE(model->submission()->submitting());
        ASSERT_TRUE(runUntil([] { return submissionSheetShown(); }, 10));
    }

    bool windowOpen() const
    {
        return scenes->review(kWritingKey) == window && window->get_visible()
            && workspace->loadedModel(kWritingKey) == model;
    }

    FakeEngineScenario engine{"engine-load.json"};
    RunArguments arguments;
    std::unique_ptr<NativeWorkspace> workspace;
    std::unique_ptr<AppScenes> scenes;
    std::shared_ptr<ReviewWindow> window;
    std::shared_ptr<ReviewModel> model;
};

TEST_F(CloseWhileWriting, NothingInFlightClosesAtOnce)
{
    window->close();
    EXPECT_TRUE(shownAlerts().empty());
    EXPECT_TRUE(runUntil([&] { return scenes->review(kWritingKey) == nullptr; }, 10));
    EXPECT_EQ(workspace->loadedModel(kWritingKey), nullptr);
}

TEST_F(CloseWhileWriting, AVerificationRunClosesAtOnceWhilePosting)
{
    postReview();
    RunArguments verification({"quillet", "--windows-smoke-test"});
    window->close();
    EXPECT_TRUE(shownAlerts().empty());
    EXPECT_TRUE(runUntil([&] { return scenes->review(kWritingKey) == nullptr; }, 10));
}

TEST_F(CloseWhileWriting, ChoosingCloseClosesTheWindowAndItsSheet)
{
    postReview();
    window->close();
    ASSERT_EQ(shownAlerts().size(), 1u);
    auto* alert = shownAlerts().front();
    EXPECT_EQ(alert->property_text().get_value(), AppDelegate::kWriteInFlightMessage);
    EXPECT_EQ(alert->property_secondary_text().get_value(), AppDelegate::kCloseWhileWritingText);
    EXPECT_EQ(alert->get_transient_for(), window.get());
    EXPECT_TRUE(windowOpen()) << "the window closed before the answer";

    clickButton(*alert, 1);
    EXPECT_TRUE(runUntil([&] { return scenes->review(kWritingKey) == nullptr; }, 10));
    EXPECT_FALSE(window->get_visible());
    EXPECT_EQ(workspace->loadedModel(kWritingKey), nullptr);
    EXPECT_TRUE(model->windowIsClosing());
    window.reset();
    EXPECT_TRUE(runUntil([] { return !submissionSheetShown(); }, 10)) << "the post's sheet outlived its window";
    EXPECT_TRUE(shownAlerts().empty());
}

using quillet::test::PrintTo;

struct KeepCase {
    const char* name;
    // Answers the alert any way but "Close".
    std::function<void(Gtk::MessageDialog&)> answer;
};

class CloseWhileWritingKeeps : public CloseWhileWriting, public testing::WithParamInterface<KeepCase> {};

TEST_P(CloseWhileWritingKeeps, TheWindowAndThePostStay)
{
    postReview();
    window->close();
    ASSERT_EQ(shownAlerts().size(), 1u);
    GetParam().answer(*shownAlerts().front());
    ASSERT_TRUE(runUntil([] { return shownAlerts().empty(); }, 10)) << "the alert stayed";
    // A close carried out after all would run on a later turn.
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_TRUE(windowOpen());
    EXPECT_FALSE(model->windowIsClosing());
    EXPECT_TRUE(model->submission()->submitting());
    EXPECT_TRUE(submissionSheetShown());

    // Asked again at the next close: the earlier answer is not kept.
    window->close();
    EXPECT_EQ(shownAlerts().size(), 1u);
    EXPECT_TRUE(windowOpen());
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseWhileWritingKeeps,
                         testing::Values(KeepCase{"keep_reviewing",
                                                  [](Gtk::MessageDialog& alert) {
                                                      clickButton(alert, 0);
                                                  }},
                                         KeepCase{"escape",
                                                  [](Gtk::MessageDialog& alert) {
                                                      EXPECT_TRUE(pressOn(alert, GDK_KEY_Escape, {}));
                                                  }},
                                         KeepCase{"alert_closed",
                                                  [](Gtk::MessageDialog& alert) {
                                                      alert.close();
                                                  }}),
                         test::rowName);

} // namespace
