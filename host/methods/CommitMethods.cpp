#include "EngineContext.h"
#include "git/DiffPayloadBuilder.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include "core/WhenAll.h"

#include <glib.h>

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace quillet::host {

namespace {

using nlohmann::json;

struct Commit {
    std::string sha;
    std::string shortSha;
    std::vector<std::string> parents;
    std::string author;
    std::string authoredAt;
    std::string subject;
    bool baseMerge = false;
};

// The commits of `range`, older first, as `git log` lists them.
Task<std::vector<Commit>> logCommits(Git& git, std::string repoPath, std::string range)
{
    std::vector<std::string> args{"log", "--no-color", "--reverse", "--topo-order", "-z",
                                  "--format=%H%x1f%h%x1f%P%x1f%an%x1f%aI%x1f%s", "--end-of-options",
                                  std::move(range), "--"};
    std::string out = co_await git.capture(std::move(repoPath), std::move(args));
    // Views into the output until each commit takes its own copies.
    std::vector<Commit> commits;
    commits.reserve(std::size_t(std::count(out.begin(), out.end(), '\0')) + 1);
    std::string_view rest(out);
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        std::string_view record = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!record.empty() && record.front() == '\n')
            record.remove_prefix(1);
        if (record.empty())
            continue;
        // Five separated fields, then the subject (the rest of the record).
        std::string_view fields[6];
        std::size_t count = 0;
        for (; count < 5; ++count) {
            std::size_t sep = record.find('\x1f');
            if (sep == std::string_view::npos)
                break;
            fields[count] = record.substr(0, sep);
            record.remove_prefix(sep + 1);
        }
        if (count != 5)
            continue;
        fields[5] = record;
        Commit commit{std::string(fields[0]), std::string(fields[1]), {},   std::string(fields[3]),
                      std::string(fields[4]), std::string(fields[5]), false};
        std::string_view parents = fields[2];
        while (!parents.empty()) {
            std::size_t space = parents.find(' ');
            if (space != 0)
                commit.parents.emplace_back(parents.substr(0, space));
            parents = space == std::string_view::npos ? std::string_view() : parents.substr(space + 1);
        }
        commits.push_back(std::move(commit));
    }
    co_return commits;
}

// The pull request's commits, older first, with their base merges marked:
// a merge whose other parent is already part of the base branch. Every
// parent is an ancestor of head, so it is part of the base exactly when the
// walk from head that stops at the base does not reach it: two git runs side
// by side, however many merges there are.
Task<std::vector<Commit>> pullRequestCommits(Git& git, PullRequestScope scope)
{
    auto both = whenAll(logCommits(git, scope.repo.path, scope.scope.mergeBaseSha + ".." + scope.scope.headSha),
                        git.commitsOnlyIn(scope.repo.path, scope.scope.headSha, scope.scope.baseSha));
    auto [commits, outsideBase] = co_await std::move(both);
    if (!outsideBase)
        co_return commits; // the base cannot be walked: no merge is known to come from it
    for (auto& commit : commits) {
        for (std::size_t i = 1; i < commit.parents.size() && !commit.baseMerge; ++i)
            commit.baseMerge = outsideBase->count(commit.parents[i]) == 0;
    }
    co_return commits;
}

// The listed commits that `tip` reaches, itself included. A range commit
// reaches another only through range commits, and a revision outside the
// range (the merge base or an ancestor of it) reaches none of them, so the
// list's own parent links tell which commits are ancestors of `tip`.
std::unordered_set<std::string_view> reachableFrom(const std::vector<Commit>& commits, const std::string& tip)
{
    std::unordered_map<std::string_view, const Commit*> bySha;
    for (const auto& commit : commits)
        bySha.emplace(commit.sha, &commit);
    std::unordered_set<std::string_view> reached;
    std::vector<std::string_view> pending{tip};
    while (!pending.empty()) {
        auto it = bySha.find(pending.back());
        pending.pop_back();
        if (it == bySha.end() || !reached.insert(it->first).second)
            continue;
        for (const auto& parent : it->second->parents)
            pending.push_back(parent);
    }
    return reached;
}

