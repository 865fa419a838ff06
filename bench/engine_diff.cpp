// Times "open_pr" + "get_diff" through the real engine on a large synthetic
// pull request and prints it beside the floor: `git diff base...head` (the
// pull request's changes since its merge base, as git finds it) to
// /dev/null plus one JSON encode of its output. Each round compares the
// fastest of three runs of either, each run on a fresh engine; the ratio
// must hold in every round.
//
// Then the engine's memory beside the size of the answer it writes:
// - its peak resident memory (VmHWM) over the round's first get_diff,
// - the peak while ten get_diff of the same range are asked at once,
// - what it still holds a few seconds after the last of those answers was
//   read, over what it held before they were asked.
//
// Usage: bench_engine_diff [files=3700] [lines-per-file=117] [rounds=3] [latin1]
// (the defaults make a 26 MB answer, as the largest real diff measured;
// "latin1" ends every changed line in a byte that is not UTF-8, which the
// answer replaces)

#include "BenchEngine.h"
#include "core/EngineProtocol.h"
#include "support/PeakMemory.h"

#include <nlohmann/json.hpp>

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using nlohmann::json;
using namespace quillet::bench;

namespace {

double memoryMb(GPid pid, const char* field)
{
    return double(quillet::test::statusMemoryKb(pid, field)) / 1024.0;
}

// Two parts of a time, in milliseconds: git's and the encoding's for the
// floor, open_pr's and get_diff's for the engine.
using Timing = std::pair<double, double>;

struct OpenEngine {
    explicit OpenEngine(const std::string& program, const std::string& data, const std::string& repo)
        : engine(program, data)
    {
        engine.call(quillet::EngineMethod::hello, {{"protocolVersion", quillet::engineProtocolVersion}});
        repoId = engine.call(quillet::EngineMethod::addRepo, {{"path", repo}})["id"];
    }
    Engine engine;
    std::string repoId;
};

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 3700;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 117;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const bool latin1 = argc > 4 && std::string(argv[4]) == "latin1";
    constexpr int kConcurrent = 10;
    constexpr int kAttempts = 3;
    constexpr auto kSettle = std::chrono::seconds(3);
    const std::string engineProgram = hostEnginePath();
    const auto [root, repo, data] = makeBenchFolders();

