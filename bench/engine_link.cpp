// Speed of the engine link against its floor.
//
// Drives the scripted fake engine (build/tests/tools/quillet-fake-engine, or
// $QUILLET_FAKE_ENGINE) through EngineClient and, for each figure,
// measures the same bytes over a plain pipe to the same fake engine, read
// with blocking calls and parsed once with the same JSON parser: the cost of
// the link is the ratio between the two. Also reports the longest stall of
// the main loop while a large response streams in.
//
//   bench_engine_link [--requests N] [--big-mib N]

#include "BenchEngine.h"

#include "core/Task.h"
#include "engine/EngineClient.h"
#include "engine/EngineLimits.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quillet;
using nlohmann::json;
using namespace quillet::bench;

namespace {

std::string fakeEngine()
{
    if (const char* path = g_getenv("QUILLET_FAKE_ENGINE")) {
        return path;
    }
    return buildPath("tests/tools/quillet-fake-engine");
}

std::string makeDataDir(const json& scenario)
{
    gchar* dir = g_dir_make_tmp("quillet-bench-XXXXXX", nullptr);
    std::string path = dir;
    g_free(dir);
    std::ofstream(path + "/scenario.json") << scenario.dump();
    return path;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// MARK: floor: a plain pipe with blocking reads

// The fake engine over the benchmarks' plain pipe.
class RawEngine : public PipeProcess {
public:
    RawEngine(const std::string& executable, const std::string& dataDir)
        : PipeProcess({executable, "--data-dir", dataDir})
    {
    }
    std::string readLine() { return nextLine(); }
};

std::string requestLine(std::int64_t id, const json& params)
{
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "echo"}, {"params", params}}.dump() + "\n";
}

double rawSequential(const std::string& dataDir, int count)
{
    RawEngine engine(fakeEngine(), dataDir);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        engine.write(requestLine(i + 1, {{"i", i}}));
        const json answer = json::parse(engine.readLine());
        if (answer["result"]["i"] != i) {
            std::exit(1);
        }
    }
    return count / seconds(Clock::now() - start);
}

double rawPipelined(const std::string& dataDir, int count)
{
    RawEngine engine(fakeEngine(), dataDir);
    const auto start = Clock::now();
    std::thread writer([&] {
        std::string all;
        for (int i = 0; i < count; ++i) {
            all += requestLine(i + 1, {{"i", i}});
        }
        engine.write(all);
    });
    for (int i = 0; i < count; ++i) {
        const json answer = json::parse(engine.readLine());
        if (answer["result"]["i"] != i) {
            std::exit(1);
        }
    }
    writer.join();
    return count / seconds(Clock::now() - start);
}

// MARK: the link

Task<void> sequentialCalls(std::shared_ptr<EngineClient> client, int count)
{
    for (int i = 0; i < count; ++i) {
        json params{{"i", i}};
        JSONValue value = co_await client->call("echo", std::move(params), std::chrono::seconds(30));
        if (value["i"].numberValue() != i) {
            throw Error("wrong answer");
        }
    }
}

Task<void> pipelinedCalls(std::shared_ptr<EngineClient> client, int count)
{
    std::vector<Task<JSONValue>> calls;
    calls.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        calls.push_back(client->call("echo", json{{"i", i}}, std::chrono::seconds(60)));
    }
    std::vector<JSONValue> values = co_await whenAll(std::move(calls));
    for (int i = 0; i < count; ++i) {
        if (values[static_cast<std::size_t>(i)]["i"].numberValue() != i) {
            throw Error("wrong answer");
        }
    }
}

// The fake engine keeps its big answer after the first one and writes it at
// once, so the time from sending the request to the decoded result is the
// time from the first byte on, plus one small write on both sides.
// The answer is kept until the probe has stopped: freeing 32 MiB is the
// caller's cost, not the link's.
JSONValue keptAnswer;

