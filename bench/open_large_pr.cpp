// Opening a large pull request, end to end: the real application with the
// real engine and web view, launched with --repo and --pr and then asked
// again by link while it runs, timed from the request to the review window
// shown, to the file tree filled and to the first code line painted. Beside
// each figure, the floors of the same data measured in the same run:
//   platform                 a bare GTK application's window with one web
//                            view painting a one-line page: at launch from
//                            its process start, by link from the hand-over
//                            to its running instance to a second window's
//                            first frame (floor/platform_floor.cpp);
//   engine start + hello     the engine process started and answering;
//   git diff + JSON encode   the range diffed and encoded once;
//   parse                    the application's parse of the get_diff line;
//   page paint               the page's first code line after the same
//                            snapshot is pushed to it directly.
// The ratio of the first code line to the sum of the floors is the figure
// to bring down; the last line of the output is the worst of them, for a
// script to read. Also printed: the longest main-loop stall of the
// application during the open, the peak memory (VmHWM) of the application
// and of its web process, the application's growth over a two-line pull
// request against the diff's JSON size, its growth from its launch to its
// peak with and without the platform's own (the bare window's growth from
// its launch to the peak at its first painted line), the latter against the
// diff's JSON size too, and for 3,000 files the time from
// "next file" (J) to the next file's first painted line, 50 times, with the
// longest main-loop stall of each, beside the platform's own jump on a
// static page of the same files in a bare web view (floor/platform_floor.cpp)
// measured in the same round, and J's ratio to it.
//
// The application writes its milestones when QUILLET_BENCH_TRACE names a
// file (core/BenchTrace.h). Run it under a virtual display and its own
// session bus (--trace prints every milestone of each run):
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- build/bench/bench_open_large_pr [runs=3] [--trace] [--case tiny|thousand|three-thousand|large-file]

#include "BenchEngine.h"
#include "OpenLargeFixture.h"
#include "OpenLargeProcess.h"

#include "window/WebViewTestSupport.h"
#include "core/EngineProtocol.h"
#include "core/JsonDecode.h"
#include "core/JsonParse.h"
#include "review/ReviewSnapshot.h"
#include "window/PagePush.h"
#include "window/ReviewWebView.h"

#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

using nlohmann::json;
using namespace quillet;
using namespace quillet::bench;

