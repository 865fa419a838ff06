#pragma once

#include "HostClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

// A small local clone with one pull request already opened in an engine
// data folder: the repository and two scopes of the same pull request are
// written straight into the engine's store, so draft tests need neither a
// hosting backend nor "open_pr".
//
// The pull request (base -> head) modifies "src/app.txt", renames
// "docs/old.md" to "docs/new.md", deletes "gone.txt" and adds "added.txt".
struct ScopeFixture {
    std::string repoId;
    std::string repoPath;
    int64_t prNumber = 7;
    std::string baseSha;
    std::string headSha;
    std::string scopeKey;        // the scope drafts are written on
    std::string earlierScopeKey; // another scope of the same pull request

    // Builds the clone under `workDir` and seeds the store in `dataDir`
    // (created 0700 if missing). Throws std::runtime_error on failure.
    static ScopeFixture create(const std::string& workDir, const std::string& dataDir);

    // Runs git with `args` in `cwd` (argument list, no shell) and returns
    // its trimmed output; throws when it fails.
    static std::string git(const std::string& cwd, const std::vector<std::string>& args);
};

// A temporary folder with a seeded scope and a running engine on it.
struct SeededEngine {
    explicit SeededEngine(std::map<std::string, std::string> env = {});
    ~SeededEngine();
    SeededEngine(const SeededEngine&) = delete;
    SeededEngine& operator=(const SeededEngine&) = delete;

    std::string root;
    ScopeFixture fixture;
    std::unique_ptr<HostClient> engine;
};

} // namespace quillet::test
