// Times "open_pr" + "get_diff" through the real engine in a blob-less
// partial clone (`git clone --filter=blob:none`) of a large synthetic pull
// request, beside its floor: the same requests in a full clone of the same
// origin, served over file://. It also prints git's own `git diff` in
// another blob-less clone, and counts the fetches the engine started for
// the blobs, which must be one batch.
//
// Usage: bench_engine_partial_diff [files=1500] [lines-per-file=100]

#include "BenchEngine.h"
#include "core/EngineProtocol.h"

#include <nlohmann/json.hpp>

#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using nlohmann::json;
using namespace quillet::bench;

namespace {

const std::string kOriginUrl = "https://github.com/acme/bench.git";

// A clone of `origin` made with `options`, its origin named as the hosting
// service names it and reached over file://.
std::string cloneOf(const std::string& root, const std::string& origin, const std::string& name,
                    const std::vector<std::string>& options)
{
    const std::string path = root + "/" + name;
    std::vector<std::string> argv{"git", "clone", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--end-of-options", "file://" + origin, path});
    run(argv, root);
    run({"git", "-C", path, "remote", "set-url", "origin", kOriginUrl}, root);
    run({"git", "-C", path, "config", "url.file://" + origin + ".insteadOf", kOriginUrl}, root);
    return path;
}

struct Timed {
    double openMs = 0;
    double diffMs = 0;
    std::size_t files = 0;
    int fetches = 0;
};

// open_pr and get_diff of pull request 1 in `clone`, by an engine of its own
// whose git runs are traced to `traceFile`.
Timed review(const std::string& engineProgram, const std::string& root, const std::string& clone,
             const std::string& name, const std::string& head, const std::string& base)
{
    const std::string data = root + "/data-" + name;
    const std::string traceFile = root + "/trace-" + name;
    g_mkdir_with_parents(data.c_str(), 0700);
    writeFixturePull(root, data, "Big change", "big", head, base);
    g_setenv("QUILLET_BENCH_TRACE", traceFile.c_str(), TRUE);
    Timed timed;
    {
        Engine engine(engineProgram, data);
        engine.call(quillet::EngineMethod::hello, {{"protocolVersion", quillet::engineProtocolVersion}});
        const std::string repoId = engine.call(quillet::EngineMethod::addRepo, {{"path", clone}})["id"];
        const auto start = Clock::now();
        json detail = engine.call(quillet::EngineMethod::openPR, {{"repoId", repoId}, {"prNumber", 1}});
        const auto opened = Clock::now();
        json diff = engine.call(quillet::EngineMethod::getDiff, {{"scopeKey", detail["scope"]["key"]}});
        const auto done = Clock::now();
        timed.openMs = ms(opened - start);
        timed.diffMs = ms(done - opened);
        timed.files = diff["files"].size();
    }
    g_unsetenv("QUILLET_BENCH_TRACE");
    std::ifstream trace(traceFile);
    for (std::string line; std::getline(trace, line);)
        timed.fetches += line.find(" engine-git ") != std::string::npos && line.find(" fetch ") != std::string::npos;
    return timed;
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 1500;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
    const std::string engineProgram = hostEnginePath();
    const auto [root, repo, data] = makeBenchFolders();

    const auto [base, head] = commitSyntheticRange(root, repo, files, lines, "big");

    const std::string origin = root + "/origin.git";
    run({"git", "clone", "-q", "--bare", "--end-of-options", repo, origin}, root);
    run({"git", "-C", origin, "config", "uploadpack.allowFilter", "true"}, root);
    const std::string full = cloneOf(root, origin, "full", {});
    const std::string blobless = cloneOf(root, origin, "blobless", {"--filter=blob:none"});
    const std::string gitOwn = cloneOf(root, origin, "git-own", {"--filter=blob:none", "--no-checkout"});

    const Timed floor = review(engineProgram, root, full, "full", head, base);
    const Timed partial = review(engineProgram, root, blobless, "blobless", head, base);

    // git's own diff in a blob-less clone, which fetches what it lacks.
    const auto gitStart = Clock::now();
    run({"git", "diff", "-M", base, head}, gitOwn, true);
    const double gitMs = ms(Clock::now() - gitStart);

    std::printf("diff: %zu files in the full clone, %zu in the blob-less one\n", floor.files, partial.files);
    std::printf("floor   full clone       (open_pr %.1f ms + get_diff %.1f ms): %.1f ms\n", floor.openMs, floor.diffMs,
                floor.openMs + floor.diffMs);
    std::printf("engine  blob-less clone  (open_pr %.1f ms + get_diff %.1f ms): %.1f ms\n", partial.openMs,
                partial.diffMs, partial.openMs + partial.diffMs);
    std::printf("ratio   get_diff blob-less / full: %.2fx; open_pr + get_diff: %.2fx\n", partial.diffMs / floor.diffMs,
                (partial.openMs + partial.diffMs) / (floor.openMs + floor.diffMs));
    std::printf("git's own `git diff` in a fresh blob-less clone: %.1f ms (%.2fx the engine's get_diff there)\n", gitMs,
                gitMs / partial.diffMs);
    std::printf("fetches the engine started: %d in the blob-less clone (target 1), %d in the full clone\n",
                partial.fetches, floor.fetches);
    const bool within = partial.fetches == 1 && floor.fetches == 0 && partial.files == floor.files;
    run({"rm", "-rf", root}, "/");
    return within ? 0 : 1;
}