namespace {

double p95(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(std::ceil(double(values.size()) * 0.95)) - 1;
    return values[std::min(values.size() - 1, at)];
}

// MARK: floors

struct Floors {
    double engineStart = 0;
    double gitDiff = 0;
    double parse = 0;
    double page = 0;
    std::size_t diffJsonBytes = 0;
    double sum() const { return engineStart + gitDiff + parse + page; }
};

double engineStartFloor(const OpenFixture& fixture)
{
    const std::string data = makeTempDir();
    fixture.configureEngineData(data);
    const auto start = Clock::now();
    Engine engine(hostEnginePath(), data);
    engine.call(EngineMethod::hello, {{"protocolVersion", engineProtocolVersion}});
    const double took = ms(Clock::now() - start);
    run({"rm", "-rf", data}, "/");
    return took;
}

double gitDiffFloor(const OpenFixture& fixture, const OpenCase& c)
{
    const auto start = Clock::now();
    run({"git", "diff", "-M", fixture.base, c.head}, fixture.clone, true);
    const auto gitDone = Clock::now();
    const std::string patch = run({"git", "diff", "-M", fixture.base, c.head}, fixture.clone);
    const auto encodeStart = Clock::now();
    const std::string encoded = json{{"patch", patch}}.dump();
    return ms(gitDone - start) + ms(Clock::now() - encodeStart) + double(encoded.empty());
}

// The get_diff line as the engine writes it, and the snapshot it makes.
struct DiffLine {
    std::string line;
    ReviewSnapshot snapshot;
};

DiffLine fetchDiffLine(const OpenFixture& fixture, const OpenCase& c)
{
    const std::string data = makeTempDir();
    fixture.configureEngineData(data);
    Engine engine(hostEnginePath(), data);
    engine.call(EngineMethod::hello, {{"protocolVersion", engineProtocolVersion}});
    const std::string repoId = engine.call(EngineMethod::addRepo, {{"path", fixture.clone}})["id"];
    const json detail = engine.call(EngineMethod::openPR, {{"repoId", repoId}, {"prNumber", c.launchPR}});
    DiffLine result;
    result.line = engine.request(EngineMethod::getDiff, {{"scopeKey", detail["scope"]["key"]}}).line;
    result.snapshot.scope = decodeJson<ReviewScope>(detail["scope"]);
    result.snapshot.diff = decodeJson<DiffPayload>(parseJson(result.line)["result"]);
    run({"rm", "-rf", data}, "/");
    return result;
}

// What the application does with the line: parse it, then decode the diff.
double parseFloor(const std::string& line)
{
    const auto start = Clock::now();
    const json message = parseJson(line);
    const DiffPayload payload = decodeJson<DiffPayload>(message.at("result"));
    return ms(Clock::now() - start) + double(payload.files.empty());
}

// The snapshot message as the window first sends it.
json snapshotMessage(const ReviewSnapshot& snapshot)
{
    const ReviewSnapshot ordered = snapshot.inFileTreeOrder();
    PagePush::SnapshotState state;
    state.diffStyle = "split";
    state.theme = "system";
    state.wholeFiles = snapshot.diff.files;
    state.canDraft = true;
    state.commentMode = "full";
    state.canSetViewed = true;
    if (!ordered.diff.files.empty()) {
        state.selectedPath = ordered.diff.files.front().path;
    }
    return PagePush::snapshot(ordered, state);
}

// The page's own figure: from the pushed message to its first code line
// painted, in the application's web view widget on the same bundle.
class PageFloor {
public:
    PageFloor()
    {
        test::ensureGtk();
        m_view = Gtk::make_managed<ReviewWebView>(std::optional<std::string>(buildPath("share/quillet")));
        ReviewWebView::Hooks hooks;
        hooks.messageReceived = [this](const PageMessage& message) {
            m_ready = m_ready || std::holds_alternative<ReadyMessage>(message);
        };
        m_view->setHooks(std::move(hooks));
        m_window = std::make_unique<Gtk::Window>();
        m_window->set_default_size(1280, 820);
        m_window->set_child(*m_view);
        m_window->present();
        if (!test::runUntil([this] { return m_ready; }, 120)) {
            throw std::runtime_error("the diff page did not load");
        }
    }

    double paint(const json& message)
    {
        // Start from an empty page each time.
        json empty = snapshotMessage(ReviewSnapshot{});
        empty["scope"]["key"] = empty["diff"]["scopeKey"] = "empty-" + std::to_string(++m_round);
        callWithText(kEmptyScript, empty.dump());
        const auto result = callWithText(kPaintScript, message.dump());
        return result.is_number() ? result.get<double>() : -1;
    }

private:
    static constexpr const char* kEmptyScript = R"JS(
      window.nativeReview.receive(JSON.parse(json));
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const lines = () => [...document.querySelectorAll('diffs-container')].some((h) => h.shadowRoot?.querySelector('[data-line]'));
      while (lines()) await frame();
      await new Promise((resolve) => setTimeout(resolve, 300));
      return 0;)JS";
    static constexpr const char* kPaintScript = R"JS(
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const shown = () => [...document.querySelectorAll('diffs-container')].some((host) => {
        const line = host.shadowRoot?.querySelector('[data-line]');
        if (line == null) return false;
        const r = line.getBoundingClientRect();
        return r.bottom > 0 && r.top < window.innerHeight;
      });
      const start = performance.now();
      window.nativeReview.receive(JSON.parse(json));
      while (!shown()) await frame();
      return (await frame()) - start;)JS";

    json callWithText(const char* script, const std::string& text)
    {
        struct State {
            bool done = false;
            json value;
        } state;
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "json", g_variant_new_string(text.c_str()));
        webkit_web_view_call_async_javascript_function(
            m_view->webView(), script, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* state = static_cast<State*>(data);
                JSCValue* value
                    = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value != nullptr && jsc_value_is_number(value)) {
                    state->value = jsc_value_to_double(value);
                }
                if (value != nullptr) {
                    g_object_unref(value);
                }
                state->done = true;
            },
            &state);
        test::runUntil([&] { return state.done; }, 600);
        return state.value;
    }

    std::unique_ptr<Gtk::Window> m_window; // made once GTK has started
    ReviewWebView* m_view = nullptr;
    bool m_ready = false;
    int m_round = 0;
};

