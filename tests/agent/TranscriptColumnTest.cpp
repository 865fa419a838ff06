// An answer of thousands of short blocks: a frame costs the blocks near what
// the scroller shows, not the whole answer, scrolling anywhere shows the
// blocks there, and a scroll to a new place lays its pages out over frames.

#include "agent/TranscriptColumn.h"
#include "agent/TranscriptText.h"
#include "agent/TranscriptTextInWindow.h"

#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

using Clock = std::chrono::steady_clock;

std::string shortBlocks(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "Paragraph number " + std::to_string(i) + " of the answer.\n\n";
    }
    return text;
}

// The longest turn of the main loop while `run` runs it: the longest gap
// between the ticks of a 1 ms timeout.
struct LongestTurn {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};

    static gboolean tick(gpointer data)
    {
        auto* self = static_cast<LongestTurn*>(data);
        const auto now = Clock::now();
        self->longest = std::max(self->longest, now - self->last);
        self->last = now;
        return G_SOURCE_CONTINUE;
    }

    template <typename Run>
    static Clock::duration during(Run&& run)
    {
        LongestTurn turn;
        const guint source = g_timeout_add(1, &LongestTurn::tick, &turn);
        run();
        LongestTurn::tick(&turn);
        g_source_remove(source);
        return turn.longest;
    }
};

class ManyShortBlocks : public ScrolledTranscript {
protected:
    // Shows `text` and runs the main loop until it is drawn, with every
    // height measured.
    testing::AssertionResult show(const std::string& text)
    {
        view->setText(text);
        return waitUntil("the text is drawn and every height measured", [&] { return drawnAndMeasured(); });
    }

