// The memory an agent answer costs the panel's Markdown view, by shape and
// size: for each, a view in a window is given the whole answer at once, the
// main loop runs until it is parsed, shown and drawn, and then the view is
// scrolled from its start to its end and back in steps of a page or more,
// each shape and size in a fresh process.
// Prints, for each shape and size, the growth of the peak memory (VmHWM
// over the resident memory before the answer) to the answer drawn and after
// the scroll, the longest stall of the main loop (the longest gap between
// 1 ms ticks, frames included) while it is drawn and while scrolled, and
// the time to the answer drawn, how many of its blocks have widgets after
// the scroll and whether it was shown as plain text (its parse overran);
// memory and the stall drawing also as ratios
// against a floor measured in the same run: the same view given 64 KiB of
// short paragraphs. A shape whose growth passes the stop (2 GiB unless
// given) is ended there and marked, so that a view holding gigabytes does
// not take the machine down. Needs a display; time it alone on two cores:
//
//   taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_answer_memory [KiB=10240] [shape] [stop MiB]
//
// on one line: KiB is the largest size (sizes grow tenfold from 1 MiB, or
// the size alone when it is under 1 MiB), shape runs that shape alone.
// cmark-gfm alone takes about the helper's budget (see MarkdownProcess) for
// 10 MB here, so the helper is given four times as long, as a faster
// machine would parse them in time, unless QUILLET_MARKDOWN_BUDGET_MS is
// set: what the view keeps of an answer of hundreds of thousands of blocks
// is measured, not its plain fallback. Also printed: the bytes of growth
// for each block kept.

#include "BenchEngine.h"
#include "agent/MarkdownProcess.h"
#include "TranscriptWindow.h"
#include "support/PeakMemory.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/init.h>

#include <unistd.h>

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

double ownMemoryMb(const char* field)
{
    return double(test::statusMemoryKb(getpid(), field)) / 1024.0;
}

// A log printed as a list: one short item a line.
std::string listItems(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t) { return std::string("- a\n"); });
}

std::string shortParagraphs(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) { return "Line " + std::to_string(i) + ".\n\n"; });
}

// Quotes nested a few levels, a short line each.
std::string nestedQuotes(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) { return std::string(i % 8 + 1, '>') + " quoted\n\n"; });
}

// One quote nested as deep as the text is long.
std::string deepQuotes(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t) { return std::string("> "); }) + "innermost";
}

// A file printed into the answer: one code block.
std::string codeBlock(std::size_t bytes)
{
    return "```\n" + repeated(bytes, [](std::size_t i) { return "let x" + std::to_string(i) + " = f(y);\n"; })
        + "```\n";
}

// A table whose parse overruns (cmark-gfm takes the square of its length):
// the answer is shown as plain text, thousands of pieces.
std::string overrunningTable(std::size_t bytes)
{
    std::string text = "a|b\n-|-\n";
    text.append(bytes > text.size() ? bytes - text.size() : 0, '|');
    return text;
}

// The shapes below parse within the helper's budget at every size: blocks
// of a few dozen bytes, hundreds of thousands of them, each kept by the view.

// A build log printed as a list, an entry a line.
std::string logList(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) { return "- entry " + std::to_string(i) + " of the build log: ok\n"; });
}

// Quoted lines, each a quote of its own.
std::string logQuotes(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) { return "> quoted line " + std::to_string(i) + " of the log\n\n"; });
}

std::string headings(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) { return "## Section " + std::to_string(i) + " of the answer\n"; });
}

// List items naming the review's changed files, each a code link.
std::string fileReferences(std::size_t bytes)
{
    return repeated(bytes, [](std::size_t i) {
        return "- see src/app.txt:" + std::to_string(i % 90 + 1) + " and `lib/util.ts`\n";
    });
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
};

struct Cost {
    double drawnGrowthMb = 0;
    double scrolledGrowthMb = 0;
    double drawStallMs = 0;
    double scrollStallMs = 0;
    double drawnMs = 0;
    bool stopped = false;
    // Shown as plain text, its parse having overrun.
    bool plain = false;
    // Blocks with widgets once drawn and scrolled through, of all blocks.
    std::size_t builtBlocks = 0;
    std::size_t blocks = 0;
};