Floors measureFloors(const OpenFixture& fixture, const OpenCase& c, PageFloor& page, int runs)
{
    std::vector<double> engine, git, parse, paint;
    const DiffLine diff = fetchDiffLine(fixture, c);
    const json message = snapshotMessage(diff.snapshot);
    for (int i = 0; i < runs; ++i) {
        engine.push_back(engineStartFloor(fixture));
        git.push_back(gitDiffFloor(fixture, c));
        parse.push_back(parseFloor(diff.line));
        paint.push_back(page.paint(message));
    }
    return Floors{median(engine), median(git), median(parse), median(paint), diff.line.size()};
}

// MARK: the platform

// What GTK and WebKit alone take to paint a one-line page: from the process
// start at launch, from the second launch that hands a link over otherwise.
struct PlatformFloor {
    double launch = 0;
    double link = 0;
    double launchStall = 0; // the longest main-loop stall meanwhile
    double linkStall = 0;
    double handOver = 0; // from the second launch's start to the running instance's "request"
    double growthMB = 0; // the peak at the first line over the resident memory at launch
};

// The resident memory and the peak of a "memory" line's detail
// ("<step> rss <MB> MB, peak <MB> MB, ..."), of the first such line of `step`.
std::optional<std::pair<double, double>> memoryAt(const TraceFile& trace, const std::string& step)
{
    for (const auto& mark : trace.marks()) {
        double rss = 0;
        double peak = 0;
        if (mark.milestone == "memory" && mark.detail.rfind(step + " ", 0) == 0
            && std::sscanf(mark.detail.c_str() + step.size(), " rss %lf MB, peak %lf MB", &rss, &peak) == 2) {
            return std::make_pair(rss, peak);
        }
    }
    return std::nullopt;
}

PlatformFloor platformFloor(const OpenFixture& fixture)
{
    AppSession floor(fixture, platformFloorPath());
    PlatformFloor result;
    const gint64 launched = g_get_monotonic_time();
    floor.launch({});
    const auto launchLine = floor.trace().waitFor("first-line", 0);
    result.launch = double(launchLine.time - launched) / 1000.0;
    result.launchStall = launchLine.stall;
    const auto atLaunch = memoryAt(floor.trace(), "launch");
    const auto atLine = memoryAt(floor.trace(), "first-line");
    if (atLaunch && atLine) {
        result.growthMB = atLine->second - atLaunch->first;
    }
    const std::size_t before = floor.trace().count();
    const gint64 linked = g_get_monotonic_time();
    floor.openLink("https://github.com/acme/bench/pull/2");
    const auto linkLine = floor.trace().waitFor("first-line", before);
    result.handOver = double(floor.trace().waitFor("request", before).time - linked) / 1000.0;
    result.link = double(linkLine.time - linked) / 1000.0;
    result.linkStall = linkLine.stall;
    return result;
}

// What GTK and WebKit alone take for "next file" on the 3,000-file pull
// request: a bare web view of the size of the application's diff page,
// scrolling a static page of files drawn as the diff page draws them to the
// next file, from the request to its first painted frame
// (floor/platform_floor.cpp).
constexpr int kJumps = 50;
// When the page did not tell its size: the virtual display's.
constexpr const char* kScreenSize = "1600x1200";

struct JumpFloor {
    std::string viewSize; // width x height
    std::vector<double> jumps;
    std::vector<double> stalls; // the longest main-loop stall of each
};

JumpFloor jumpFloor(const OpenFixture& fixture, const std::string& viewSize)
{
    AppSession floor(fixture, platformFloorPath());
    floor.launch({"--jumps", std::to_string(kJumps), viewSize});
    JumpFloor result;
    result.viewSize = viewSize;
    std::size_t from = 0;
    for (int i = 0; i < kJumps; ++i) {
        const auto start = floor.trace().waitFor("jump", from);
        const auto line = floor.trace().waitFor("jump-line", from);
        result.jumps.push_back(double(line.time - start.time) / 1000.0);
        result.stalls.push_back(line.stall);
        const auto& marks = floor.trace().marks();
        while (from < marks.size() && !(marks[from].milestone == "jump-line" && marks[from].time == line.time)) {
            ++from;
        }
        ++from;
    }
    return result;
}

