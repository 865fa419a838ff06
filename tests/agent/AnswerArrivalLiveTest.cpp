// Answers arriving in the agent panel of a live review window on the real
// engine, with the fixture agent, as a reviewer meets them: the window at
// the application's size or smaller, the Agent tab shown or another tab in
// its place while the answer arrives, the answer given whole, in a few
// chunks, or a short first line and then the rest at once. Nothing waits
// for the panel's redraw: it draws at its own pace, as in the application.

#include "agent/AgentMessageView.h"
#include "agent/AgentPanel.h"
#include "agent/TranscriptColumn.h"
#include "agent/TranscriptText.h"
#include "discussion/ReviewInspector.h"
#include "review/ReviewModel.h"
#include "window/ReviewWindow.h"

#include "AgentPanelTestSupport.h"
#include "support/RealEngineReview.h"
#include "support/RowNames.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"
#include "window/PageCoordinatorHarness.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace quillet {
namespace {

using namespace quillet::test;
using quillet::test::PrintTo;
using ArrivalTab = ReviewDataModel::Tab;

// The rich answer the arrival tests send; `items` list items make it longer.
std::string arrivalAnswer(int items)
{
    return richAnswer({items, 6, 10, true});
}

struct ArrivalCase {
    const char* name;
    // The window's size: the application's, or a smaller one.
    int width = 1500;
    int height = 940;
    // Another tab is shown in the Agent tab's place while the rest of the
    // answer arrives.
    bool elsewhere = false;
    // The answer arrives in this many chunks; 0: a short first line, then
    // the rest once that line is drawn.
    int parts = 0;
    bool dark = false;
};

class AnswerArrivalLive : public RealEngineReviewTest<testing::TestWithParam<ArrivalCase>> {
protected:
    void SetUp() override
    {
        if (!realPageIsBuilt()) {
            GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
        }
        ensureGtk();
        useFixtureAgent();
        RealEngineReviewTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        if (GetParam().dark) {
            // The window applies the reviewer's stored appearance.
            model->setTheme(Theme::dark);
        }
        window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
        window->set_default_size(GetParam().width, GetParam().height);
        window->present();
        ASSERT_TRUE(waitUntil("the diff page is ready", [&] { return model->rendererReady(); }));
        window->inspector().tabButton(ArrivalTab::agent).set_active(true);
        panel = window->inspector().agentPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitUntil("the agents are listed",
                              [&] { return !model->agent()->agents().empty() && !model->agent()->changing(); }));
        ASSERT_TRUE(clickRow(panel->agentMenuRows(), "Local ACP fixture"));
        ASSERT_TRUE(waitUntil("the fixture agent is chosen", [&] { return model->agent()->canStart(); }));
        ASSERT_TRUE(clickRow(panel->agentMenuRows(), "Start session"));
        ASSERT_TRUE(waitUntil("the session is ready", [&] { return model->agent()->ready(); }));
    }

    void TearDown() override
    {
        if (model) {
            if (GetParam().dark) {
                model->setTheme(Theme::light);
            }
            model->windowWillClose();
        }
        window.reset();
        if (GetParam().dark) {
            ReviewWindow::applyTheme("light");
        }
        RealEngineReviewTest::TearDown();
    }

    // Types the prompt into the message box and presses send, as the
    // reviewer does.
    void send(const std::string& prompt)
    {
        panel->editor().get_buffer()->set_text(prompt);
        ASSERT_TRUE(waitUntil("send is enabled", [&] { return panel->sendButton().get_sensitive(); }));
        g_signal_emit_by_name(panel->sendButton().gobj(), "clicked");
    }

    TranscriptText* answer()
    {
        const auto views = panel->messageViews();
        return views.empty() ? nullptr : &views[0]->answer();
    }

    // Sends the row's answer and waits until the panel shows it complete,
    // laid out and drawn.
    void receiveAnswer()
    {
        const ArrivalCase& row = GetParam();
        const std::string gate = fixture().dataDir + "/gate";
        if (row.parts == 0) {
            ASSERT_NO_FATAL_FAILURE(send("ECHO_GATED " + gate + "\nSure.[[next]]\n\n" + arrivalAnswer(8)));
            ASSERT_TRUE(waitUntil("the short first line is drawn", [&] {
                TranscriptText* text = answer();
                return text != nullptr && text->blockCount() == 1 && text->get_mapped() && text->get_height() > 0;
            }));
            waitForFrames(*window, 2);
        } else {
            if (row.elsewhere) {
                window->inspector().tabButton(ArrivalTab::drafts).set_active(true);
            }
            ASSERT_NO_FATAL_FAILURE(send("ECHO_IN_PARTS " + std::to_string(row.parts) + "\n\n" + arrivalAnswer(8)));
        }
        if (row.parts == 0) {
            if (row.elsewhere) {
                window->inspector().tabButton(ArrivalTab::drafts).set_active(true);
                waitForFrames(*window, 2);
            }
            ASSERT_TRUE(g_file_set_contents((gate + ".1").c_str(), "", 0, nullptr));
        }
        ASSERT_TRUE(waitUntil("the agent finished the answer", [&] {
            const auto& messages = model->agent()->messages();
            return !messages.empty() && messages[0].status == "Complete";
        }));
        if (row.elsewhere) {
            waitForFrames(*window, 2);
            window->inspector().tabButton(ArrivalTab::agent).set_active(true);
        }
        ASSERT_TRUE(waitUntil("the panel shows the answer complete, laid out", [&] {
            const auto views = panel->messageViews();
            TranscriptText* text = answer();
            return text != nullptr && views[0]->statusText() == "Complete" && text->blockCount() > 0
                && text->block(text->blockCount() - 1).text == "The last block of the answer." && !text->revealing()
                && !text->parsing() && !text->column().settling();
        }));
        waitForFrames(*window, 3);
    }