// Gives `text` to a view in a fresh window, runs the main loop until it is
// drawn and settled, then scrolls it through.
Cost measure(const std::string& text, double stopMb)
{
    // The review's changed files, which the code references name.
    TranscriptWindow shown(420, 900, kCodeFiles);
    TranscriptText* view = shown.view;
    int& frames = shown.frames;

    Cost cost;
    test::resetOwnPeakMemory();
    const double before = ownMemoryMb("VmRSS:");
    auto overStop = [&] {
        cost.stopped = cost.stopped || ownMemoryMb("VmHWM:") - before > stopMb;
        return cost.stopped;
    };
    StallProbe probe;
    probe.start();
    const auto started = Clock::now();
    view->setText(text);
    shown.waitUntilDrawn(true, overStop);
    cost.drawnMs = ms(Clock::now() - started);
    probe.stop();
    cost.drawStallMs = ms(probe.longest);
    cost.drawnGrowthMb = ownMemoryMb("VmHWM:") - before;

    if (!cost.stopped) {
        // Through the answer and back, a step every two frames: a reader
        // dragging the scroll bar.
        auto adjustment = shown.scroller.get_vadjustment();
        constexpr int kSteps = 40;
        probe.start();
        for (int step = 0; step <= 2 * kSteps && !overStop(); ++step) {
            const int at = step <= kSteps ? step : 2 * kSteps - step;
            const double range = adjustment->get_upper() - adjustment->get_page_size();
            adjustment->set_value(range * at / kSteps);
            const int until = frames + 2;
            runMainLoopUntil([&] { return frames >= until || overStop(); }, std::chrono::seconds(60));
        }
        probe.stop();
        cost.scrollStallMs = ms(probe.longest);
    }
    cost.scrolledGrowthMb = ownMemoryMb("VmHWM:") - before;
    cost.plain = view->plain();
    cost.blocks = view->blockCount();
    for (std::size_t i = 0; i < cost.blocks; ++i) {
        cost.builtBlocks += view->blockWidget(i) != nullptr ? 1 : 0;
    }
    return cost;
}

const Shape kShapes[] = {{"list items", listItems},
                         {"short paragraphs", shortParagraphs},
                         {"nested quotes", nestedQuotes},
                         {"deep quotes", deepQuotes},
                         {"code block", codeBlock},
                         {"plain fallback", overrunningTable},
                         {"log list", logList},
                         {"log paragraphs", plainParagraphs},
                         {"log quotes", logQuotes},
                         {"headings", headings},
                         {"file references", fileReferences},
                         {"nested emphasis", nestedEmphasis},
                         {"code references", codeReferences}};
constexpr std::size_t kFloorShape = 1;

// Measures one shape and size in this process, after the fonts, styles and
// first layouts were loaded by texts of every shape (not the cost of the
// one measured), and prints its figures on one line.
int measureOne(std::size_t shape, std::size_t bytes, double stopMb)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    for (const auto& warm : kShapes) {
        measure(warm.make(4 * 1024), stopMb);
    }
    const Cost cost = measure(kShapes[shape].make(bytes), stopMb);
    std::printf("%f %f %f %f %f %d %d %zu %zu\n", cost.drawnGrowthMb, cost.scrolledGrowthMb, cost.drawStallMs,
                cost.scrollStallMs, cost.drawnMs, cost.stopped ? 1 : 0, cost.plain ? 1 : 0, cost.builtBlocks,
                cost.blocks);
    return 0;
}