// MARK: the whole path

struct OpenFigures {
    double window = 0;
    double tree = 0;
    double line = 0;
    double stall = 0;
};

struct CaseRun {
    OpenFigures launch;
    OpenFigures link;
    double handOver = 0; // from the second launch's start to the running instance's "request"
    double appPeakMB = 0;
    double appLaunchMB = 0; // resident memory as the application marked its launch
    double webPeakMB = 0;
    std::vector<double> jumps;
    std::vector<double> jumpStalls; // the longest main-loop stall of each J
    std::string viewSize;           // the diff page's, width x height, as it told at its first line
};

OpenFigures figuresSince(const TraceFile& trace, gint64 start, std::size_t from)
{
    OpenFigures figures;
    const auto window = trace.waitFor("window-shown", from);
    const auto tree = trace.waitFor("tree-filled", from);
    const auto line = trace.waitFor("first-line", from);
    figures.window = double(window.time - start) / 1000.0;
    figures.tree = double(tree.time - start) / 1000.0;
    figures.line = double(line.time - start) / 1000.0;
    figures.stall = line.stall;
    return figures;
}

// Every milestone of a run, from the launch on (--trace).
void printTrace(const TraceFile& trace, gint64 launched)
{
    for (const auto& mark : trace.marks()) {
        std::printf("  %8.1f ms  %-14s stall %7.1f ms  %s\n", double(mark.time - launched) / 1000.0,
                    mark.milestone.c_str(), mark.stall, mark.detail.c_str());
    }
}

CaseRun runCase(const OpenFixture& fixture, const OpenCase& c, bool navigate, bool showTrace,
                const std::string& profileFolder, int round)
{
    CaseRun result;
    AppSession app(fixture);
    const std::string profileName = c.folder + "-" + std::to_string(round);
    std::optional<Profile> launchProfile;
    launchProfile.emplace(profileFolder, profileName + "-launch");
    const gint64 launched = g_get_monotonic_time();
    app.launch({"--repo", fixture.clone, "--pr", std::to_string(c.launchPR)});
    // Read as soon as the mark is seen: a millisecond or so after it.
    app.trace().waitFor("launch", 0);
    result.appLaunchMB = residentMB(app.pid());
    // Only while tracing: its readings take a little of the cores the
    // timings are measured on.
    std::optional<ResidentWatch> resident;
    if (showTrace) {
        resident.emplace(app.pid());
    }
    result.launch = figuresSince(app.trace(), launched, 0);
    launchProfile.reset();
    result.appPeakMB = app.appPeakMB();
    result.webPeakMB = app.webPeakMB();
    const ResidentWatch::Sample launchPeak = resident ? resident->peak() : ResidentWatch::Sample{};
    resident.reset();
    const auto launchCpu = app.cpu();
    std::map<int, std::map<std::string, ThreadsCpu>> launchThreads;
    if (showTrace) {
        for (const int pid : descendantsNamed(app.pid(), "WebKitWebProces")) {
            launchThreads[pid] = threadCpuByName(pid);
        }
    }

    const std::size_t before = app.trace().count();
    std::optional<Profile> linkProfile;
    linkProfile.emplace(profileFolder, profileName + "-link");
    const gint64 linked = g_get_monotonic_time();
    app.openLink("https://github.com/acme/bench/pull/" + std::to_string(c.linkPR));
    result.handOver = double(app.trace().waitFor("request", before).time - linked) / 1000.0;
    result.link = figuresSince(app.trace(), linked, before);
    linkProfile.reset();
    const auto linkCpu = app.cpu();
    std::map<int, std::map<std::string, ThreadsCpu>> linkThreads;
    if (showTrace) {
        for (const int pid : descendantsNamed(app.pid(), "WebKitWebProces")) {
            linkThreads[pid] = threadCpuByName(pid);
        }
    }

    if (navigate) {
        for (int i = 0; i < 50; ++i) {
            const std::size_t from = app.trace().count();
            const gint64 start = g_get_monotonic_time();
            app.activateInNewestWindow("next-file");
            const auto shown = app.trace().waitFor("file-line", from);
            result.jumps.push_back(double(shown.time - start) / 1000.0);
            // The application starts its stall figure afresh at each J.
            result.jumpStalls.push_back(shown.stall);
        }
    }
    // The page's milestones come after the first line's: read once the
    // application has gone on to the link and the jumps.
    for (const auto& mark : app.trace().marks()) {
        constexpr std::string_view prefix = "page:viewport-";
        if (mark.milestone.rfind(prefix, 0) == 0) {
            result.viewSize = mark.milestone.substr(prefix.size());
        }
    }
    if (showTrace) {
        printTrace(app.trace(), launched);
        // The peak of the application's own memory while it opened at launch,
        // after the latest milestone reached by then.
        const TraceFile::Mark* before = nullptr;
        for (const auto& mark : app.trace().marks()) {
            if (mark.milestone != "memory" && mark.time <= launchPeak.time
                && (before == nullptr || mark.time > before->time)) {
                before = &mark;
            }
        }
        std::printf("  resident memory at launch peaked at %.1f MB, %.1f ms after the launch, %.1f ms after %s %s\n",
                    launchPeak.mb, double(launchPeak.time - launched) / 1000.0,
                    double(launchPeak.time - (before != nullptr ? before->time : launched)) / 1000.0,
                    before != nullptr ? before->milestone.c_str() : "the launch",
                    before != nullptr ? before->detail.c_str() : "");
        std::printf("  CPU time to the first line at launch: %s\n", cpuSpent({}, launchCpu).c_str());
        std::printf("  CPU time to the first line by link: %s\n", cpuSpent(launchCpu, linkCpu).c_str());
        // Which of each web process's threads took it: its page, its
        // highlighter workers, the script engine's compilers.
        for (const auto& [pid, threads] : launchThreads) {
            std::printf("  web process %d's threads to the first line at launch: %s\n", pid,
                        threadCpuSpent({}, threads).c_str());
        }
        for (const auto& [pid, threads] : linkThreads) {
            const auto was = launchThreads.find(pid);
            std::printf(
                "  web process %d's threads to the first line by link: %s\n", pid,
                threadCpuSpent(was != launchThreads.end() ? was->second : std::map<std::string, ThreadsCpu>{}, threads)
                    .c_str());
        }
        std::printf("  the second launch handed the link over after %.0f ms; the application is process %d",
                    result.handOver, app.pid());
        for (const int pid : descendantsNamed(app.pid(), "WebKitWebProces")) {
            std::printf(", a web process %d", pid);
        }
        std::printf("\n");
    }
    app.quit();
    return result;
}