Task<json> listCommits(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    std::vector<Commit> commits = co_await pullRequestCommits(context.git, scope);
    json list = json::array();
    for (const auto& commit : commits) {
        json item{{"sha", commit.sha},       {"shortSha", commit.shortSha},     {"subject", commit.subject},
                  {"author", commit.author}, {"authoredAt", commit.authoredAt}, {"baseMerge", commit.baseMerge}};
        if (!commit.parents.empty())
            item["parent"] = commit.parents.front();
        list.push_back(std::move(item));
    }
    json result{{"commits", std::move(list)}};

    std::optional<HostingReview> last;
    try {
        last = co_await context.hosting.lastReview(scope.hostingRepo(), scope.scope.prNumber);
    } catch (const EngineFailure& failure) {
        // The commit list is still useful without the previous review.
        g_message("list_commits: previous review unavailable: %s", failure.message().c_str());
    }
    if (last && Git::isFullSha(last->commitSha)) {
        bool available = co_await context.git.hasCommit(scope.repo.path, last->commitSha);
        if (!available) {
            std::vector<std::string> wanted{last->commitSha};
            co_await context.git.fetchPull(scope.repo.path, int(scope.scope.prNumber), std::move(wanted));
            available = co_await context.git.hasCommit(scope.repo.path, last->commitSha);
        }
        json review{{"commitSha", last->commitSha},
                    {"submittedAt", last->submittedAt},
                    {"state", last->state},
                    {"available", available}};
        bool ancestor = false;
        if (available)
            ancestor = co_await context.git.isAncestor(scope.repo.path, last->commitSha, scope.scope.headSha);
        if (ancestor) {
            // The pull request's own commits since then; base commits that
            // a base merge brought in are not new work to review.
            std::vector<std::string> args{"rev-list", "--count", "--end-of-options", scope.scope.headSha,
                                          "^" + last->commitSha, "^" + scope.scope.mergeBaseSha, "--"};
            std::string count = co_await context.git.capture(scope.repo.path, std::move(args));
            review["newCommits"] = std::stoll(count);
        }
        result["lastReview"] = std::move(review);
    }
    co_return result;
}

Task<json> getRangeDiff(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const bool includeBaseMerges = requireBool(params, "includeBaseMerges");
    const bool ignoreWhitespace = requireBool(params, "ignoreWhitespace");
    std::set<std::string> allowed;
    std::vector<Commit> commits;
    if (includeBaseMerges) {
        allowed = co_await pullRequestRevisions(context.git, scope);
    } else {
        auto both = whenAll(pullRequestRevisions(context.git, scope), pullRequestCommits(context.git, scope));
        std::tie(allowed, commits) = co_await std::move(both);
    }
    const std::string from = requireRevision(params, "from", allowed, "");
    const std::string to = requireRevision(params, "to", allowed, "");

    std::string oldRev = from;
    bool removed = false;
    if (!includeBaseMerges) {
        // The base commit merged by the range's latest base merge: merging
        // it into `from` gives an old side that already holds the base's
        // changes, so the diff shows only the pull request's own.
        const auto inTo = reachableFrom(commits, to);
        const auto inFrom = reachableFrom(commits, from);
        std::optional<std::string> mergedBase;
        for (const auto& commit : commits) {
            if (!commit.baseMerge)
                continue;
            if (inTo.count(commit.sha) == 0 || inFrom.count(commit.sha) > 0)
                continue;
            mergedBase = commit.parents[1];
        }
        if (!mergedBase) {
            removed = true; // nothing to remove
        } else {
            std::vector<std::string> args{"merge-tree", "--write-tree", "--no-messages", "--end-of-options", from,
                                          *mergedBase};
            ProcessResult merged = co_await context.git.run(scope.repo.path, std::move(args));
            std::string tree = merged.out.substr(0, merged.out.find('\n'));
            if (merged.ok() && Git::isFullSha(tree)) {
                oldRev = tree;
                removed = true;
                rememberEngineTree(scope.scope.key, tree);
            }
        }
    }
    DiffPayload diff = co_await DiffPayloadBuilder::build(context.git, scope.repo.path, oldRev, to, ignoreWhitespace,
                                                          scope.scope.key);
    co_return json{{"diff", diff.toJson()}, {"oldRev", oldRev}, {"baseMergesRemoved", removed}};
}

const MethodRegistrar registerListCommits("list_commits", &listCommits);
const MethodRegistrar registerGetRangeDiff("get_range_diff", &getRangeDiff);

} // namespace

} // namespace quillet::host
