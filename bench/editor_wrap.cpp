// What wrapping one paragraph costs an editor, per length and shape: the
// time a text view of an editor's width (the reply sheet's) takes to take
// the paragraph and lay it out wrapped by words and characters, as the
// editors wrap, beside the floor measured in the same run: the same
// paragraph laid out on one line, as the editors show what they do not
// wrap. The median of five layouts each. Shapes: prose; prose holding one
// run without a space (a long address) of 256 bytes to 8 KiB; runs of one
// length between spaces; text without any space (one word, and ideographs,
// which break between any two); and lines of code, indented by spaces.
// Needs a display; time it alone on two reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_editor_wrap [shape]
//
// where a shape named (the start of its name) limits the run to it.

#include "core/MainLoop.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;

namespace {

using Clock = std::chrono::steady_clock;

// Words of prose until `bytes`.
std::string prose(std::size_t bytes)
{
    static const char* const kWords[]
        = {"The ", "reviewer ", "asks ", "why ",    "this ",  "line ",  "changed ", "at ",   "all, ",
           "and ", "whether ",  "the ",  "caller ", "still ", "holds ", "its ",     "lock. "};
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += kWords[i % (sizeof kWords / sizeof *kWords)];
    }
    text.resize(bytes);
    return text;
}

// Prose with one run of `run` bytes without a space in its middle.
std::string proseWithRun(std::size_t bytes, std::size_t run)
{
    if (run + 2 >= bytes) {
        return std::string(bytes, 'u');
    }
    const std::size_t before = (bytes - run) / 2;
    std::string text = prose(before);
    text.back() = ' ';
    text += "https://example.com/" + std::string(run > 20 ? run - 20 : 0, 'u');
    text += ' ' + prose(bytes - text.size() - 1);
    return text;
}

// Runs of `run` bytes between single spaces.
std::string runs(std::size_t bytes, std::size_t run)
{
    std::string text;
    while (text.size() < bytes) {
        text += std::string(run, 'r') + ' ';
    }
    text.resize(bytes);
    return text;
}

std::string ideographs(std::size_t bytes)
{
    static const char* const kCharacters[] = {"審", "查", "者", "問", "這", "行", "為", "何", "改", "變"};
    std::string text;
    for (std::size_t i = 0; text.size() + 3 <= bytes; ++i) {
        text += kCharacters[i % 10];
    }
    return text;
}

// Lines of code joined in one paragraph, as a paste that lost its breaks.
std::string code(std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes) {
        text += "    if (value.size() > limit) { return failure(\"too long\", value); } ";
    }
    text.resize(bytes);
    return text;
}

struct Editor {
    Gtk::Window window;
    Gtk::ScrolledWindow scroller;
    Gtk::TextView view;

    explicit Editor(bool wrap)
    {
        view.set_wrap_mode(wrap ? Gtk::WrapMode::WORD_CHAR : Gtk::WrapMode::NONE);
        scroller.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
        scroller.set_child(view);
        window.set_child(scroller);
        // The reply sheet's editor is about this wide.
        window.set_default_size(560, 320);
        window.present();
        runMainLoopUntil([&] { return view.get_width() > 0; });
        drain();
    }
    ~Editor() { window.hide(); }

    static void drain()
    {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }

    // Milliseconds to take `text` and lay its paragraph out, as the view
    // does to measure or draw it.
    double layOut(const std::string& text)
    {
        auto buffer = view.get_buffer();
        buffer->set_text("");
        drain();
        const auto start = Clock::now();
        buffer->set_text(text);
        Gdk::Rectangle location;
        view.get_iter_location(buffer->begin(), location);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        drain();
        return ms;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double medianLayout(Editor& editor, const std::string& text)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        times.push_back(editor.layOut(text));
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    gtk_init();
    Gtk::init_gtkmm_internals();
    struct Shape {
        std::string name;
        std::function<std::string(std::size_t)> make;
    };
    std::vector<Shape> shapes{{"prose", prose}, {"code, one paragraph", code}, {"ideographs", ideographs}};
    for (const std::size_t run : {256, 512, 1024, 2048, 4096, 8192}) {
        shapes.push_back({"prose, one run of " + std::to_string(run), [run](std::size_t bytes) {
                              return proseWithRun(bytes, run);
                          }});
    }
    for (const std::size_t run : {64, 128, 256, 512}) {
        shapes.push_back({"runs of " + std::to_string(run), [run](std::size_t bytes) {
                              return runs(bytes, run);
                          }});
    }
    shapes.push_back({"one word", [](std::size_t bytes) {
                          return std::string(bytes, 'a');
                      }});
    const std::vector<std::size_t> lengths{1024, 2048, 4096, 8192, 16384, 32768, 65536};

    Editor wrapped(true);
    Editor unwrapped(false);
    medianLayout(wrapped, prose(4096));
    medianLayout(unwrapped, prose(4096));
    std::printf("One paragraph taken and laid out by a text view 560 px wide: wrapped by words and\n"
                "characters, and the floor, the same paragraph on one line (median of five, ms)\n\n");
    std::printf("%-26s %8s %10s %10s %8s\n", "shape", "bytes", "wrapped", "one line", "x floor");
    for (const auto& shape : shapes) {
        if (!shape.name.starts_with(only)) {
            continue;
        }
        for (const std::size_t bytes : lengths) {
            const std::string text = shape.make(bytes);
            const double floor = medianLayout(unwrapped, text);
            const double cost = medianLayout(wrapped, text);
            std::printf("%-26s %8zu %10.2f %10.2f %8.1f\n", shape.name.c_str(), text.size(), cost, floor, cost / floor);
            std::fflush(stdout);
            // Longer texts of a shape this slow only take longer.
            if (cost > 2000) {
                break;
            }
        }
        std::printf("\n");
    }
    return 0;
}
