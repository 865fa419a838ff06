#pragma once

// What the Markdown view's files share of its frames: whether its own tick
// callbacks run, and the budgets they spend.

#include <gdkmm/frameclock.h>
#include <gtkmm/widget.h>

#include <cstddef>

namespace quillet::transcriptFrame {

// Whether the views' own tick callbacks run: what they show is laid out in
// the frame that runs them, while what is shown between frames is laid out
// in the next one.
inline bool inViewsFrame = false;

struct InViewsFrame {
    InViewsFrame() { inViewsFrame = true; }
    ~InViewsFrame() { inViewsFrame = false; }
    InViewsFrame(const InViewsFrame&) = delete;
    InViewsFrame& operator=(const InViewsFrame&) = delete;
};

// A count of something a frame may spend, filled again for each frame of
// the widget's clock: the one running, or between frames the next one, which
// lays out what is spent before it begins (text streamed in, a new entry)
// with what its own ticks show.
struct FrameBudget {
    gint64 frame = G_MININT64;
    // The clock of the frame counted; cleared by GObject when that clock
    // goes, so a clock made later at the same address is not taken for it.
    gpointer frameClock = nullptr;
    std::size_t left = 0;
    // A view out of any window has no frames; it spends apart, a frame's
    // worth for each frame the windows draw, and neither takes from nor
    // fills again the budget of a window's frame.
    gint64 unclockedFrame = G_MININT64 + 1;
    std::size_t unclockedLeft = 0;

    std::size_t& leftIn(Gtk::Widget& widget, std::size_t perFrame)
    {
        auto clock = widget.get_frame_clock();
        if (!clock) {
            if (unclockedFrame != frame) {
                unclockedFrame = frame;
                unclockedLeft = perFrame;
            }
            return unclockedLeft;
        }
        // Each window has a clock of its own, counting frames from its
        // first: a frame of another window, or of a window closed since,
        // can have the same number.
        const gint64 now = clock->get_frame_counter() + (inViewsFrame ? 0 : 1);
        if (now != frame || clock->gobj() != frameClock) {
            frame = now;
            if (clock->gobj() != frameClock) {
                if (frameClock != nullptr) {
                    g_object_remove_weak_pointer(G_OBJECT(frameClock), &frameClock);
                }
                frameClock = clock->gobj();
                g_object_add_weak_pointer(G_OBJECT(frameClock), &frameClock);
            }
            left = perFrame;
        }
        return left;
    }
};

} // namespace quillet::transcriptFrame
