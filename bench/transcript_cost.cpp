// The Markdown view's cost for hostile shapes of text: for each shape and
// size, a view in a window is given the whole text at once and the main loop
// runs until it is parsed, shown and drawn. Prints, for each shape and size,
// the longest stall of the main loop (the longest gap between 1 ms ticks,
// frames included) and the time until the text was drawn, each also as a
// ratio against a floor measured in the same run:
//
//   stall ×    the stall over the floor's: plain paragraphs of the smallest
//              size, which cost a few frames of ordinary text;
//   per-KiB ×  the time until drawn per KiB over the same shape's at the
//              smallest size: a cost linear in the size reads about 1.0×
//              (or less, as the first frames weigh on the smallest size);
//              2.0× at four times the size is a cost growing as its square
//              root faster than the text.
//
// The last line sums up: the worst stall and the worst per-KiB ratio, and
// how many stalls passed 100 ms. Needs a display; time it alone on two
// reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_transcript_cost [KiB] [shape]
//
// on one line, where KiB is the largest size (1024 unless given) and shape
// runs that one shape alone.

#include "BenchEngine.h"
#include "TranscriptWindow.h"

#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::bench;

namespace {

std::string table(std::size_t bytes)
{
    return "| Name | Value | Note |\n|---|--:|:-:|\n" + repeated(bytes, [](std::size_t i) {
               return "| row " + std::to_string(i) + " | " + std::to_string(i * 7) + " | *n* |\n";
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

struct Cost {
    double stallMs = 0;
    double drawnMs = 0;
};

// Gives `text` to a view in a fresh window and runs the main loop until it is
// parsed, shown, drawn and settled.
Cost measure(const std::string& text, const std::vector<std::string>& files)
{
    TranscriptWindow shown(500, 800, files);
    StallProbe probe;
    probe.start();
    const auto started = Clock::now();
    shown.view->setText(text);
    shown.waitUntilDrawn(false);
    const auto drawn = Clock::now() - started;
    probe.stop();
    return {ms(probe.longest), ms(drawn)};
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024) * 1024;
    const std::string only = argc > 2 ? argv[2] : "";
    gtk_init();
    Gtk::init_gtkmm_internals();
    const std::vector<std::string>& files = kCodeFiles;
    const Shape shapes[] = {{"nested emphasis", nestedEmphasis}, {"table", table},
                            {"code references", codeReferences}, {"long paragraph", longParagraph},
                            {"deep quotes", deepQuotes},         {"many blocks", manyBlocks}};
    constexpr std::size_t kSmallest = 16 * 1024;
    constexpr double kStallLimitMs = 100;

    // Fonts (bold, monospace), styles and the first text layouts and grids
    // are loaded once, by whatever draws them first: not the cost of a shape.
    for (const auto& shape : shapes) {
        measure(shape.make(4 * 1024), files);
    }
    const Cost floor = measure(plainParagraphs(kSmallest), files);
    std::printf("floor: %zu KiB of plain paragraphs, longest stall %.1f ms, drawn after %.1f ms\n\n", kSmallest / 1024,
                floor.stallMs, floor.drawnMs);
    std::printf("%-16s %6s %10s %8s %10s %9s\n", "shape", "KiB", "stall ms", "stall x", "drawn ms", "per-KiB x");

    double worstStall = 0;
    std::string worstStallAt;
    double worstGrowth = 0;
    std::string worstGrowthAt;
    int overLimit = 0;
    for (const auto& shape : shapes) {
        if (!only.empty() && only != shape.name) {
            continue;
        }
        double smallestPerKiB = 0;
        for (std::size_t size = kSmallest; size <= largest; size *= 4) {
            const std::string text = shape.make(size);
            const Cost cost = measure(text, files);
            const double kib = static_cast<double>(text.size()) / 1024;
            const double perKiB = cost.drawnMs / kib;
            if (size == kSmallest) {
                smallestPerKiB = perKiB;
            }
            const double growth = smallestPerKiB > 0 ? perKiB / smallestPerKiB : 0;
            const std::string at = std::string(shape.name) + " at " + std::to_string(text.size() / 1024) + " KiB";
            if (cost.stallMs > worstStall) {
                worstStall = cost.stallMs;
                worstStallAt = at;
            }
            if (growth > worstGrowth) {
                worstGrowth = growth;
                worstGrowthAt = at;
            }
            overLimit += cost.stallMs > kStallLimitMs ? 1 : 0;
            std::printf("%-16s %6zu %10.1f %7.1fx %10.1f %8.2fx%s\n", shape.name, text.size() / 1024, cost.stallMs,
                        cost.stallMs / std::max(floor.stallMs, 1.0), cost.drawnMs, growth,
                        cost.stallMs > kStallLimitMs ? "  over 100 ms" : "");
            std::fflush(stdout);
        }
    }
    std::printf("\nsummary: worst stall %.1f ms (%.1fx the floor, %s); worst per-KiB %.2fx (%s); %d stall(s) over "
                "%.0f ms\n",
                worstStall, worstStall / std::max(floor.stallMs, 1.0), worstStallAt.c_str(), worstGrowth,
                worstGrowthAt.c_str(), overLimit, kStallLimitMs);
    return 0;
}
