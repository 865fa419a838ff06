/*
 * Ties a request to the pull request it is about and checks that the lines, paths and revisions it
 * names belong there. A scope is found by its key, its commits then give the set of revisions a
 * request may use, and requireRevision checks against that set. Trees the engine made itself are
 * in no commit list, so they are remembered separately per scope key and must be registered with
 * rememberEngineTree before a request can name them.
 */
#include "methods/PullRequestScope.h"

#include "EngineContext.h"
#include "methods/MethodSupport.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

#include <glib.h>

#include <map>

namespace quillet::host {

using nlohmann::json;

PullRequestScope PullRequestScope::require(EngineContext& context, const json& params)
{
    ScopeRow scope = requireScope(context, params);
    auto repo = context.store.findRepo(scope.repoId);
    if (!repo)
        refuse("The repository of this review has been removed.");
    return PullRequestScope{std::move(scope), *repo};
}

std::string PullRequestScope::keyFor(const std::string& repoId, std::int64_t prNumber, const std::string& headSha,
                                     const std::string& mergeBaseSha)
{
    // NUL separators keep ("a","bc") and ("ab","c") apart.
    std::string input = repoId;
    input.push_back('\0');
    input += std::to_string(prNumber);
    input.push_back('\0');
    input += headSha;
    input.push_back('\0');
    input += mergeBaseSha;
    gchar* digest
        = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(input.data()), input.size());
    // The digest text has 64 hex digits, of which the first 32 are kept. They are copied into the
    // key before the GLib buffer is freed.
    std::string key = "s1-" + std::string(digest, 32);
    g_free(digest);
    return key;
}

json PullRequestScope::toJson() const
{
    return json{{"key", scope.key},         {"repoId", scope.repoId},   {"prNumber", scope.prNumber},
                {"baseSha", scope.baseSha}, {"headSha", scope.headSha}, {"mergeBaseSha", scope.mergeBaseSha}};
}

HostingRepo requireHostingRepo(EngineContext& context, const json& params)
{
    return hostingRepoOf(requireKnownRepo(context, params));
}

const GitDiffEntry& requireDiffPath(const std::vector<GitDiffEntry>& entries, const std::string& path)
{
    // The result refers to an element of the caller's vector, so that vector must outlive it and
    // stay unchanged while it is used.
    for (const auto& entry : entries)
        if (entry.path == path)
            return entry;
    refuse("The file " + path + " is not part of this pull request's changes.");
}

LineRange requireLines(const json& params)
{
    LineRange range;
    range.line = requireInt(params, "line", 1, kMaxLine);
    range.startLine = optionalInt(params, "startLine", 1, kMaxLine);
    if (range.startLine && *range.startLine > range.line)
        refuse("\"startLine\" must not come after \"line\".");
    if (range.startLine && *range.startLine == range.line)
        range.startLine.reset();
    return range;
}

Task<std::set<std::string>> pullRequestRevisions(Git& git, PullRequestScope scope)
{
    // In git's A..B form the merge base itself is left out of the list, which is why revisionsOf
    // adds it by hand.
    std::vector<GitCommitLinks> commits
        = co_await git.commitLinks(scope.repo.path, scope.scope.mergeBaseSha + ".." + scope.scope.headSha);
    co_return revisionsOf(scope, commits);
}

std::set<std::string> revisionsOf(const PullRequestScope& scope, const std::vector<GitCommitLinks>& commits)
{
    std::set<std::string> revisions{scope.scope.mergeBaseSha, scope.scope.headSha};
    for (const auto& commit : commits) {
        revisions.insert(commit.sha);
        // Parents can lie outside the range, such as the base branch's side of a merge commit.
        // Including them lets a request compare a commit with any of its parents.
        revisions.insert(commit.parents.begin(), commit.parents.end());
    }
    return revisions;
}

namespace {
// Trees made by get_range_diff, per scope key, for later file requests.
std::map<std::string, std::set<std::string>>& engineTrees()
{
    // Kept in memory for the life of the process: after a restart a tree is unknown until it is
    // remembered again.
    static std::map<std::string, std::set<std::string>> trees;
    return trees;
}
} // namespace

void rememberEngineTree(const std::string& scopeKey, const std::string& tree)
{
    engineTrees()[scopeKey].insert(tree);
}

bool isEngineTree(const std::string& scopeKey, const std::string& tree)
{
    // A lookup with find, since operator[] would add an empty set for each scope key asked about.
    auto it = engineTrees().find(scopeKey);
    return it != engineTrees().end() && it->second.count(tree) > 0;
}

std::string requireRevision(const json& params, std::string_view key, const std::set<std::string>& allowed,
                            const std::string& scopeKey)
{
    const std::string rev = requireString(params, key);
    // The form is checked first, so short hashes and branch names are refused even where git could
    // resolve them. An engine tree counts only under the scope key it was remembered for.
    if (!Git::isFullSha(rev) || (allowed.count(rev) == 0 && !isEngineTree(scopeKey, rev)))
        refuse("\"" + std::string(key) + "\" is not a commit of this pull request.");
    return rev;
}

} // namespace quillet::host