Task<std::size_t> bigCall(std::shared_ptr<EngineClient> client)
{
    keptAnswer = co_await client->call("big", json::object(), std::chrono::seconds(120));
    co_return keptAnswer.json().get_ref<const std::string&>().size();
}

void printRow(const char* name, double link, double floor, const char* unit, bool higherIsBetter)
{
    const double ratio = higherIsBetter ? floor / link : link / floor;
    std::printf("%-38s %14.1f %14.1f  %-6s %6.2fx\n", name, link, floor, unit, ratio);
}

} // namespace

int main(int argc, char** argv)
{
    int requests = 10000;
    std::size_t bigMiB = 32;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--requests") == 0) {
            requests = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--big-mib") == 0) {
            bigMiB = static_cast<std::size_t>(std::atoi(argv[i + 1]));
        }
    }
    const std::size_t bigBytes = bigMiB << 20;
    const json echoScenario{{"record", false}};
    const json bigScenario{{"record", false}, {"methods", {{"big", {{"resultBytes", bigBytes}}}}}};
    const std::string echoDir = makeDataDir(echoScenario);
    const std::string bigDir = makeDataDir(bigScenario);

    auto client = EngineClient::create(fakeEngine(), echoDir);
    blockOn(client->connect());

    // Sequential.
    blockOn(sequentialCalls(client, 100)); // warm-up
    auto start = Clock::now();
    blockOn(sequentialCalls(client, requests));
    const double linkSequential = requests / seconds(Clock::now() - start);
    const double floorSequential = rawSequential(echoDir, requests);

    // Pipelined.
    start = Clock::now();
    blockOn(pipelinedCalls(client, requests));
    const double linkPipelined = requests / seconds(Clock::now() - start);
    const double floorPipelined = rawPipelined(echoDir, requests);
    client->stop(false);
    blockOn(client->whenStopped());

    // One big line, and the main loop meanwhile.
    auto bigClient = EngineClient::create(fakeEngine(), bigDir);
    blockOn(bigClient->connect());
    blockOn(bigCall(bigClient)); // warm-up: the fake builds its answer once
    StallProbe probe;
    probe.start();
    start = Clock::now();
    const std::size_t size = blockOn(bigCall(bigClient));
    const double linkBig = seconds(Clock::now() - start) * 1000.0;
    probe.stop();
    keptAnswer = JSONValue();
    bigClient->stop(false);
    blockOn(bigClient->whenStopped());
    if (size + 40 < bigBytes) {
        std::fprintf(stderr, "big answer too short\n");
        return 1;
    }

    // Floor for the big line, measured the same way: a warm-up answer, then
    // the timed one.
    double floorBig = 0;
    {
        RawEngine engine(fakeEngine(), bigDir);
        engine.write(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "big"}, {"params", json::object()}}.dump() + "\n");
        const json warmUp = json::parse(engine.readLine());
        (void)warmUp;
        const auto sent = Clock::now();
        engine.write(json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "big"}, {"params", json::object()}}.dump() + "\n");
        const json answer = json::parse(engine.readLine());
        floorBig = seconds(Clock::now() - sent) * 1000.0;
        if (!answer["result"].is_string()) {
            return 1;
        }
    }

    std::printf("engine link benchmark (fake engine, %d requests, %zu MiB line)\n\n", requests, bigMiB);
    std::printf("%-38s %14s %14s  %-6s %7s\n", "figure", "link", "floor", "unit", "ratio");
    printRow("sequential small requests", linkSequential, floorSequential, "msg/s", true);
    printRow("pipelined small requests", linkPipelined, floorPipelined, "msg/s", true);
    printRow("one large response line", linkBig, floorBig, "ms", false);
    std::printf("%-38s %14.1f %14s  %-6s %7s\n", "longest main-loop stall (large line)",
                seconds(probe.longest) * 1000.0, "50.0", "ms", seconds(probe.longest) * 1000.0 <= 50.0 ? "ok" : "OVER");
    std::printf("\nratio: link cost over its floor (target at most 2x); stall target: at most 50 ms.\n");
    return 0;
}
