// The agent panel's cost while an answer streams.
//
// A live review of a small pull request on the real engine, with the
// fixture agent (build/tests/tools/quillet-acp-fixture) writing as fast as
// it can ("FLOOD n"). Each round streams one answer with no panel (the
// floor: the engine, the review and agent models) and one with the panel
// open in a window and drawing; it prints the chunks per second taken (from
// the prompt to the turn's end), the main loop's time per chunk (the main
// thread's processor time over the stream, divided by its chunks) and the
// longest stall of the main loop in both (with the panel, up to three frames
// after the turn's end), and their ratios; and, of the window's frames while
// the panel follows the stream, the longest layout (tick callbacks,
// measuring, allocating) and the longest drawing, which are GTK's share of a
// stall. Needs a display:
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_agent_panel [chunks=20000] [rounds=5]

#include "AgentPanelWindow.h"
#include "BenchAgent.h"
#include "BenchWindow.h"

#include <gdkmm/frameclock.h>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace quillet;
using namespace quillet::bench;

namespace {

struct Figures {
    double eventsPerSecond = 0;
    double longestStallMs = 0;
    double mainLoopMicrosecondsPerChunk = 0;
};

// The main thread's processor time: the main loop's work, without its
// waits for the engine.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// `settle` runs before the probe stops: the frames that draw the turn's end
// belong to the stream.
Figures flood(AgentModel& agent, int chunks, const std::string& id, const std::function<void()>& settle = {})
{
    StallProbe probe;
    probe.start();
    const double busyBefore = threadSeconds();
    const auto [firstMs, afterFirst] = askAgent(agent, "FLOOD " + std::to_string(chunks), id);
    if (settle) {
        settle();
    }
    const double busy = threadSeconds() - busyBefore;
    probe.stop();
    // From the prompt to the turn's end: a short flood can arrive whole in
    // the turn of the main loop that sees its first chunk, which leaves next
    // to no time after that chunk to divide by.
    const double seconds = firstMs / 1e3 + afterFirst;
    return {chunks / seconds, ms(probe.longest), busy * 1e6 / chunks};
}

// The longest parts of the window's frames: from the frame's start to the
// end of its layout (the widgets' tick callbacks, then measuring and
// allocating), and its drawing. Handlers connected after GTK's run when
// GTK's phase is done.
struct FramePhases {
    GdkFrameClock* clock = nullptr;
    std::vector<gulong> handlers;
    Clock::time_point frameStart, layoutEnd;
    Clock::duration longestLayout{}, longestPaint{};

    void start(Gtk::Widget& widget)
    {
        clock = widget.get_frame_clock()->gobj();
        longestLayout = longestPaint = {};
        frameStart = layoutEnd = Clock::now();
        handlers.push_back(g_signal_connect_swapped(
            clock, "before-paint", G_CALLBACK(+[](FramePhases* self) { self->frameStart = Clock::now(); }), this));
        handlers.push_back(g_signal_connect_swapped(clock, "layout", G_CALLBACK(+[](FramePhases* self) {
                                                        self->layoutEnd = Clock::now();
                                                        self->longestLayout = std::max(
                                                            self->longestLayout, self->layoutEnd - self->frameStart);
                                                    }),
                                                    this));
        handlers.push_back(g_signal_connect_swapped(clock, "paint", G_CALLBACK(+[](FramePhases* self) {
                                                        self->longestPaint = std::max(self->longestPaint,
                                                                                      Clock::now() - self->layoutEnd);
                                                    }),
                                                    this));
    }
    void stop()
    {
        for (const gulong handler : handlers) {
            g_signal_handler_disconnect(clock, handler);
        }
        handlers.clear();
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int chunks = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 1);
    startWindows();
    auto session = startFixtureSession();
    if (!session) {
        return 1;
    }
    auto agent = session->agent;
    auto nextID = [&] {
        return session->nextPromptID();
    };
    askAgent(*agent, "Warm up.", nextID());
    std::vector<double> layouts, paints, rates, stalls, floorRates, floorStalls, openStalls, perChunk, floorPerChunk;
    for (int round = 0; round < rounds; ++round) {
        const Figures bare = flood(*agent, chunks, nextID());
        floorRates.push_back(bare.eventsPerSecond);
        floorStalls.push_back(bare.longestStallMs);
        floorPerChunk.push_back(bare.mainLoopMicrosecondsPerChunk);

        // The panel as the inspector shows it, drawing the whole transcript.
        AgentPanelWindow shown(*session);
        auto& window = shown.window;
        // Opening it on the conversation so far: every earlier answer.
        StallProbe opening;
        opening.start();
        shown.present();
        opening.stop();
        openStalls.push_back(ms(opening.longest));
        FramePhases phases;
        phases.start(*window);
        const Figures streamed = flood(*agent, chunks, nextID(), [&] { waitForFrames(*window, 3); });
        phases.stop();
        layouts.push_back(ms(phases.longestLayout));
        paints.push_back(ms(phases.longestPaint));
        rates.push_back(streamed.eventsPerSecond);
        stalls.push_back(streamed.longestStallMs);
        perChunk.push_back(streamed.mainLoopMicrosecondsPerChunk);
        window.reset();
    }
    session->stop();

    const double rate = median(rates), floorRate = median(floorRates);
    const double stall = median(stalls), floorStall = median(floorStalls);
    const double chunkCost = median(perChunk), floorChunkCost = median(floorPerChunk);
    std::printf("%-40s %12s %12s  %-9s %7s\n", "figure (median of rounds)", "panel open", "no panel", "unit", "ratio");
    std::printf("%-40s %12.0f %12.0f  %-9s %6.2fx\n", "message_chunk events streamed", rate, floorRate, "events/s",
                floorRate / rate);
    std::printf("%-40s %12.2f %12.2f  %-9s %6.2fx\n", "main-loop time per streamed chunk", chunkCost, floorChunkCost,
                "us", chunkCost / floorChunkCost);
    std::printf("%-40s %12.1f %12.1f  %-9s %6.2fx\n", "longest main-loop stall while streaming", stall, floorStall,
                "ms", stall / floorStall);
    std::printf("%-40s %12.1f %12s  %-9s\n", "longest stall opening the panel", median(openStalls), "-", "ms");
    std::printf("%-40s %12.1f %12s  %-9s\n", "longest frame to its layout's end", median(layouts), "-", "ms");
    std::printf("%-40s %12.1f %12s  %-9s\n", "longest frame's drawing", median(paints), "-", "ms");
    std::printf("\nstall per round with the panel open (ms):");
    for (double s : stalls) {
        std::printf(" %.1f", s);
    }
    std::printf("\n%d chunks per flood, %d rounds; floor: the same stream with no panel.\n", chunks, rounds);
    return 0;
}
