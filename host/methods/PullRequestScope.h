#pragma once

#include "core/Task.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "store/Rows.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace quillet::host {

struct EngineContext;

inline HostingRepo hostingRepoOf(const RepoRow& repo)
{
    return HostingRepo{repo.owner, repo.name};
}

// A request's review scope with its repository, looked up from "scopeKey".
struct PullRequestScope {
    ScopeRow scope;
    RepoRow repo;

    HostingRepo hostingRepo() const { return hostingRepoOf(repo); }

    // Refuses an unknown scope key or a scope whose repository is gone.
    static PullRequestScope require(EngineContext& context, const nlohmann::json& params);
    // "s1-" + 32 hex digits of SHA-256 over the four values: stable across
    // restarts, new after a push, unchanged when only the base moves.
    static std::string keyFor(const std::string& repoId, std::int64_t prNumber, const std::string& headSha,
                              const std::string& mergeBaseSha);
    // The wire ReviewScope.
    nlohmann::json toJson() const;
};

// "repoId" as the hosting service names it, for the requests made before a
// review scope exists; refuses an unknown one.
HostingRepo requireHostingRepo(EngineContext& context, const nlohmann::json& params);

// Refuses a "path" that is not a file (new path) of the entries' diff.
const GitDiffEntry& requireDiffPath(const std::vector<GitDiffEntry>& entries, const std::string& path);

// Lines of a draft or note: 1 <= startLine <= line <= 10^7.
struct LineRange {
    std::int64_t line = 0;
    std::optional<std::int64_t> startLine;
};
LineRange requireLines(const nlohmann::json& params);

// Revisions a request may name for this pull request: the merge base, its
// commits and their parents, plus trees the engine made for it (range
// diffs without base merges).
Task<std::set<std::string>> pullRequestRevisions(Git& git, PullRequestScope scope);
// The same from the pull request's commits (Git::commitLinks of
// mergeBase..head), for a caller that already has them.
std::set<std::string> revisionsOf(const PullRequestScope& scope, const std::vector<GitCommitLinks>& commits);
void rememberEngineTree(const std::string& scopeKey, const std::string& tree);
bool isEngineTree(const std::string& scopeKey, const std::string& tree);
// Refuses a "from"/"to"/"oldRev"/"newRev" that is not one of them.
std::string requireRevision(const nlohmann::json& params, std::string_view key, const std::set<std::string>& allowed,
                            const std::string& scopeKey);

} // namespace quillet::host