    // The longest turn of the main loop while the view is laid out and
    // drawn again, as when a block changes; the least of a few tries, so
    // that one slow turn of a busy machine does not count.
    Clock::duration layingOutAgain()
    {
        Clock::duration least = Clock::duration::max();
        for (int i = 0; i < 5; ++i) {
            least = std::min(least, LongestTurn::during([&] {
                                 view->queue_resize();
                                 waitForFrames(window, 2);
                             }));
        }
        return least;
    }
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST_F(ManyShortBlocks, AFrameCostsWhatIsOnScreenNotTheWholeAnswer)
{
    // The floor: the same step on an answer that fits a few screens.
    ASSERT_TRUE(show(shortBlocks(100)));
    const auto floor = layingOutAgain();

    ASSERT_TRUE(show(shortBlocks(6000)));
    const auto cost = layingOutAgain();
    // Sixty times the blocks; a box of them costs about that many times the
    // floor each frame.
    EXPECT_LT(ms(cost), 6 * ms(floor)) << "floor " << ms(floor) << " ms";
}

TEST_F(ManyShortBlocks, ScrollingAnywhereShowsTheBlocksThere)
{
    ASSERT_TRUE(show(shortBlocks(3000)));
    ASSERT_EQ(view->blockCount(), 3000u);
    auto adjustment = scroller.get_vadjustment();
    for (const double at : {0.5, 1.0, 0.25, 0.0}) {
        adjustment->set_value(at * (adjustment->get_upper() - adjustment->get_page_size()));
        // The block at the middle of what the scroller shows is drawn there.
        ASSERT_TRUE(waitUntil("a drawn block lies at the middle of the scroller",
                              [&] { return test::blockDrawnAtTheMiddle(*view, scroller); }))
            << "at " << at;
    }
    // Blocks far from the screen are not drawn.
    const Gtk::Widget* last = view->blockWidget(2999);
    EXPECT_TRUE(last == nullptr || !last->get_mapped());
}

// How many of the view's blocks have widgets.
std::size_t builtBlocks(const TranscriptText& view)
{
    std::size_t built = 0;
    for (std::size_t i = 0; i < view.blockCount(); ++i) {
        built += view.blockWidget(i) != nullptr ? 1 : 0;
    }
    return built;
}

// A log printed as a list into an answer: only the blocks near the screen
// have widgets, wherever it is scrolled, and scrolling to its end shows its
// last item.
TEST_F(ManyShortBlocks, OnlyTheBlocksNearTheScreenHaveWidgets)
{
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        text += "- item " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(show(text));
    ASSERT_EQ(view->blockCount(), 6000u);
    // A few screens of blocks, whatever the answer's length.
    constexpr std::size_t kBound = 20 * TranscriptText::kBlocksPerPage;
    EXPECT_LE(builtBlocks(*view), kBound);
    auto adjustment = scroller.get_vadjustment();
    const auto lastShown = [&] {
        // The column's height settles as pages come near: the end moves.
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        Gtk::Widget* last = view->blockWidget(view->blockCount() - 1);
        graphene_rect_t bounds;
        return drawnAndMeasured() && last != nullptr && last->get_mapped()
            && gtk_widget_compute_bounds(last->gobj(), scroller.Gtk::Widget::gobj(), &bounds) && bounds.origin.y >= 0
            && bounds.origin.y + bounds.size.height <= scroller.get_height() + 1;
    };
    ASSERT_TRUE(waitUntil("the last item is shown at the end", lastShown));
    EXPECT_EQ(std::string(view->blockLabel(view->blockCount() - 1)->get_text()), "item 5999");
    EXPECT_LE(builtBlocks(*view), kBound);
    EXPECT_EQ(view->blockWidget(0), nullptr) << "the first page went once far from the screen";
    // Back at the start, the first item is drawn again.
    adjustment->set_value(0);
    ASSERT_TRUE(waitUntil("the first item is drawn at the top", [&] {
        return drawnAndMeasured() && view->blockLabel(0) != nullptr && test::blockDrawnAtTheMiddle(*view, scroller);
    }));
    EXPECT_EQ(std::string(view->blockLabel(0)->get_text()), "item 0");
    EXPECT_LE(builtBlocks(*view), kBound);
}

// A page holding a paragraph of more pieces than are kept whole keeps its
// widgets once far: its pieces stand in without their text already, and
// packing its megabytes into a record, and reading them back when it came
// near again, cost the main loop a copy of them each way. The other far
// pages go.
TEST_F(ManyShortBlocks, AFarPageWithAParagraphOfManyPiecesKeepsItsWidgets)
{
    std::string text;
    for (int i = 0; text.size() < (TranscriptText::kPiecesKeptWhole + 8) * TranscriptText::kPieceLength; ++i) {
        text += "word" + std::to_string(i) + " ";
    }
    text += "\n\n" + shortBlocks(6000);
    ASSERT_TRUE(show(text));
    ASSERT_GT(view->blockPieces(0).size(), TranscriptText::kPiecesKeptWhole);
    auto adjustment = scroller.get_vadjustment();
    ASSERT_TRUE(waitUntil("the end is shown", [&] {
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        const Gtk::Widget* last = view->blockWidget(view->blockCount() - 1);
        return drawnAndMeasured() && last != nullptr && last->get_mapped();
    }));
    EXPECT_NE(view->blockWidget(0), nullptr) << "the paragraph's page keeps its widgets";
    EXPECT_EQ(view->blockWidget(10 * TranscriptText::kBlocksPerPage), nullptr) << "a far page of short blocks went";
    EXPECT_EQ(view->block(0).text, text.substr(0, text.find("\n\n") - 1));
}

// A text drawn where another was: the new pages stand in by the heights of
// the blocks there now, not by those of blocks gone (a draft's view cleared
// and given another draft). A long paragraph's page is tens of thousands of
// pixels high; standing in by it, each page of short blocks not yet
// measured counted that much, millions of pixels in all (the scroll bar
// and scrolling useless), and tens of thousands of pages summed past the
// range of a height.
TEST_F(ManyShortBlocks, ATextDrawnWhereALongParagraphWasStandsInByItsOwnBlocks)
{
    std::string paragraph;
    for (int i = 0; paragraph.size() < 128 * 1024; ++i) {
        paragraph += "word" + std::to_string(i) + " ";
    }
    ASSERT_TRUE(show(paragraph));
    ASSERT_EQ(view->blockCount(), 1u);
    ASSERT_GT(view->get_height(), 10000);
    // Read through: each piece given its text measures the page again.
    auto adjustment = scroller.get_vadjustment();
    for (int step = 1; step <= 20; ++step) {
        adjustment->set_value(step / 20.0 * (adjustment->get_upper() - adjustment->get_page_size()));
        waitForFrames(window, 2);
        ASSERT_TRUE(waitUntil("the place scrolled to is drawn", [&] { return drawnAndMeasured(); }));
    }
    ASSERT_TRUE(show(""));
    ASSERT_EQ(view->blockCount(), 0u);

    ASSERT_TRUE(show(shortBlocks(6000)));
    // A line each, under 60 px with the spacing; the column stands in by
    // the mean height of its pages measured so far for those far below.
    EXPECT_LT(adjustment->get_upper(), 6000 * 60);
}

// A reader dragging the scroll bar through a log printed as a list: each
// place it reaches needs a screen of pages laid out, about 12 ms a page of
// 32 items here, and laying them all out in one frame stalled the window
// 50-120 ms. With no budget, a frame lays out one page, the page at the
// top of the screen first, and the rest follow on the next frames.
TEST_F(ManyShortBlocks, AScrollToANewPlaceLaysOutItsPagesOverFrames)
{
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        text += "- entry " + std::to_string(i) + " of the build log: ok\n";
    }
    // A screen of two or three pages.
    scroller.set_min_content_height(1100);
    ASSERT_TRUE(show(text));
    TranscriptColumn::setMeasureBudget(0);
    std::size_t mostInAFrame = 0;
    std::size_t waited = 0;
    auto clock = window.get_frame_clock();
    auto counting = clock->signal_paint().connect([&] {
        const gint64 frame = clock->get_frame_counter();
        mostInAFrame = std::max(mostInAFrame, TranscriptColumn::laidOutInFrame(frame));
        waited += TranscriptColumn::deferredInFrame(frame);
    });
    auto adjustment = scroller.get_vadjustment();
    bool drawn = true;
    for (const double at : {0.5, 0.2, 0.8}) {
        adjustment->set_value(at * (adjustment->get_upper() - adjustment->get_page_size()));
        // Until the next frame, the column is where it was.
        waitForFrames(window, 2);
        drawn = drawn && waitUntil("the place scrolled to is drawn and settled", [&] {
                    return drawnAndMeasured() && test::blockDrawnAtTheMiddle(*view, scroller);
                });
    }
    counting.disconnect();
    TranscriptColumn::setMeasureBudget(-1);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(mostInAFrame, 1u);
    EXPECT_GT(waited, 0u) << "no place scrolled to needed more than a page";
}

} // namespace