// Each shape and size in a process of its own: memory freed by one stays
// with the process and would hide the growth of the next.
Cost measureApart(std::size_t shape, std::size_t bytes, double stopMb)
{
    const std::vector<std::string> args
        = {"/proc/self/exe", "--one", std::to_string(shape), std::to_string(bytes), std::to_string(stopMb)};
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    Cost cost;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr)
        || out == nullptr) {
        cost.stopped = true;
        return cost;
    }
    int stopped = 1;
    int plain = 0;
    if (std::sscanf(out, "%lf %lf %lf %lf %lf %d %d %zu %zu", &cost.drawnGrowthMb, &cost.scrolledGrowthMb,
                    &cost.drawStallMs, &cost.scrollStallMs, &cost.drawnMs, &stopped, &plain, &cost.builtBlocks,
                    &cost.blocks)
        != 9) {
        stopped = 1;
    }
    cost.stopped = stopped != 0;
    cost.plain = plain != 0;
    g_free(out);
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--one") {
        return measureOne(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10),
                          std::strtod(argv[4], nullptr));
    }
    const std::size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10240) * 1024;
    const std::string only = argc > 2 ? argv[2] : "";
    const double stopMb = argc > 3 ? std::strtod(argv[3], nullptr) : 2048;
    g_setenv("QUILLET_MARKDOWN_BUDGET_MS", std::to_string(4 * MarkdownProcess::kBudget.count()).c_str(), FALSE);
    std::printf("the helper's budget: %s ms\n", g_getenv("QUILLET_MARKDOWN_BUDGET_MS"));
    constexpr double kGrowthLimitMb = 300;
    constexpr double kStallLimitMs = 100;

    const Cost floor = measureApart(kFloorShape, 64 * 1024, stopMb);
    std::printf("floor: 64 KiB of short paragraphs: peak growth %.1f MB, longest stall %.1f ms drawing, %.1f ms "
                "scrolling, drawn after %.1f ms\n\n",
                floor.scrolledGrowthMb, floor.drawStallMs, floor.scrollStallMs, floor.drawnMs);
    std::printf("%-16s %6s %10s %10s %8s %8s %9s %9s %8s %10s %15s\n", "shape", "KiB", "drawn MB", "scroll MB", "mem x",
                "B/block", "stall ms", "scroll ms", "stall x", "drawn ms", "built/blocks");
    std::vector<std::size_t> sizes;
    for (std::size_t size = std::min<std::size_t>(largest, 1024 * 1024); size <= largest; size *= 10) {
        sizes.push_back(size);
    }
    double worstGrowth = 0, worstStall = 0;
    int over = 0;
    for (std::size_t shape = 0; shape < std::size(kShapes); ++shape) {
        const char* name = kShapes[shape].name;
        if (!only.empty() && only != name) {
            continue;
        }
        for (const std::size_t size : sizes) {
            const Cost cost = measureApart(shape, size, stopMb);
            const double stall = std::max(cost.drawStallMs, cost.scrollStallMs);
            const bool failed = cost.stopped || cost.scrolledGrowthMb > kGrowthLimitMb || stall > kStallLimitMs;
            over += failed ? 1 : 0;
            worstGrowth = std::max(worstGrowth, cost.scrolledGrowthMb);
            worstStall = std::max(worstStall, stall);
            const std::string built = std::to_string(cost.builtBlocks) + "/" + std::to_string(cost.blocks);
            // Shown plain, the text is one block: its growth is the text's.
            const double perBlock = cost.blocks > 1 ? cost.scrolledGrowthMb * 1024 * 1024 / double(cost.blocks) : 0.0;
            std::printf("%-16s %6zu %10.1f %10.1f %7.1fx %8.0f %9.1f %9.1f %7.1fx %10.1f %15s%s%s%s\n", name,
                        size / 1024, cost.drawnGrowthMb, cost.scrolledGrowthMb,
                        cost.scrolledGrowthMb / std::max(floor.scrolledGrowthMb, 1.0), perBlock, cost.drawStallMs,
                        cost.scrollStallMs, stall / std::max(floor.drawStallMs, 1.0), cost.drawnMs, built.c_str(),
                        cost.plain ? "  shown plain" : "", cost.stopped ? "  stopped past the limit" : "",
                        failed ? "  over a bound" : "");
            std::fflush(stdout);
        }
    }
    std::printf("\nsummary: worst peak growth %.1f MB, worst stall %.1f ms; %d of the shapes and sizes over "
                "%.0f MB or %.0f ms\n",
                worstGrowth, worstStall, over, kGrowthLimitMb, kStallLimitMs);
    return 0;
}
