// An answer of thousands of short blocks: a frame costs the blocks near what
// the scroller shows, not the whole answer, and scrolling anywhere shows the
// blocks there.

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
    EXPECT_FALSE(view->blockWidget(2999)->get_mapped());
}

} // namespace
