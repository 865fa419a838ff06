// The cost of a hostile permission request: an agent asking with thousands
// of options, or under a title of megabytes.
//
// A live review of a small pull request on the real engine, with the
// fixture agent (build/tests/tools/quillet-acp-fixture) asking
// "ASK_PERMISSION_MANY <options> <title bytes>", and the agent panel open in
// a window. For each request it prints the growth of the application's peak
// memory (VmHWM over the resident memory before the request) until the card
// is shown and drawn, the longest stall of the main loop meanwhile and the
// time to the card shown, each also as a ratio against the floor measured in
// the same run: an ordinary request of two options and a short title. The
// request is then answered, and the next one asked. Needs a display:
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_permission_request [options bytes]...
//
// where each pair of arguments is one request (by default 3,000 options
// under a short title, then 200 options under a title of 4 MiB).

#include "AgentPanelWindow.h"
#include "BenchAgent.h"
#include "BenchWindow.h"
#include "ProcFigures.h"

#include "support/PeakMemory.h"

#include <cstdio>
#include <utility>

using namespace quillet;
using namespace quillet::bench;

namespace {

struct Cost {
    double growthMb = 0;
    double stallMs = 0;
    double shownMs = 0;
};

// Asks for a permission of `options` options under a title of `bytes`
// bytes, measures it until its card is drawn, then answers it and waits
// for the turn's end.
Cost ask(AgentModel& agent, AgentPanel& panel, Gtk::Window& window, std::size_t options, std::size_t bytes,
         const std::string& id)
{
    test::resetOwnPeakMemory();
    const double before = residentMB(getpid());
    StallProbe probe;
    probe.start();
    const auto start = Clock::now();
    blockOn(agent.send("ASK_PERMISSION_MANY " + std::to_string(options) + " " + std::to_string(bytes), std::nullopt, id,
                       "send_agent_message"));
    runMainLoopUntil([&] { return !panel.permissionCards().empty(); }, std::chrono::minutes(5));
    waitForFrames(window, 3);
    const auto shown = Clock::now();
    probe.stop();
    const Cost cost{peakMB(getpid()) - before, ms(probe.longest), ms(shown - start)};

    if (!agent.permissions().empty()) {
        const AgentPermission permission = agent.permissions().front();
        blockOn(agent.permissionButtonTapped(permission, permission.options.front().id));
    }
    runMainLoopUntil([&] { return !agent.activePrompt() && panel.permissionCards().empty(); });
    waitForFrames(window, 3);
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::size_t, std::size_t>> requests;
    for (int i = 1; i + 1 < argc; i += 2) {
        requests.emplace_back(std::strtoul(argv[i], nullptr, 10), std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (requests.empty()) {
        requests = {{3000, 64}, {200, 4 * 1024 * 1024}};
    }
    startWindows();
    auto session = startFixtureSession();
    if (!session) {
        return 1;
    }
    auto agent = session->agent;
    AgentPanelWindow shown(*session);
    shown.present();
    auto& window = shown.window;
    AgentPanel* panel = shown.panel;

    auto nextID = [&] {
        return session->nextPromptID();
    };
    // Fonts, styles and the first card's widgets are loaded once, by
    // whatever draws them first.
    ask(*agent, *panel, *window, 2, 64, nextID());
    const Cost floor = ask(*agent, *panel, *window, 2, 64, nextID());
    std::printf("floor: 2 options under a title of 64 bytes: peak growth %.1f MB, longest stall %.1f ms, shown "
                "after %.1f ms\n\n",
                floor.growthMb, floor.stallMs, floor.shownMs);
    std::printf("%8s %10s %12s %9s %9s %8s %9s %8s\n", "options", "title B", "growth MB", "growth x", "stall ms",
                "stall x", "shown ms", "shown x");
    for (const auto& [options, bytes] : requests) {
        const Cost cost = ask(*agent, *panel, *window, options, bytes, nextID());
        std::printf("%8zu %10zu %12.1f %8.1fx %9.1f %7.1fx %9.1f %7.1fx\n", options, bytes, cost.growthMb,
                    cost.growthMb / std::max(floor.growthMb, 1.0), cost.stallMs,
                    cost.stallMs / std::max(floor.stallMs, 1.0), cost.shownMs,
                    cost.shownMs / std::max(floor.shownMs, 1.0));
        std::fflush(stdout);
    }
    std::printf("\ngrowth x, stall x and shown x: against the floor (growth under 1 MB counts as 1 MB, stalls and "
                "times under 1 ms as 1 ms).\n");

    window.reset();
    session->stop();
    return 0;
}
