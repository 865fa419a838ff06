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

// A text of about `bytes` bytes: `piece` again and again.
inline std::string repeated(std::size_t bytes, const std::string& piece)
{
    return repeated(bytes, [&](std::size_t) { return piece; });
}

// Emphasis nested as deep as the size allows, alternating its markers.
inline std::string nestedEmphasis(std::size_t bytes)
{
    const std::size_t depth = bytes / 6;
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += i % 2 == 0 ? "*a " : "_a ";
    }
    text += "core";
    for (std::size_t i = depth; i-- > 0;) {
        text += i % 2 == 0 ? " a*" : " a_";
    }
    return text;
}

// Sentences naming the files of kCodeFiles, with and without lines.
inline std::string codeReferences(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) {
        return "See src/app.txt:" + std::to_string(i % 90 + 1) + " and `lib/util.ts` then README.md. ";
    });
}

// Short plain paragraphs: what the benchmarks take as their floor.
inline std::string plainParagraphs(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) {
        return "Plain words of paragraph " + std::to_string(i) + " and a few more of them.\n\n";
    });
}

// One word without a space or a line break, as a pasted blob of base64.
inline std::string longWord(std::size_t bytes)
{
    return repeated(bytes, "QmxvYjY0K/");
}

// Paragraphs of prose, a few hundred bytes each.
inline std::string prose(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) {
        return "Paragraph " + std::to_string(i)
            + " says what the change does and why, in words long enough to wrap over several lines of the "
              "panel: the reader follows it from the first sentence to the last without a break.\n\n";
    });
}

// An agent dumping a build's log: short lines, no blank line between them.
inline std::string logLines(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) {
        return "[" + std::to_string(i) + "] compiling src/module/file" + std::to_string(i % 313)
            + ".cpp: warning: unused variable 'value'\n";
    });
}

// The files codeReferences names, as a review's changed files.
inline const std::vector<std::string> kCodeFiles = {"src/app.txt", "lib/util.ts", "README.md"};

// A view in a fresh window with a vertical scroller, shown with the
// window's own first frames drawn: they are not a text's cost.
class TranscriptWindow {
public:
    struct NoView {};

    TranscriptWindow(int width, int height, std::vector<std::string> files = {})
        : TranscriptWindow(width, height, Gtk::make_managed<TranscriptText>(std::move(files)))
    {
    }

    // With no view yet: the window is shown empty, and `show` gives it one,
    // made as the place being measured makes it.
    TranscriptWindow(int width, int height, NoView) : TranscriptWindow(width, height, nullptr) {}

    void show(TranscriptText* shown)
    {
        view = shown;
        scroller.set_child(*view);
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
    TranscriptWindow(int width, int height, TranscriptText* shown)
    {
        scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        if (shown != nullptr) {
            show(shown);
        }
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

    guint m_tick = 0;
};

} // namespace quillet::bench
