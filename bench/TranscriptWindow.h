#pragma once

// What the benchmarks of the Markdown view share: texts of a given size
// and a view in a window of its own, whose frames are counted.

#include "agent/TranscriptColumn.h"
#include "agent/TranscriptText.h"
#include "core/MainLoop.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillet::bench {

// A text of about `bytes` bytes: `piece(0)`, `piece(1)`… one after another.
inline std::string repeated(std::size_t bytes, const std::function<std::string(std::size_t)>& piece)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += piece(i);
    }
    return text;
}

// A view in a fresh window with a vertical scroller, shown with the
// window's own first frames drawn: they are not a text's cost.
class TranscriptWindow {
public:
    TranscriptWindow(int width, int height, std::vector<std::string> files = {})
    {
        scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        view = Gtk::make_managed<TranscriptText>(std::move(files));
        scroller.set_child(*view);
        window.set_child(scroller);
        window.set_default_size(width, height);
        window.present();
        runMainLoopUntil([&] { return window.get_mapped(); }, std::chrono::seconds(10));
        m_tick = window.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            ++frames;
            return true;
        });
        runMainLoopUntil([&] { return frames >= 3; }, std::chrono::seconds(10));
    }
    ~TranscriptWindow() { window.remove_tick_callback(m_tick); }

    TranscriptWindow(const TranscriptWindow&) = delete;
    TranscriptWindow& operator=(const TranscriptWindow&) = delete;

    // Runs the main loop until the text given is parsed and shown, and three
    // frames were drawn since; with `heights`, also until the column knows
    // the height of every block. Ends early when `stop` says so.
    void waitUntilDrawn(bool heights, const std::function<bool()>& stop = {})
    {
        int settled = -1;
        runMainLoopUntil(
            [&] {
                if (stop && stop()) {
                    return true;
                }
                if (view->parsing() || view->revealing() || view->blockCount() == 0
                    || (heights && view->column().settling())) {
                    settled = -1;
                    return false;
                }
                if (settled < 0) {
                    settled = frames;
                }
                return frames >= settled + 3;
            },
            std::chrono::minutes(10));
    }

    Gtk::Window window;
    Gtk::ScrolledWindow scroller;
    TranscriptText* view = nullptr;
    int frames = 0;

private:
    guint m_tick = 0;
};

} // namespace quillet::bench
