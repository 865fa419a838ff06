// Hostile Markdown in each place the application shows Markdown: for each
// shape and size, the text is given as a review thread's comment (served by
// the fixture hosting backend through the real engine, the Threads tab then
// opened on it in a fresh inspector), as a local draft (saved through the
// engine, the Drafts tab then opened on it) and as an agent's answer
// (linking the review's changed files, in a fresh window). Prints, for each:
//
//   gap ms      the worst gap of the main loop (between 1 ms ticks, frames
//               included) from the tab opened or the answer given until two
//               seconds after its parse was drawn, or until all of it was
//               drawn if sooner;
//   gap ×       that gap over the floor's: plain paragraphs of 64 KiB
//               given as an answer in the same run;
//   shown ms    the time until the text's first blocks were drawn: its
//               parse's, or its plain text drawn while the parse runs
//               (TranscriptText::kPlainFirstAfter);
//   parsed ms   the time until its parse's blocks were drawn, or its plain
//               text kept when the parse overran (the same as shown ms when
//               no plain text was drawn first); the gap is measured until
//               then as well;
//   peak MiB    the application's peak resident memory meanwhile;
//   helper MiB  the largest peak of any Markdown helper process so far:
//               each helper's own VmHWM, read from /proc just before it is
//               ended and, for the one running, as the row is printed (not
//               RUSAGE_CHILDREN, which charges a helper started with
//               posix_spawn this program's peak at its start);
//   how         "parsed" when the text was parsed, "plain" when its parse
//               overran and it is shown as plain text; "refused" when the
//               engine did not take the draft, with its reason.
//
// The smallest size is 65,536 bytes, the most GitHub keeps of a comment and
// the most create_draft_comment takes of a draft.
//
// The last lines check the bounds: every gap at most 100 ms and every text
// shown within a second. Needs a display; time it alone on two reserved
// cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_hostile_markdown [KiB] [shape] [as]
//
// on one line, where KiB is the largest size (10240 unless given), shape
// runs that one shape alone and as that one place ("comment", "draft" or
// "answer").

#include "BenchEngine.h"
#include "InspectorBodies.h"
#include "ProcFigures.h"
#include "TranscriptWindow.h"
#include "agent/GrowingText.h"
#include "agent/MarkdownProcess.h"
#include "agent/TranscriptText.h"
#include "core/MainLoop.h"

#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::bench;

