#pragma once

// The clone the whole-path benchmark opens: one repository whose pull
// requests each change one folder of a shared base commit, so every case's
// diff holds its own files only. Each case has two pull requests over the
// same commits: the first is opened at launch, the second by link in the
// running application.

#include "BenchEngine.h"

#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quillet::bench {

struct OpenCase {
    std::string label;
    std::string folder; // the case's top folder in the clone
    int files = 0;
    int linesPerFile = 0; // lines of each file
    int replaced = 0;     // lines each head rewrites: as many deleted as added
    std::int64_t launchPR = 0;
    std::int64_t linkPR = 0;
    std::string head; // the head commit, once built
};

// The cases in the order they run; the first is the memory floor.
inline std::vector<OpenCase> openCases()
{
    return {
        {"1 file x 2 changed lines", "tiny", 1, 4, 1, 1, 2, {}},
        {"1,000 files x 50 changed lines", "thousand", 1000, 40, 25, 11, 12, {}},
        {"3,000 files x 10 changed lines", "three-thousand", 3000, 20, 5, 31, 32, {}},
        {"1 file of 10,000 lines", "large-file", 1, 10000, 5000, 41, 42, {}},
    };
}

struct OpenFixture {
    std::string root;
    std::string clone;
    std::string hostingFile;
    std::string base;
    std::vector<OpenCase> cases;

    // The engine's data folder settings that select the fixture hosting.
    void configureEngineData(const std::string& dataDir) const
    {
        g_mkdir_with_parents(dataDir.c_str(), 0700);
        std::ofstream(dataDir + "/engine-config.json")
            << nlohmann::json{{"hosting", {{"backend", "fixture"}, {"file", hostingFile}}}}.dump();
    }
};

namespace detail {

inline std::string filePath(const OpenCase& c, int index)
{
    char name[96];
    std::snprintf(name, sizeof name, "%s/src/module%03d/file%05d.ts", c.folder.c_str(), index / 50, index);
    return name;
}

// TypeScript-like lines, so the page highlights them as it would real code.
inline void writeCase(const std::string& clone, const OpenCase& c, bool head)
{
    for (int f = 0; f < c.files; ++f) {
        const std::string path = clone + "/" + filePath(c, f);
        gchar* dir = g_path_get_dirname(path.c_str());
        g_mkdir_with_parents(dir, 0700);
        g_free(dir);
        std::ofstream out(path);
        for (int l = 0; l < c.linesPerFile; ++l) {
            if (head && l < c.replaced) {
                out << "export function value" << l << "(input: number): number { return input * " << l << " + 1; }\n";
            } else {
                out << "export function value" << l << "(input: number): number { return input + " << l << "; }\n";
            }
        }
    }
}

inline nlohmann::json pull(std::int64_t number, const std::string& title, const std::string& base,
                           const std::string& head)
{
    return {{"number", number},
            {"title", title},
            {"author", "bench"},
            {"state", "open"},
            {"isDraft", false},
            {"labels", nlohmann::json::array()},
            {"updatedAt", "2026-01-02T10:00:00Z"},
            {"headRefName", "case-" + std::to_string(number)},
            {"baseRefName", "main"},
            {"headSha", head},
            {"baseSha", base},
            {"reviewRequested", false},
            {"reviews", nlohmann::json::array()},
            {"threads", nlohmann::json::array()},
            {"checks", nlohmann::json::array()}};
}

} // namespace detail

// Builds the clone and the hosting fixture of `cases` in a new temporary
// folder.
inline OpenFixture buildOpenFixture(std::vector<OpenCase> cases = openCases())
{
    OpenFixture fixture;
    fixture.root = makeTempDir();
    fixture.clone = fixture.root + "/bench";
    fixture.hostingFile = fixture.root + "/hosting.json";
    fixture.cases = std::move(cases);
    g_mkdir_with_parents(fixture.clone.c_str(), 0700);
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) {
        g_setenv(name, "Bench", TRUE);
    }
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
        g_setenv(name, "bench@example.com", TRUE);
    }
    const std::string& clone = fixture.clone;
    run({"git", "init", "-q", "-b", "main", clone}, fixture.root);
    for (const auto& c : fixture.cases) {
        detail::writeCase(clone, c, false);
    }
    run({"git", "add", "-A"}, clone);
    run({"git", "commit", "-q", "-m", "base"}, clone);
    fixture.base = trimmed(run({"git", "rev-parse", "HEAD"}, clone));
    nlohmann::json pulls = nlohmann::json::array();
    for (auto& c : fixture.cases) {
        run({"git", "checkout", "-q", "-b", "case-" + c.folder, fixture.base}, clone);
        detail::writeCase(clone, c, true);
        run({"git", "add", "-A"}, clone);
        run({"git", "commit", "-q", "-m", c.label}, clone);
        c.head = trimmed(run({"git", "rev-parse", "HEAD"}, clone));
        pulls.push_back(detail::pull(c.launchPR, c.label, fixture.base, c.head));
        pulls.push_back(detail::pull(c.linkPR, c.label + " (again)", fixture.base, c.head));
    }
    run({"git", "checkout", "-q", "main"}, clone);
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, clone);
    nlohmann::json hosting{{"version", 1},
                           {"viewer", "reviewer"},
                           {"gh", true},
                           {"ghAuthed", true},
                           {"repos", {{"acme/bench", {{"pulls", pulls}}}}},
                           {"inject", nlohmann::json::object()}};
    std::ofstream(fixture.hostingFile) << hosting.dump();
    return fixture;
}

} // namespace quillet::bench