    const auto [base, head] = commitSyntheticRange(root, repo, files, lines, {}, latin1);
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, repo);

    writeFixturePull(root, data, "Big change", "big", head, base);

    std::vector<double> ratios;
    double peakMb = 0;
    double startMb = 0;
    std::size_t answerBytes = 0;
    std::size_t diffFiles = 0;
    std::size_t patchBytes = 0;
    // Floor: git diff of the range to /dev/null, then one JSON encode of
    // the same output.
    const std::string range = base + "..." + head;
    auto measureFloor = [&] {
        Timing floor;
        auto start = Clock::now();
        run({"git", "diff", "-M", range}, repo, true);
        auto gitDone = Clock::now();
        std::string patch = run({"git", "diff", "-M", range}, repo);
        auto encodeStart = Clock::now();
        std::string encoded = json{{"patch", patch}}.dump(-1, ' ', false, json::error_handler_t::replace);
        auto encodeDone = Clock::now();
        floor.first = ms(gitDone - start);
        floor.second = ms(encodeDone - encodeStart);
        patchBytes = patch.size();
        return floor;
    };
    auto measureEngine = [&](bool figures) {
        Timing engine;
        OpenEngine open(engineProgram, data, repo);
        const double beforeMb = memoryMb(open.engine.pid(), "VmRSS:");
        auto start = Clock::now();
        json detail = open.engine.call(quillet::EngineMethod::openPR, {{"repoId", open.repoId}, {"prNumber", 1}});
        auto opened = Clock::now();
        Engine::Answer answer
            = open.engine.request(quillet::EngineMethod::getDiff, {{"scopeKey", detail["scope"]["key"]}});
        auto done = Clock::now();
        engine.first = ms(opened - start);
        engine.second = ms(done - opened);
        if (figures) {
            peakMb = memoryMb(open.engine.pid(), "VmHWM:");
            startMb = beforeMb;
            answerBytes = answer.line.size() + 1;
            json diff = Engine::result(quillet::EngineMethod::getDiff, answer);
            diffFiles = diff["files"].size();
        }
        return engine;
    };
    for (int round = 1; round <= rounds; ++round) {
        // Each side's fastest of a few runs, taken in turns: on a busy
        // machine one run of either may lose the processor for a while,
        // and the fastest is what the work itself costs.
        Timing floor{1e12, 1e12};
        Timing engine{1e12, 1e12};
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const Timing f = measureFloor();
            if (f.first + f.second < floor.first + floor.second)
                floor = f;
            const Timing e = measureEngine(round == 1 && attempt == 0);
            if (e.first + e.second < engine.first + engine.second)
                engine = e;
        }
        const double floorMs = floor.first + floor.second;
        const double engineMs = engine.first + engine.second;
        ratios.push_back(engineMs / floorMs);
        std::printf("round %d (fastest of %d): floor (git diff base...head > /dev/null %.1f ms + JSON encode %.1f ms) "
                    "%.1f ms; engine (open_pr %.1f ms + get_diff %.1f ms) %.1f ms; ratio %.2fx (target <= 1.5x)\n",
                    round, kAttempts, floor.first, floor.second, floorMs, engine.first, engine.second, engineMs,
                    engineMs / floorMs);
        std::fflush(stdout);
    }

    // Ten get_diff of one range at once, on an engine that opened it.
    OpenEngine open(engineProgram, data, repo);
    json detail = open.engine.call(quillet::EngineMethod::openPR, {{"repoId", open.repoId}, {"prNumber", 1}});
    const double beforeMb = memoryMb(open.engine.pid(), "VmRSS:");
    for (int i = 0; i < kConcurrent; ++i)
        open.engine.send(quillet::EngineMethod::getDiff, {{"scopeKey", detail["scope"]["key"]}});
    std::size_t concurrentBytes = 0;
    for (int i = 0; i < kConcurrent; ++i)
        concurrentBytes += open.engine.nextLine().size() + 1;
    const double concurrentPeakMb = memoryMb(open.engine.pid(), "VmHWM:");
    const double rightAfterMb = memoryMb(open.engine.pid(), "VmRSS:");
    std::this_thread::sleep_for(kSettle);
    const double settledMb = memoryMb(open.engine.pid(), "VmRSS:");

    const double answerMb = double(answerBytes) / (1024.0 * 1024.0);
    std::printf("diff: %zu files, %zu bytes of patch, a %.1f MB answer (the memory floor)\n", diffFiles, patchBytes,
                answerMb);
    std::printf("speed   worst round %.2fx, median %.2fx of the floor (target <= 1.5x in every round)\n",
                *std::max_element(ratios.begin(), ratios.end()), median(ratios));
    std::printf("memory  one get_diff: peak %.1f MB (%.1f MB before open_pr) = %.2fx the answer (target <= 3x)\n",
                peakMb, startMb, peakMb / answerMb);
    std::printf("memory  %d at once (%zu bytes answered): peak %.1f MB = %.2fx the answer (target <= 3x)\n",
                kConcurrent, concurrentBytes, concurrentPeakMb, concurrentPeakMb / answerMb);
    std::printf("memory  held %lld s after the last answer: %.1f MB (%.1f MB right after, %.1f MB before) = %.2fx the "
                "answer over before (target <= 0.5x)\n",
                static_cast<long long>(kSettle.count()), settledMb, rightAfterMb, beforeMb,
                (settledMb - beforeMb) / answerMb);
    run({"rm", "-rf", root}, "/");
    return 0;
}