namespace {

// A two-column table followed by a row of nothing but cell separators.
std::string pipeTable(std::size_t bytes)
{
    return "a|b\n-|-\n" + std::string(bytes > 8 ? bytes - 8 : 0, '|');
}

// A header of many columns and its delimiter row.
std::string wideRow(std::size_t bytes)
{
    const std::size_t columns = bytes / 4;
    return repeated(2 * columns, "|a") + "|\n" + repeated(2 * columns, "|-") + "|\n";
}

std::string images(std::size_t bytes)
{
    return repeated(bytes, "![[]()");
}

// A file printed into the text: one code fence.
std::string codeFence(std::size_t bytes)
{
    return "```\n" + repeated(bytes, [](std::size_t i) { return "let x" + std::to_string(i) + " = f(y);\n"; })
        + "```\n";
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
};

enum class Surface { comment, draft, answer };

const char* surfaceName(Surface surface)
{
    switch (surface) {
    case Surface::comment:
        return "comment";
    case Surface::draft:
        return "draft";
    case Surface::answer:
        return "answer";
    }
    return "";
}

struct Cost {
    double gapMs = 0;
    double shownMs = 0;
    double parsedMs = 0;
    double peakMiB = 0;
    bool plain = false;
    // Why the engine did not take the text, when it did not.
    std::optional<std::string> refused;
};

// Whether every Markdown view of `views` has drawn its text (`parsed`: its
// parse's blocks, not only its plain text drawn while it is parsed).
bool allShown(const std::vector<TranscriptText*>& views, bool parsed)
{
    return !views.empty() && std::all_of(views.begin(), views.end(), [parsed](const TranscriptText* view) {
        return (!parsed || !view->parsing()) && view->blockCount() > 0;
    });
}

// Gives `text` to the review as `surface` (a comment or a draft), then opens
// its tab in a fresh inspector and runs the main loop until the body is
// shown and a while after.
Cost measureInInspector(InspectorBodies& bodies, const std::string& text, Surface surface)
{
    using Tab = InspectorBodies::Tab;
    const Tab tab = surface == Surface::comment ? Tab::threads : Tab::drafts;
    Cost cost;
    if (surface == Surface::comment) {
        bodies.serveThread(text);
    } else if ((cost.refused = bodies.saveDraft(text))) {
        return cost;
    }
    bodies.openWindow();
    int frames = 0;
    const guint tick = bodies.window().add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        ++frames;
        return true;
    });
    test::resetOwnPeakMemory();
    StallProbe probe;
    probe.start();
    const auto started = Clock::now();
    bodies.showTab(tab);
    int shownAt = -1;
    int firstAt = -1;
    std::optional<Clock::duration> shown;
    runMainLoopUntil(
        [&] {
            const auto views = bodies.markdownViews(tab);
            if (firstAt < 0 && allShown(views, false)) {
                firstAt = frames;
            }
            if (!shown && firstAt >= 0 && frames >= firstAt + 1) {
                shown = Clock::now() - started;
            }
            if (shownAt < 0 && allShown(views, true)) {
                shownAt = frames;
            }
            return shownAt >= 0 && frames >= shownAt + 1;
        },
        std::chrono::minutes(10));
    const auto parsed = Clock::now() - started;
    const auto settleUntil = Clock::now() + std::chrono::seconds(2);
    runMainLoopUntil(
        [&] {
            const auto views = bodies.markdownViews(tab);
            const bool revealing
                = std::any_of(views.begin(), views.end(), [](const TranscriptText* view) { return view->revealing(); });
            return !revealing || Clock::now() >= settleUntil;
        },
        std::chrono::seconds(10));
    StallProbe::tick(&probe);
    probe.stop();
    cost.gapMs = ms(probe.longest);
    cost.shownMs = ms(shown.value_or(parsed));
    cost.parsedMs = ms(parsed);
    cost.peakMiB = peakMB(getpid());
    for (const TranscriptText* view : bodies.markdownViews(tab)) {
        cost.plain = cost.plain || view->plain();
    }
    bodies.window().remove_tick_callback(tick);
    bodies.closeWindow();
    return cost;
}