// MARK: output

// Prints the tables; answers the worst ratio of a first code line to its floors.
double printTable(const std::vector<OpenCase>& cases, const std::vector<Floors>& floors, const PlatformFloor& platform,
                  const std::vector<std::vector<CaseRun>>& runs, const std::vector<JumpFloor>& jumpFloors)
{
    std::printf("\nplatform floor (bare GTK window, one web view, one-line page): %.0f ms at launch, %.0f ms by link; "
                "its longest main-loop stall %.0f ms at launch, %.0f ms by link; its growth from its launch to the "
                "peak at its first painted line %.1f MB\n",
                platform.launch, platform.link, platform.launchStall, platform.linkStall, platform.growthMB);
    std::vector<double> handOvers;
    for (const auto& caseRuns : runs) {
        for (const auto& r : caseRuns) {
            handOvers.push_back(r.handOver);
        }
    }
    std::printf("a second launch hands its link to the running instance after %.0f ms (median of every open by link); "
                "the platform floor's after %.0f ms\n",
                median(handOvers), platform.handOver);
    std::printf("\n| pull request | open | diff JSON | window shown | file tree | first code line | platform | "
                "engine start + hello | git diff + encode | parse | page paint | sum of floors | "
                "first line / floors | longest stall | app VmHWM | web VmHWM | app growth / JSON | app growth from "
                "launch | beyond the platform's | beyond the platform's / JSON |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    double worst = 0;
    double tinyPeak = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& f = floors[i];
        auto pick = [&](auto field) {
            std::vector<double> values;
            for (const auto& r : runs[i]) {
                values.push_back(field(r));
            }
            return median(values);
        };
        const double appPeak = pick([](const CaseRun& r) { return r.appPeakMB; });
        const double appGrowth = pick([](const CaseRun& r) { return r.appPeakMB - r.appLaunchMB; });
        const double webPeak = pick([](const CaseRun& r) { return r.webPeakMB; });
        if (i == 0) {
            tinyPeak = appPeak;
        }
        const double jsonMB = double(f.diffJsonBytes) / 1e6;
        for (const bool link : {false, true}) {
            auto figure = [&](double OpenFigures::*member) {
                return pick([&](const CaseRun& r) { return (link ? r.link : r.launch).*member; });
            };
            // The engine is already running for an open by link.
            const double platformPart = link ? platform.link : platform.launch;
            const double sum = platformPart + (link ? f.sum() - f.engineStart : f.sum());
            const double ratio = figure(&OpenFigures::line) / sum;
            worst = std::max(worst, ratio);
            // The peaks are the application's whole run, so they stand on the
            // row of the open at launch.
            char growth[64] = "";
            char beyond[64] = "";
            char beyondRatio[64] = "";
            if (!link) {
                std::snprintf(growth, sizeof growth, "%.0f MB", appGrowth);
                std::snprintf(beyond, sizeof beyond, "%.0f MB", appGrowth - platform.growthMB);
                if (i != 0) {
                    std::snprintf(beyondRatio, sizeof beyondRatio, "%.2fx", (appGrowth - platform.growthMB) / jsonMB);
                }
            }
            std::printf(
                "| %s | %s | %.1f MB | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.0f ms | "
                "%.0f ms | %.0f ms | %.2fx | %.0f ms | %.0f MB | %.0f MB | %s | %s | %s | %s |\n",
                cases[i].label.c_str(), link ? "by link" : "at launch", jsonMB, figure(&OpenFigures::window),
                figure(&OpenFigures::tree), figure(&OpenFigures::line), platformPart, link ? 0.0 : f.engineStart,
                f.gitDiff, f.parse, f.page, sum, ratio, figure(&OpenFigures::stall), appPeak, webPeak,
                i == 0 || link ? "" : (std::to_string((appPeak - tinyPeak) / jsonMB).substr(0, 4) + "x").c_str(),
                growth, beyond, beyondRatio);
        }
    }
    // What each size adds over the two-line pull request, whose open is the
    // application's own cost (process, window, web view and page start)
    // that none of the floors holds.
    std::printf("\n| pull request | open | first line beyond the 2-line PR | floors beyond the 2-line PR | ratio |\n");
    std::printf("|---|---|---|---|---|\n");
    for (std::size_t i = 1; i < cases.size(); ++i) {
        for (const bool link : {false, true}) {
            auto line = [&](std::size_t at) {
                std::vector<double> values;
                for (const auto& r : runs[at]) {
                    values.push_back((link ? r.link : r.launch).line);
                }
                return median(values);
            };
            auto sum = [&](std::size_t at) {
                return link ? floors[at].sum() - floors[at].engineStart : floors[at].sum();
            };
            const double added = line(i) - line(0);
            const double addedFloors = sum(i) - sum(0);
            std::printf("| %s | %s | %.0f ms | %.0f ms | %.2fx |\n", cases[i].label.c_str(),
                        link ? "by link" : "at launch", added, addedFloors,
                        addedFloors > 0 ? added / addedFloors : 0.0);
        }
    }
    // Next file (J), each round beside the platform's jump measured in it.
    bool jumpsShown = false;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t r = 0; r < runs[i].size(); ++r) {
            const auto& run = runs[i][r];
            if (run.jumps.empty()) {
                continue;
            }
            if (!jumpsShown) {
                std::printf("\n| pull request | round | next file (J) x %d, median | p95 | web view | platform jump "
                            "floor, median | p95 | J / floor, median | p95 | longest stall, median | p95 | floor's "
                            "longest stall, median | p95 |\n",
                            kJumps);
                std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
                jumpsShown = true;
            }
            const JumpFloor floor = r < jumpFloors.size() ? jumpFloors[r] : JumpFloor{};
            const double floorMedian = median(floor.jumps);
            const double floorP95 = p95(floor.jumps);
            std::printf("| %s | %zu | %.0f ms | %.0f ms | %s | %.0f ms | %.0f ms | %.2fx | %.2fx | %.0f ms | %.0f ms | "
                        "%.0f ms | %.0f ms |\n",
                        cases[i].label.c_str(), r + 1, median(run.jumps), p95(run.jumps), floor.viewSize.c_str(),
                        floorMedian, floorP95, floorMedian > 0 ? median(run.jumps) / floorMedian : 0.0,
                        floorP95 > 0 ? p95(run.jumps) / floorP95 : 0.0, median(run.jumpStalls), p95(run.jumpStalls),
                        median(floor.stalls), p95(floor.stalls));
        }
    }
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    bool showTrace = false;
    std::string only;          // one case's folder name; the memory floor case always runs
    std::string profileFolder; // where each open's system-wide perf profile goes (--profile)
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--trace") {
            showTrace = true;
        } else if (std::string(argv[i]) == "--case" && i + 1 < argc) {
            only = argv[++i];
        } else if (std::string(argv[i]) == "--profile" && i + 1 < argc) {
            profileFolder = argv[++i];
        } else {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    try {
        std::printf("Building the fixture clone...\n");
        std::fflush(stdout);
        OpenFixture fixture = buildOpenFixture();
        if (!only.empty()) {
            std::erase_if(fixture.cases, [&](const OpenCase& c) { return c.launchPR != 1 && c.folder != only; });
        }
        std::vector<Floors> floors;
        {
            PageFloor page;
            for (const auto& c : fixture.cases) {
                std::printf("Floors of %s...\n", c.label.c_str());
                std::fflush(stdout);
                floors.push_back(measureFloors(fixture, c, page, runs));
            }
        }
        test::drainMainLoop();
        std::vector<std::vector<CaseRun>> results(fixture.cases.size());
        // The platform's floor is taken in each round, beside the runs it
        // is set against, under the same load.
        std::vector<double> platformLaunch, platformLink, platformLaunchStall, platformLinkStall, platformHandOver,
            platformGrowth;
        std::vector<double> loads{loadAverage()};
        std::vector<JumpFloor> jumpFloors;
        std::string viewSize;
        for (int r = 0; r < runs; ++r) {
            std::printf("Run %d of %d: the platform floor...\n", r + 1, runs);
            std::fflush(stdout);
            const PlatformFloor platform = platformFloor(fixture);
            platformLaunch.push_back(platform.launch);
            platformLink.push_back(platform.link);
            platformLaunchStall.push_back(platform.launchStall);
            platformLinkStall.push_back(platform.linkStall);
            platformHandOver.push_back(platform.handOver);
            platformGrowth.push_back(platform.growthMB);
            for (std::size_t i = 0; i < fixture.cases.size(); ++i) {
                const auto& c = fixture.cases[i];
                std::printf("Run %d of %d: %s...\n", r + 1, runs, c.label.c_str());
                std::fflush(stdout);
                results[i].push_back(runCase(fixture, c, c.files == 3000, showTrace, profileFolder, r + 1));
                // Right after the jumps it is set against, at the page's size.
                if (c.files == 3000) {
                    // A page that did not tell its size has the one an
                    // earlier round's page told.
                    if (!results[i].back().viewSize.empty()) {
                        viewSize = results[i].back().viewSize;
                    }
                    const std::string& size = viewSize;
                    std::printf("Run %d of %d: the platform's jump floor...\n", r + 1, runs);
                    std::fflush(stdout);
                    jumpFloors.push_back(jumpFloor(fixture, size.empty() ? kScreenSize : size));
                }
            }
            loads.push_back(loadAverage());
        }
        const double worst
            = printTable(fixture.cases, floors,
                         PlatformFloor{median(platformLaunch), median(platformLink), median(platformLaunchStall),
                                       median(platformLinkStall), median(platformHandOver), median(platformGrowth)},
                         results, jumpFloors);
        std::string loadText;
        for (const double load : loads) {
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", load);
            loadText += (loadText.empty() ? "" : ", ") + std::string(text);
        }
        std::printf("\nmedians of %d runs; load average (1 minute) %s before the runs and after each, on %ld "
                    "processors\n",
                    runs, loadText.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("worst first line / floors: %.2fx\n", worst);
        run({"rm", "-rf", fixture.root}, "/");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