    std::unique_ptr<ReviewWindow> window;
    AgentPanel* panel = nullptr;
};

// Whether `widget` lies wholly inside what `scroller` shows.
bool whollyShown(Gtk::Widget& widget, Gtk::Widget& scroller)
{
    graphene_rect_t bounds;
    return widget.get_mapped() && widget.get_height() > 0
        && gtk_widget_compute_bounds(widget.gobj(), scroller.gobj(), &bounds) && bounds.origin.y >= 0
        && bounds.origin.y + bounds.size.height <= scroller.get_height() + 0.5;
}

class AnswerFollow : public AnswerArrivalLive {};

// The panel follows the rest of the answer to its end, shown or shown
// again, and the reviewer finds that end again after scrolling away.
TEST_P(AnswerFollow, ThePanelFollowsTheAnswerToItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(receiveAnswer());
    TranscriptText& text = *answer();
    // The last block's widget: its page is built again when it comes near
    // the screen after it went far.
    const auto last = [&]() -> Gtk::Widget* {
        return text.blockWidget(text.blockCount() - 1);
    };
    const auto lastShown = [&] {
        return last() != nullptr && whollyShown(*last(), panel->conversation());
    };
    auto adjustment = panel->conversation().get_vadjustment();
    EXPECT_TRUE(waitUntil("the panel shows the answer's last block", lastShown))
        << "scrolled to " << adjustment->get_value() << " of " << adjustment->get_upper() << ", a page of "
        << adjustment->get_page_size();

    // Scrolled to the top and back to the end by the reviewer, it shows
    // there too.
    adjustment->set_value(0);
    waitForFrames(*window, 2);
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    EXPECT_TRUE(waitUntil("the last block shows after scrolling to the end", lastShown));
}

INSTANTIATE_TEST_SUITE_P(FirstLineThenTheRest, AnswerFollow,
                         testing::Values(ArrivalCase{"application_size"}, ArrivalCase{"smaller_window", 1280, 820},
                                         ArrivalCase{"another_tab_while_the_rest_arrives", 1500, 940, true}),
                         test::rowName);

class AnswerDrawn : public AnswerArrivalLive {};

// The conversation is drawn with the answer, without GTK's warning that it
// draws a box it has no current layout for: a box left so is not drawn,
// and the panel would stay blank until something in it is drawn again (a
// scroll). The answer's code block asks for a new size when its text is
// first laid out, which must not happen while GTK lays the window out.
TEST_P(AnswerDrawn, TheConversationIsDrawnWithTheAnswer)
{
    const PictureFolder folder("QUILLET_PANEL_SHOTS");
    ASSERT_NO_FATAL_FAILURE(receiveAnswer());
    TranscriptText& text = *answer();
    // The last block's widget: its page is built again when it comes near
    // the screen after it went far.
    const auto last = [&]() -> Gtk::Widget* {
        return text.blockWidget(text.blockCount() - 1);
    };
    const auto lastShown = [&] {
        return last() != nullptr && whollyShown(*last(), panel->conversation());
    };
    ASSERT_TRUE(waitUntil("the panel shows the answer's last block", lastShown));
    const std::string picture = folder.path() + "/answer-drawn-" + GetParam().name + ".png";
    // GTK gives no picture of a conversation it left undrawn, and a blank
    // one is one colour throughout.
    ASSERT_TRUE(renderWidgetPicture(panel->conversation(), picture)) << "nothing is drawn in the conversation";
    expectDrawn(picture);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, AnswerDrawn,
                         testing::Values(ArrivalCase{"whole_answer_at_once", 1500, 940, false, 1},
                                         ArrivalCase{"three_chunks", 1500, 940, false, 3},
                                         ArrivalCase{"whole_answer_at_once_dark", 1500, 940, false, 1, true},
                                         ArrivalCase{"three_chunks_in_another_tab", 1280, 820, true, 3}),
                         test::rowName);

} // namespace
} // namespace quillet
