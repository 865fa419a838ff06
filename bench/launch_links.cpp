// A launch handing many pull-request links to the running application.
// The application is launched on a small clone (one pull request opened at
// launch, as --repo and --pr do); then a second launch hands it one link,
// the floor, and another a thousand links at once. For each it prints the
// worst gap of the application's main loop from the hand-over until the
// links are drained and the windows they opened have settled (no milestone
// for two seconds), how many review pages were loaded meanwhile, and the
// worst gap over the floor's; then the application's peak memory. It ends
// with status 1 when the thousand links' worst gap passes the floor's by
// more than 100 ms.
// Needs a display; time it alone on two reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session --
//       build/bench/bench_launch_links [links]

#include "OpenLargeFixture.h"
#include "OpenLargeProcess.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::bench;

namespace {

struct HandOver {
    double worstGapMs = 0;
    std::size_t pagesLoaded = 0;
};

// Hands `urls` over in one launch and waits until the application has
// drained them and gone quiet.
HandOver handOver(AppSession& app, const std::vector<std::string>& urls)
{
    const auto& trace = app.trace();
    const std::size_t from = trace.count();
    app.openLinks(urls);
    trace.waitFor("links-drained", from);
    std::size_t seen = trace.count();
    gint64 quietSince = g_get_monotonic_time();
    while (g_get_monotonic_time() - quietSince < 2 * G_USEC_PER_SEC) {
        g_usleep(20000);
        if (trace.count() != seen) {
            seen = trace.count();
            quietSince = g_get_monotonic_time();
        }
    }
    HandOver result;
    const auto& marks = trace.marks();
    for (std::size_t index = from; index < marks.size(); ++index) {
        result.worstGapMs = std::max(result.worstGapMs, marks[index].stall);
        result.pagesLoaded += marks[index].milestone == "page-ready" ? 1 : 0;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 1000;
    OpenFixture fixture = buildOpenFixture({openCases().front()});
    const auto& tiny = fixture.cases.front();
    AppSession app(fixture);
    app.launch({"--repo", fixture.clone, "--pr", std::to_string(tiny.launchPR)});
    app.trace().waitFor("page-ready", 0);

    auto link = [](std::int64_t number) {
        return "https://github.com/acme/bench/pull/" + std::to_string(number);
    };
    const HandOver floor = handOver(app, {link(tiny.linkPR)});
    std::vector<std::string> many;
    for (std::size_t index = 0; index < count; ++index) {
        many.push_back(link(static_cast<std::int64_t>(100 + index)));
    }
    const HandOver flood = handOver(app, many);

    std::printf("%-22s %12s %14s\n", "hand-over", "worst gap ms", "pages loaded");
    std::printf("%-22s %12.1f %14zu\n", "1 link (floor)", floor.worstGapMs, floor.pagesLoaded);
    std::printf("%-22s %12.1f %14zu\n", (std::to_string(count) + " links").c_str(), flood.worstGapMs,
                flood.pagesLoaded);
    std::printf("\napplication peak memory %.1f MB, its web processes' peak %.1f MB\n", app.appPeakMB(),
                app.webPeakMB());
    const double over = flood.worstGapMs - floor.worstGapMs;
    const bool within = over <= 100;
    std::printf("worst gap over the floor %.1f ms: %s\n", over,
                within ? "within the bound (100 ms)" : "OVER THE BOUND");
    app.quit();
    run({"rm", "-rf", fixture.root}, "/");
    return within ? 0 : 1;
}
