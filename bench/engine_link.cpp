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
using Clock = std::chrono::steady_clock;

namespace {

std::string fakeEngine()
{
    if (const char* path = g_getenv("QUILLET_FAKE_ENGINE")) {
        return path;
    }
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    gchar* benchDir = g_path_get_dirname(self);
    gchar* buildDir = g_path_get_dirname(benchDir);
    std::string path = std::string(buildDir) + "/tests/tools/quillet-fake-engine";
    g_free(buildDir);
    g_free(benchDir);
    g_free(self);
    return path;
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

class RawEngine {
public:
    RawEngine(const std::string& executable, const std::string& dataDir)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl(executable.c_str(), executable.c_str(), "--data-dir", dataDir.c_str(), nullptr);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
    }
    ~RawEngine()
    {
        close(m_in);
        close(m_out);
        waitpid(m_pid, nullptr, 0);
    }

    void write(const std::string& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + at, bytes.size() - at);
            if (n <= 0) {
                std::exit(1);
            }
            at += static_cast<std::size_t>(n);
        }
    }

    // The next line, newline excluded.
    std::string readLine()
    {
        for (;;) {
            const auto newline = m_buffer.find('\n', m_scanned);
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                m_scanned = 0;
                return line;
            }
            m_scanned = m_buffer.size();
            char chunk[1 << 16];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) {
                std::exit(1);
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t m_pid;
    int m_in;
    int m_out;
    std::string m_buffer;
    std::size_t m_scanned = 0;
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

// Records the longest gap between dispatches of a 1 ms timer.
struct StallProbe {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    guint source = 0;

    void start()
    {
        last = Clock::now();
        longest = {};
        source = g_timeout_add(1, &StallProbe::tick, this);
    }
    void stop() { g_source_remove(source); }
    static gboolean tick(gpointer data)
    {
        auto* probe = static_cast<StallProbe*>(data);
        const auto now = Clock::now();
        probe->longest = std::max(probe->longest, now - probe->last);
        probe->last = now;
        return G_SOURCE_CONTINUE;
    }
};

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
