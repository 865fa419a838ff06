// Times "open_pr" + "get_diff" through the real engine on a large synthetic
// pull request and prints it beside the floor: `git diff` of the same range
// to /dev/null plus one JSON encode of its output.
//
// Usage: bench_engine_diff [files=1200] [lines-per-file=100]

#include "BenchEngine.h"
#include "core/EngineProtocol.h"

#include <nlohmann/json.hpp>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using nlohmann::json;
using namespace quillet::bench;

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 1200;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
    const std::string engineProgram = hostEnginePath();
    const auto [root, repo, data] = makeBenchFolders();

    const auto [base, head] = commitSyntheticRange(root, repo, files, lines);
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, repo);

    writeFixturePull(root, data, "Big change", "big", head, base);

    // Floor: git diff of the range to /dev/null, then one JSON encode of
    // the same output.
    auto floorStart = Clock::now();
    run({"git", "diff", "-M", base, head}, repo, true);
    auto gitDone = Clock::now();
    std::string patch = run({"git", "diff", "-M", base, head}, repo);
    auto encodeStart = Clock::now();
    std::string encoded = json{{"patch", patch}}.dump();
    auto encodeDone = Clock::now();
    const double floorMs = ms(gitDone - floorStart) + ms(encodeDone - encodeStart);

    Engine engine(engineProgram, data);
    engine.call(quillet::EngineMethod::hello, {{"protocolVersion", quillet::engineProtocolVersion}});
    const std::string repoId = engine.call(quillet::EngineMethod::addRepo, {{"path", repo}})["id"];
    auto engineStart = Clock::now();
    json detail = engine.call(quillet::EngineMethod::openPR, {{"repoId", repoId}, {"prNumber", 1}});
    auto opened = Clock::now();
    json diff = engine.call(quillet::EngineMethod::getDiff, {{"scopeKey", detail["scope"]["key"]}});
    auto engineDone = Clock::now();
    const double engineMs = ms(engineDone - engineStart);

    std::printf("diff: %zu files, %zu bytes of patch\n", diff["files"].size(), diff["patch"].get<std::string>().size());
    std::printf("floor   (git diff > /dev/null %.1f ms + JSON encode %.1f ms): %.1f ms\n", ms(gitDone - floorStart),
                ms(encodeDone - encodeStart), floorMs);
    std::printf("engine  (open_pr %.1f ms + get_diff %.1f ms): %.1f ms\n", ms(opened - engineStart),
                ms(engineDone - opened), engineMs);
    std::printf("ratio   engine / floor: %.2fx (target <= 1.5x)\n", engineMs / floorMs);
    (void)encoded;
    run({"rm", "-rf", root}, "/");
    return 0;
}
