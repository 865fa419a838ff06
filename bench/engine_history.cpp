// Times "list_commits" and "get_range_diff" (without base merges, over the
// whole pull request) through the real engine on a long synthetic history
// and prints each beside the floor: `git log` of the same range, to
// /dev/null, measured in the same run. The history is written by one
// `git fast-import` run, so the clone has no commit-graph file, like a fresh
// `git clone`.
//
// Usage: bench_engine_history [commits=5000] [base-merges=500] [repeats=3]

#include "BenchEngine.h"
#include "core/EngineProtocol.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using nlohmann::json;
using namespace quillet::bench;

namespace {

// Files each side cycles through: a base commit rewrites one base file, a
// pull request commit one of its own.
constexpr int kFilesPerSide = 100;
// Base commits between two base merges, and after the last one.
constexpr int kBaseCommitsPerMerge = 2;
constexpr int kBaseCommitsAfter = 10;

// A fast-import stream: the base branch "main" and the pull request branch
// "feature", with `merges` merges of main into feature spread evenly among
// `commits` feature commits (merges included). Every merge's tree is the
// union of its parents' trees, as a clean merge would make it.
class HistoryStream {
public:
    std::string build(int commits, int merges)
    {
        const int mainRoot = commit("main", "Initial import", {}, [&] {
            for (int f = 0; f < kFilesPerSide; ++f)
                baseFile(f, "base file " + std::to_string(f) + "\n");
        });
        int mainTip = mainRoot;
        int featureTip = mainRoot;
        const int plain = commits - merges;
        int plainDone = 0;
        for (int round = 0; round < std::max(merges, 1); ++round) {
            // Plain commits of this round: half before its merge, half after.
            const int share = (plain * (round + 1)) / std::max(merges, 1) - plainDone;
            for (int i = 0; i < share / 2; ++i)
                featureTip = featureCommit(featureTip, plainDone++);
            if (round < merges) {
                for (int i = 0; i < kBaseCommitsPerMerge; ++i)
                    mainTip = baseCommit(mainTip);
                const int merged = mainTip;
                featureTip = commit("feature", "Merge branch 'main' into feature", {featureTip, merged}, [&] {
                    // The base files the feature side has not seen yet.
                    for (const auto& [f, text] : m_unmergedBase)
                        file("base/f" + std::to_string(f) + ".txt", text);
                    m_unmergedBase.clear();
                });
            }
            for (int i = share / 2; i < share; ++i)
                featureTip = featureCommit(featureTip, plainDone++);
        }
        for (int i = 0; i < kBaseCommitsAfter; ++i)
            mainTip = baseCommit(mainTip);
        m_baseCount = m_baseCommits;
        return m_stream;
    }
    int baseCommits() const { return m_baseCount; }

private:
    int commit(const std::string& branch, const std::string& subject, const std::vector<int>& parents,
               const std::function<void()>& changes)
    {
        const int mark = ++m_marks;
        const std::string when = std::to_string(1767225600 + 60 * mark) + " +0000";
        m_stream += "commit refs/heads/" + branch + "\nmark :" + std::to_string(mark) + "\n";
        m_stream += "author Bench <bench@example.com> " + when + "\n";
        m_stream += "committer Bench <bench@example.com> " + when + "\n";
        data(subject);
        for (std::size_t i = 0; i < parents.size(); ++i)
            m_stream += (i == 0 ? "from :" : "merge :") + std::to_string(parents[i]) + "\n";
        changes();
        m_stream += "\n";
        return mark;
    }
    int baseCommit(int parent)
    {
        const int n = m_baseCommits++;
        return commit("main", "Base change " + std::to_string(n), {parent},
                      [&] { baseFile(n % kFilesPerSide, "base change " + std::to_string(n) + "\n"); });
    }
    int featureCommit(int parent, int n)
    {
        return commit("feature", "Feature change " + std::to_string(n), {parent}, [&] {
            file("pr/f" + std::to_string(n % kFilesPerSide) + ".txt", "feature change " + std::to_string(n) + "\n");
        });
    }
    void baseFile(int f, const std::string& text)
    {
        file("base/f" + std::to_string(f) + ".txt", text);
        m_unmergedBase[f] = text;
    }
    void file(const std::string& path, const std::string& text)
    {
        m_stream += "M 100644 inline " + path + "\n";
        data(text);
    }
    void data(const std::string& text) { m_stream += "data " + std::to_string(text.size()) + "\n" + text + "\n"; }

