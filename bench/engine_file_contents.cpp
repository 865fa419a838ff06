// Times "get_file_contents" through the real engine for a modified, an
// added, a deleted and a moved path of a large synthetic pull request, each
// beside its floor: `git cat-file blob` of the file's sides. The range is
// opened and its diff read first, as a review window does.
//
// Usage: bench_engine_file_contents [files=1500] [lines-per-file=100] [rounds=5]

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

// Builds a repository of two commits, base and head, and takes one engine process through hello,
// addRepo, openPR and getDiff before any timing. The order matters: openPR needs the id addRepo
// returns, and the later requests need the scope key openPR returns. Each path is then timed over
// several rounds, git first and the engine second, and the medians are compared. The exit status
// is 0 only if the engine stays within twice the floor for every path.
int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 1500;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string engineProgram = hostEnginePath();
    const auto [root, repo, data] = makeBenchFolders();

    std::cout << "Building a synthetic pull request: " << files << " files changed, one added, one deleted, one moved"
              << std::endl;
    run({"git", "init", "-q", "-b", "main", repo}, root);
    // The stream closes when the lambda returns, so the text is on disk before `git add` reads it.
    // The number in each line keeps the files' contents distinct; the special files pass negative
    // ones, which the loops never use.
    auto writeFile = [&](const std::string& path, const std::string& word, int f) {
        std::ofstream out(repo + "/" + path);
        for (int l = 0; l < lines; ++l)
            out << word << " line " << l << " of file " << f << '\n';
    };
    for (int f = 0; f < files; ++f)
        writeFile("src/file" + std::to_string(f) + ".txt", "original", f);
    writeFile("src/deleted.txt", "deleted", -1);
    writeFile("src/moved-from.txt", "moved", -2);
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "base"}, repo);
    const std::string base = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    for (int f = 0; f < files; ++f)
        writeFile("src/file" + std::to_string(f) + ".txt", "changed", f);
    writeFile("src/added.txt", "added", -3);
    run({"git", "rm", "-q", "src/deleted.txt"}, repo);
    // The content is left as it was, so the old and the new path name the same blob.
    run({"git", "mv", "src/moved-from.txt", "src/moved-to.txt"}, repo);
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "head"}, repo);
    const std::string head = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, repo);

    writeFixturePull(root, data, "Big change", "big", head, base);

    Engine engine(engineProgram, data);
    engine.call(quillet::EngineMethod::hello, {{"protocolVersion", quillet::engineProtocolVersion}});
    const std::string repoId = engine.call(quillet::EngineMethod::addRepo, {{"path", repo}})["id"];
    json detail = engine.call(quillet::EngineMethod::openPR, {{"repoId", repoId}, {"prNumber", 1}});
    const std::string key = detail["scope"]["key"];
    json diff = engine.call(quillet::EngineMethod::getDiff, {{"scopeKey", key}});
    std::printf("diff: %zu files\n", diff["files"].size());

    struct Case {
        const char* path;
        // Each entry costs one git process in the floor, so an added or deleted file has one and a
        // modified or moved file two.
        std::vector<std::string> sides; // revision:path of each side
    };
    // The first case needs `files` to be at least 8, since numbering starts at 0.
    const std::vector<Case> cases{
        {"src/file7.txt", {base + ":src/file7.txt", head + ":src/file7.txt"}},
        {"src/added.txt", {head + ":src/added.txt"}},
        {"src/deleted.txt", {base + ":src/deleted.txt"}},
        {"src/moved-to.txt", {base + ":src/moved-from.txt", head + ":src/moved-to.txt"}},
    };
    bool within = true;
    for (const auto& c : cases) {
        std::vector<double> floors;
        std::vector<double> engineTimes;
        for (int r = 0; r < rounds; ++r) {
            // Both timings are taken back to back in each round, so a change in the machine's load
            // tends to touch both.
            auto floorStart = Clock::now();
            for (const auto& side : c.sides)
                run({"git", "cat-file", "blob", side}, repo, true);
            floors.push_back(ms(Clock::now() - floorStart));
            auto engineStart = Clock::now();
            engine.call(quillet::EngineMethod::getFileContents, {{"scopeKey", key}, {"path", c.path}});
            engineTimes.push_back(ms(Clock::now() - engineStart));
        }
        const double floorMs = median(floors);
        const double engineMs = median(engineTimes);
        // One miss keeps this false for the remaining cases, which are still measured and printed.
        // With a floor of 4 ms, 8 ms passes and 8.1 ms does not.
        within = within && engineMs <= 2 * floorMs;
        std::printf("%-18s floor (cat-file of %zu side%s) %.2f ms, engine %.2f ms: %.2fx (target <= 2x)\n", c.path,
                    c.sides.size(), c.sides.size() == 1 ? "" : "s", floorMs, engineMs, engineMs / floorMs);
    }
    run({"rm", "-rf", root}, "/");
    return within ? 0 : 1;
}
