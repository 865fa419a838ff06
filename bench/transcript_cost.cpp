// The Markdown view's cost for hostile shapes of text: for each shape and
// size, a view in a window is given the whole text at once and the main loop
// runs until it is parsed, shown and drawn. Prints the longest stall of the
// main loop (the longest gap between 1 ms ticks, frames included) and the
// time until the text was drawn. Needs a display:
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_transcript_cost [largest KiB=1024] [shape]

#include "agent/TranscriptText.h"
#include "core/MainLoop.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct StallProbe {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    guint source = 0;

    void start()
    {
        last = Clock::now();
        longest = {};
        source = g_timeout_add(1, &StallProbe::tick, this);
    }
    void stop()
    {
        tick(this);
        g_source_remove(source);
    }
    static gboolean tick(gpointer data)
    {
        auto* probe = static_cast<StallProbe*>(data);
        const auto now = Clock::now();
        probe->longest = std::max(probe->longest, now - probe->last);
        probe->last = now;
        return G_SOURCE_CONTINUE;
    }
};

// Texts of about `bytes` bytes.
std::string repeated(std::size_t bytes, const std::function<std::string(std::size_t)>& piece)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += piece(i);
    }
    return text;
}

std::string nestedEmphasis(std::size_t bytes)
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

std::string table(std::size_t bytes)
{
    return "| Name | Value | Note |\n|---|--:|:-:|\n" + repeated(bytes, [](std::size_t i) {
               return "| row " + std::to_string(i) + " | " + std::to_string(i * 7) + " | *n* |\n";
           });
}

std::string codeReferences(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) {
        return "See src/app.txt:" + std::to_string(i % 90 + 1) + " and `lib/util.ts` then README.md. ";
    });
}

std::string longParagraph(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) { return "word" + std::to_string(i) + " and **some** more "; });
}

std::string deepQuotes(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t) { return std::string("> "); }) + "innermost";
}

std::string manyBlocks(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) {
        return "## Heading " + std::to_string(i)
            + "\n\nA paragraph with `code` and a [link](https://example.org).\n\n- item\n- item\n\n";
    });
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
};

} // namespace

int main(int argc, char** argv)
{
    const std::size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024) * 1024;
    gtk_init();
    Gtk::init_gtkmm_internals();
    const std::vector<std::string> files = {"src/app.txt", "lib/util.ts", "README.md"};
    const Shape shapes[] = {{"nested emphasis", nestedEmphasis}, {"table", table},
                            {"code references", codeReferences}, {"long paragraph", longParagraph},
                            {"deep quotes", deepQuotes},         {"many blocks", manyBlocks}};
    std::printf("%-16s %10s %16s %16s\n", "shape", "KiB", "longest stall ms", "drawn after ms");
    const std::string only = argc > 2 ? argv[2] : "";
    for (const auto& shape : shapes) {
        if (!only.empty() && only != shape.name) {
            continue;
        }
        for (std::size_t size = 16 * 1024; size <= largest; size *= 4) {
            Gtk::Window window;
            Gtk::ScrolledWindow scroller;
            scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
            auto* view = Gtk::make_managed<TranscriptText>(files);
            scroller.set_child(*view);
            window.set_child(scroller);
            window.set_default_size(500, 800);
            window.present();
            runMainLoopUntil([&] { return window.get_mapped(); }, std::chrono::seconds(10));
            const std::string text = shape.make(size);
            int frames = 0;
            const guint tick = window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
                ++frames;
                return true;
            });
            // The window's own first frames are not the text's cost.
            runMainLoopUntil([&] { return frames >= 3; }, std::chrono::seconds(10));
            StallProbe probe;
            probe.start();
            const auto started = Clock::now();
            view->setText(text);
            int settled = -1;
            runMainLoopUntil(
                [&] {
                    if (view->parsing() || view->revealing() || view->blockCount() == 0) {
                        settled = -1;
                        return false;
                    }
                    if (settled < 0) {
                        settled = frames;
                    }
                    return frames >= settled + 3;
                },
                std::chrono::minutes(10));
            const auto drawn = Clock::now() - started;
            probe.stop();
            window.remove_tick_callback(tick);
            std::printf("%-16s %10zu %16.1f %16.1f\n", shape.name, text.size() / 1024, ms(probe.longest), ms(drawn));
            std::fflush(stdout);
        }
    }
    return 0;
}