// Gives `text` to a Markdown view as `surface` shows it, in a fresh window,
// and runs the main loop until it is shown and a while after.
Cost measure(const std::string& text, Surface surface)
{
    TranscriptWindow window(500, 800, TranscriptWindow::NoView{});
    const int& frames = window.frames;
    // The answer's text is the model's, shared with the view.
    const GrowingText answer(surface == Surface::answer ? text : std::string());
    test::resetOwnPeakMemory();
    StallProbe probe;
    probe.start();
    const auto started = Clock::now();
    TranscriptText* view = nullptr;
    if (surface == Surface::answer) {
        view = Gtk::make_managed<TranscriptText>(kCodeFiles, [](const CodeReference&) {});
        window.show(view);
        view->setText(answer);
    } else {
        // The Threads and Drafts tabs draw a body so: no files, no code links.
        view = static_cast<TranscriptText*>(makeTranscriptText(text, {}, nullptr));
        window.show(view);
    }
    int shownAt = -1;
    int firstAt = -1;
    std::optional<Clock::duration> shown;
    runMainLoopUntil(
        [&] {
            if (firstAt < 0 && view->blockCount() > 0) {
                firstAt = frames;
            }
            if (!shown && firstAt >= 0 && frames >= firstAt + 1) {
                shown = Clock::now() - started;
            }
            if (shownAt < 0 && !view->parsing() && view->blockCount() > 0) {
                shownAt = frames;
            }
            return shownAt >= 0 && frames >= shownAt + 1;
        },
        std::chrono::minutes(10));
    const auto parsed = Clock::now() - started;
    const auto settleUntil = Clock::now() + std::chrono::seconds(2);
    runMainLoopUntil([&] { return !view->revealing() || Clock::now() >= settleUntil; }, std::chrono::seconds(10));
    StallProbe::tick(&probe);
    probe.stop();
    Cost cost{ms(probe.longest), ms(shown.value_or(parsed)), ms(parsed), peakMB(getpid()), false, std::nullopt};
    cost.plain = view->plain();
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10240) * 1024;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string onlyAs = argc > 3 ? argv[3] : "";
    gtk_init();
    Gtk::init_gtkmm_internals();
    const Shape shapes[] = {{"pipe table", pipeTable}, {"wide row", wideRow},
                            {"images", images},        {"nested emphasis", nestedEmphasis},
                            {"long word", longWord},   {"code references", codeReferences},
                            {"prose", prose},          {"log lines", logLines},
                            {"code fence", codeFence}};
    const std::size_t sizes[] = {65536, 1024 * 1024, 10 * 1024 * 1024};
    constexpr double kGapLimitMs = 100;
    constexpr double kShownLimitMs = 1000;

    // Fonts, styles and the first layouts are loaded by whatever draws
    // first: not the cost of a shape.
    for (const auto& shape : shapes) {
        measure(shape.make(4 * 1024), Surface::answer);
    }
    const auto bodies = InspectorBodies::start();
    if (!bodies) {
        return 2;
    }
    const Cost floor = measure(plainParagraphs(64 * 1024), Surface::answer);
    std::printf("floor: 64 KiB of plain paragraphs as an answer, worst gap %.1f ms, shown after %.1f ms\n\n",
                floor.gapMs, floor.shownMs);
    std::printf("%-16s %9s %-8s %8s %6s %9s %9s %9s %10s  %s\n", "shape", "bytes", "as", "gap ms", "gap x", "shown ms",
                "parsed ms", "peak MiB", "helper MiB", "how");

    double worstGap = 0;
    std::string worstGapAt;
    double worstShown = 0;
    std::string worstShownAt;
    int over = 0;
    for (const auto& shape : shapes) {
        if (!only.empty() && only != shape.name) {
            continue;
        }
        for (const std::size_t size : sizes) {
            if (size > largest) {
                continue;
            }
            const std::string text = shape.make(size);
            for (const Surface surface : {Surface::comment, Surface::draft, Surface::answer}) {
                if (!onlyAs.empty() && onlyAs != surfaceName(surface)) {
                    continue;
                }
                const Cost cost
                    = surface == Surface::answer ? measure(text, surface) : measureInInspector(*bodies, text, surface);
                if (cost.refused) {
                    std::printf("%-16s %9zu %-8s %8s %6s %9s %9s %9s %10s  refused: %s\n", shape.name, text.size(),
                                surfaceName(surface), "-", "-", "-", "-", "-", "-", cost.refused->c_str());
                    std::fflush(stdout);
                    continue;
                }
                const std::string at = std::string(shape.name) + " at " + std::to_string(text.size()) + " bytes as "
                    + surfaceName(surface);
                if (cost.gapMs > worstGap) {
                    worstGap = cost.gapMs;
                    worstGapAt = at;
                }
                if (cost.shownMs > worstShown) {
                    worstShown = cost.shownMs;
                    worstShownAt = at;
                }
                const bool failed = cost.gapMs > kGapLimitMs || cost.shownMs > kShownLimitMs;
                over += failed ? 1 : 0;
                std::printf("%-16s %9zu %-8s %8.1f %5.1fx %9.1f %9.1f %9.1f %10.1f  %s%s\n", shape.name, text.size(),
                            surfaceName(surface), cost.gapMs, cost.gapMs / std::max(floor.gapMs, 1.0), cost.shownMs,
                            cost.parsedMs, cost.peakMiB, MarkdownProcess::helperPeakMiB(),
                            cost.plain ? "plain" : "parsed", failed ? "  OVER BOUND" : "");
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nsummary: worst gap %.1f ms (%s); slowest shown %.1f ms (%s); %d over the bounds (gap %.0f ms, "
                "shown %.0f ms)\n",
                worstGap, worstGapAt.c_str(), worstShown, worstShownAt.c_str(), over, kGapLimitMs, kShownLimitMs);
    return over == 0 ? 0 : 1;
}