    std::string m_stream;
    int m_marks = 0;
    int m_baseCommits = 0;
    int m_baseCount = 0;
    std::map<int, std::string> m_unmergedBase;
};

// Milliseconds `step` takes.
double timedMs(const std::function<void()>& step)
{
    auto start = Clock::now();
    step();
    return ms(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv)
{
    const int commits = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int merges = argc > 2 ? std::atoi(argv[2]) : 500;
    const int repeats = std::max(argc > 3 ? std::atoi(argv[3]) : 3, 1);
    if (commits < 2 || merges < 0 || merges >= commits) {
        std::cerr << "usage: bench_engine_history [commits=5000] [base-merges=500] [repeats=3]\n";
        return 2;
    }
    const std::string engineProgram = hostEnginePath();
    const std::string root = makeTempDir();
    const std::string repo = root + "/repo";
    const std::string data = root + "/data";
    g_mkdir_with_parents(repo.c_str(), 0700);
    g_mkdir_with_parents(data.c_str(), 0700);

    HistoryStream stream;
    const std::string input = stream.build(commits, merges);
    std::cout << "Writing a history: " << commits << " pull request commits (" << merges << " base merges), "
              << stream.baseCommits() << " base commits..." << std::endl;
    run({"git", "init", "-q", "-b", "main", repo}, root);
    runWithInput({"git", "fast-import", "--quiet"}, repo, input);
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, repo);
    const std::string base = trimmed(run({"git", "rev-parse", "--verify", "main"}, repo));
    const std::string head = trimmed(run({"git", "rev-parse", "--verify", "feature"}, repo));
    const std::string mergeBase = trimmed(run({"git", "merge-base", base, head}, repo));

    writeFixturePull(root, data, "Long history", "feature", head, base);

    Engine engine(engineProgram, data);
    engine.call(quillet::EngineMethod::hello, {{"protocolVersion", quillet::engineProtocolVersion}});
    const std::string repoId = engine.call(quillet::EngineMethod::addRepo, {{"path", repo}})["id"];
    const std::string key
        = engine.call(quillet::EngineMethod::openPR, {{"repoId", repoId}, {"prNumber", 1}})["scope"]["key"];

    // Floor: the range's log, as the commit list needs it, to /dev/null.
    // Each round times the floor and both requests back to back, so a
    // change in the machine's load touches all three alike.
    const std::vector<std::string> log{"git",
                                       "log",
                                       "--no-color",
                                       "--reverse",
                                       "--topo-order",
                                       "-z",
                                       "--format=%H%x1f%h%x1f%P%x1f%an%x1f%aI%x1f%s",
                                       mergeBase + ".." + head};
    run(log, repo, true); // warm the page cache for both sides alike
    std::vector<double> floorTimes;
    std::vector<double> listTimes;
    std::vector<double> rangeTimes;
    const json listParams{{"scopeKey", key}};
    const json rangeParams{{"scopeKey", key},
                           {"from", mergeBase},
                           {"to", head},
                           {"includeBaseMerges", false},
                           {"ignoreWhitespace", false}};
    Engine::Answer listAnswer;
    Engine::Answer rangeAnswer;
    for (int round = 0; round < repeats; ++round) {
        floorTimes.push_back(timedMs([&] { run(log, repo, true); }));
        listTimes.push_back(
            timedMs([&] { listAnswer = engine.request(quillet::EngineMethod::listCommits, listParams); }));
        rangeTimes.push_back(
            timedMs([&] { rangeAnswer = engine.request(quillet::EngineMethod::getRangeDiff, rangeParams); }));
    }
    // The answers are read after the clock stops: parsing them is the
    // client's cost, not the engine's.
    const json catalog = engine.result(quillet::EngineMethod::listCommits, listAnswer);
    const std::size_t listed = catalog["commits"].size();
    const std::size_t flagged = std::size_t(std::count_if(catalog["commits"].begin(), catalog["commits"].end(),
                                                          [](const json& c) { return c["baseMerge"] == true; }));
    const bool removed = engine.result(quillet::EngineMethod::getRangeDiff, rangeAnswer)["baseMergesRemoved"] == true;
    const double floorMs = median(floorTimes);
    const double listMs = median(listTimes);
    const double rangeMs = median(rangeTimes);

    std::printf("list_commits listed %zu commits, %zu base merges; range without base merges removed them: %s\n",
                listed, flagged, removed ? "yes" : "no");
    std::printf("floor          git log of the range > /dev/null: %.1f ms (median of %d)\n", floorMs, repeats);
    std::printf("list_commits   %.1f ms   %.2fx git log (target <= 3x)\n", listMs, listMs / floorMs);
    std::printf("get_range_diff %.1f ms   %.2fx git log (target <= 3x)\n", rangeMs, rangeMs / floorMs);
    run({"rm", "-rf", root}, "/");
    return 0;
}
