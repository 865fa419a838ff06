// Many review threads in a review window: the real engine serves a pull
// request (the fixture hosting backend) whose threads are loaded again while
// its review window shows the Threads tab and the diff page. Prints, for a
// few threads (the floor) and for N threads (default 10,000, spread over
// the changed file's lines), the worst gap of the main loop from the reload
// until the threads are in, their cards are on the page and the window has
// drawn ten frames; then a thread expanded and the filter changed, each
// until the window has drawn; then the page loaded again, from the reload
// until two seconds after the page is ready again (it is sent the snapshot
// with every card meanwhile); the gap over the floor's; the time the load
// took; and the application's peak memory. Ends with status 1 when a gap passes its
// floor's by more than 100 ms.
//
// Given a shape ("prose", "log" or "blob"), the first thread's comment is
// 10 MiB of that shape, as an agent dumping a log into a comment would
// make it; the floor's threads are the same few without it.
//
// Needs a display; time it alone on two reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session --
//       build/bench/bench_many_threads [threads] [shape]

#include "BenchWindow.h"
#include "InspectorBodies.h"
#include "ProcFigures.h"
#include "TranscriptWindow.h"

#include "window/ReviewWebView.h"
#include "window/ReviewWindow.h"

#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

using namespace quillet;
using namespace quillet::bench;

namespace {

constexpr std::size_t kBigBody = 10 * 1024 * 1024;

// The body a shape names, or nothing when the name is not a shape.
std::optional<std::string> bigBody(std::string_view shape)
{
    if (shape == "prose") {
        return prose(kBigBody);
    }
    if (shape == "log") {
        return logLines(kBigBody);
    }
    if (shape == "blob") {
        return longWord(kBigBody);
    }
    return std::nullopt;
}

nlohmann::json threadsOf(int count, const std::string& firstBody = {})
{
    nlohmann::json threads = nlohmann::json::array();
    for (int index = 0; index < count; ++index) {
        const std::string body
            = index == 0 && !firstBody.empty() ? firstBody : "Comment " + std::to_string(index) + ": why this line?";
        threads.push_back(InspectorBodies::thread("t" + std::to_string(index), 1 + index % 3, body));
    }
    return threads;
}

struct Gaps {
    double load = 0;
    double expand = 0;
    double filter = 0;
    double page = 0;
    // How long the load took, until drawn.
    double loadTook = 0;
};

double gapMs(Gtk::Window& window, const std::function<void()>& step, double* took = nullptr)
{
    StallProbe probe;
    const auto started = Clock::now();
    probe.start();
    step();
    waitForFrames(window, 10);
    probe.stop();
    if (took) {
        *took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    return std::chrono::duration<double, std::milli>(probe.longest).count();
}

// The page loaded again: it asks for the whole state once it is ready,
// the snapshot with every card, which a worker may still be encoding when
// ten frames have been drawn: the window is watched two seconds more.
void reloadPage(ReviewWindow& window)
{
    webkit_web_view_reload(window.webView().webView());
    runMainLoopUntil([&] { return !window.webView().pageReady(); }, std::chrono::seconds(60));
    runMainLoopUntil([&] { return window.webView().pageReady(); }, std::chrono::seconds(60));
    const auto until = Clock::now() + std::chrono::seconds(2);
    runMainLoopUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(3));
}

Gaps measure(InspectorBodies& bodies, ReviewWindow& window, int count, const std::string& firstBody = {})
{
    auto details = bodies.review()->details();
    details->setFilter(ReviewDataModel::ThreadFilter::all);
    Gaps gaps;
    // The fixture is written first: the gap is the application's, from the
    // reload on.
    bodies.hostThreads(threadsOf(count, firstBody));
    gaps.load = gapMs(
        window, [&] { bodies.reloadThreads(); }, &gaps.loadTook);
    gaps.expand = gapMs(window, [&] { details->setExpanded("t" + std::to_string(count / 2), true); });
    gaps.filter = gapMs(window, [&] { details->setFilter(ReviewDataModel::ThreadFilter::unresolved); });
    gaps.page = gapMs(window, [&] { reloadPage(window); });
    return gaps;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::stoi(argv[1]) : 10000;
    const std::optional<std::string> firstBody = argc > 2 ? bigBody(argv[2]) : std::string();
    if (!firstBody) {
        std::fprintf(stderr, "unknown shape %s: give prose, log or blob\n", argv[2]);
        return 2;
    }
    startWindows();
    auto bodies = InspectorBodies::start();
    if (!bodies) {
        return 1;
    }
    bodies->review()->details()->setTab(ReviewDataModel::Tab::threads);
    auto window = std::make_unique<ReviewWindow>(bodies->review(), buildPath("share/quillet"));
    window->set_default_size(1400, 900);
    window->present();
    runMainLoopUntil([&] { return bodies->review()->rendererReady(); }, std::chrono::seconds(60));
    waitForFrames(*window, 10);

    const Gaps floor = measure(*bodies, *window, 10);
    const Gaps many = measure(*bodies, *window, count, *firstBody);

    std::printf("%-36s %10s %10s %10s %10s\n", "worst main-loop gap, ms", "load", "expand", "filter", "page");
    std::printf("%-36s %10.1f %10.1f %10.1f %10.1f\n", "10 threads (floor)", floor.load, floor.expand, floor.filter,
                floor.page);
    std::printf(
        "%-36s %10.1f %10.1f %10.1f %10.1f\n",
        (std::to_string(count) + " threads" + (firstBody->empty() ? "" : ", 10 MiB " + std::string(argv[2]))).c_str(),
        many.load, many.expand, many.filter, many.page);
    std::printf("\nthe load until drawn: %.1f ms, floor %.1f ms\n", many.loadTook, floor.loadTook);
    const double over = std::max(
        {many.load - floor.load, many.expand - floor.expand, many.filter - floor.filter, many.page - floor.page});
    std::printf("\npeak resident memory of the application %.1f MB\n", peakMB(static_cast<int>(getpid())));
    const bool within = over <= 100;
    std::printf("worst gap over its floor %.1f ms: %s\n", over,
                within ? "within the bound (100 ms)" : "OVER THE BOUND");
    window->hide();
    window.reset();
    return within ? 0 : 1;
}
