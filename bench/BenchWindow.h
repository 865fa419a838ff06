#pragma once

// What the benchmarks that show the application's own widgets in a window
// share: GTK started as the application starts it, and frames waited for.

#include "core/MainLoop.h"
#include "window/WebRenderingPolicy.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/init.h>
#include <gtkmm/widget.h>

#include <chrono>

namespace quillet::bench {

// Starts GTK with the windows drawing as the application's do.
inline void startWindows()
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    applyWindowRenderingPolicy();
}

// Runs the main loop until the widget's window has drawn `frames` more
// frames, or until `bound` has passed.
inline void waitForFrames(Gtk::Widget& widget, int frames, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    int seen = 0;
    const guint tick = widget.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ++seen < frames; });
    if (!runMainLoopUntil([&] { return seen >= frames; }, bound)) {
        widget.remove_tick_callback(tick);
    }
}

} // namespace quillet::bench
