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

// Whether a commit merges the base: one of its other parents is already
// part of the base branch. Every parent of a pull request commit is an
// ancestor of head, so it is part of the base exactly when the walk from
// head that stops at the base (Git::commitsOnlyIn) misses it. Without that
// walk (the base is missing) no merge is known to come from the base.
template <class Parents>
bool mergesBase(const Parents& parents, const std::optional<CommitIdSet>& outsideBase)
{
    if (!outsideBase)
        return false;
    for (std::size_t i = 1; i < parents.size(); ++i)
        if (!outsideBase->contains(parents[i]))
            return true;
    return false;
}

// What `git log` prints of each commit for the list.
constexpr const char* kCommitFormat = "--format=%H%x1f%h%x1f%P%x1f%an%x1f%aI%x1f%s";

// The wire commits of `git log -z` output in kCommitFormat, in its order,
// read straight from the text: thousands of commits, no copy in between.
json commitItems(std::string_view out, const std::optional<CommitIdSet>& outsideBase)
{
    json list = json::array();
    list.get_ref<json::array_t&>().reserve(std::size_t(std::count(out.begin(), out.end(), '\0')) + 1);
    std::vector<std::string_view> parents;
    while (!out.empty()) {
        std::size_t end = out.find('\0');
        std::string_view record = out.substr(0, end);
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        if (!record.empty() && record.front() == '\n')
            record.remove_prefix(1);
        if (record.empty())
            continue;
        // sha, short sha, parents, author, date, then the subject (the rest).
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
        parents.clear();
        for (std::string_view rest = fields[2]; !rest.empty();) {
            std::size_t space = rest.find(' ');
            if (space != 0)
                parents.push_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        json item{{"sha", fields[0]},    {"shortSha", fields[1]},   {"subject", fields[5]},
                  {"author", fields[3]}, {"authoredAt", fields[4]}, {"baseMerge", mergesBase(parents, outsideBase)}};
        if (!parents.empty())
            item["parent"] = parents.front();
        list.push_back(std::move(item));
    }
    return list;
}

// The pull request's commits, older first, with their base merges marked:
// two git runs side by side, however many commits and merges there are.
Task<json> pullRequestCommits(Git& git, PullRequestScope scope)
{
    std::vector<std::string> args{
        "log", "--no-color",  "--reverse",        "--topo-order",
        "-z",  kCommitFormat, "--end-of-options", scope.scope.mergeBaseSha + ".." + scope.scope.headSha,
        "--"};
    auto both = whenAll(git.capture(scope.repo.path, std::move(args)),
                        git.commitsOnlyIn(scope.repo.path, scope.scope.headSha, scope.scope.baseSha));
    auto [out, outsideBase] = co_await std::move(both);
    co_return commitItems(out, outsideBase);
}

// The pull request commits that `tip` reaches, itself included. A commit of
// the range reaches another only through commits of the range, and a
// revision outside it (the merge base or an ancestor of it) reaches none of
// them, so the range's own parent links tell which are ancestors of `tip`.
std::unordered_set<std::string_view> reachableFrom(const std::vector<GitCommitLinks>& commits, const std::string& tip)
{
    std::unordered_map<std::string_view, const GitCommitLinks*> bySha;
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

// The reviewer's previous review as list_commits reports it, or nullopt.
Task<std::optional<json>> previousReview(EngineContext& context, PullRequestScope scope)
{
    std::optional<HostingReview> last;
    try {
        last = co_await context.hosting.lastReview(scope.hostingRepo(), scope.scope.prNumber);
    } catch (const EngineFailure& failure) {
        // The commit list is still useful without the previous review.
        g_message("list_commits: previous review unavailable: %s", failure.message().c_str());
    }
    if (!last || !Git::isFullSha(last->commitSha))
        co_return std::nullopt;
    // Mostly the commit is in the clone, and the one question whether it
    // leads to head tells that too.
    GitAncestry ancestry = co_await context.git.ancestry(scope.repo.path, last->commitSha, scope.scope.headSha);
    bool available = ancestry != GitAncestry::unknown;
    if (!available) {
        available = co_await context.git.hasCommit(scope.repo.path, last->commitSha);
        if (!available) {
            std::vector<std::string> wanted{last->commitSha};
            Git::FetchedCommits fetched
                = co_await context.git.fetchPull(scope.repo.path, int(scope.scope.prNumber), std::move(wanted));
            available = fetched.missing.empty();
        }
        if (available)
            ancestry = co_await context.git.ancestry(scope.repo.path, last->commitSha, scope.scope.headSha);
    }
    json review{{"commitSha", last->commitSha},
                {"submittedAt", last->submittedAt},
                {"state", last->state},
                {"available", available}};
    const bool ancestor = ancestry == GitAncestry::ancestor;
    if (ancestor) {
        // The pull request's own commits since then; base commits that
        // a base merge brought in are not new work to review.
        std::vector<std::string> args{"rev-list",
                                      "--count",
                                      "--end-of-options",
                                      scope.scope.headSha,
                                      "^" + last->commitSha,
                                      "^" + scope.scope.mergeBaseSha,
                                      "--"};
        std::string count = co_await context.git.capture(scope.repo.path, std::move(args));
        review["newCommits"] = std::stoll(count);
    }
    co_return review;
}

Task<json> listCommits(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    // A shallow clone's walk of the range would stop where its history
    // does, leaving out commits and base merges without a word: its history
    // is completed first, or the answer says it is not.
    Task<std::optional<std::string>> deepening = context.git.deepenPullRequestCommits(
        scope.repo.path, scope.scope.baseSha, scope.scope.headSha, scope.scope.mergeBaseSha);
    const std::optional<std::string> incomplete = co_await std::move(deepening);
    // The hosting service is asked while git lists the commits.
    auto both = whenAll(pullRequestCommits(context.git, scope), previousReview(context, scope));
    auto [commits, last] = co_await std::move(both);
    json result{{"commits", std::move(commits)}};
    if (last)
        result["lastReview"] = std::move(*last);
    if (incomplete)
        result["incomplete"] = *incomplete;
    co_return result;
}

Task<json> getRangeDiff(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const bool includeBaseMerges = requireBool(params, "includeBaseMerges");
    const bool ignoreWhitespace = requireBool(params, "ignoreWhitespace");
    std::set<std::string> allowed;
    std::vector<GitCommitLinks> commits;
    std::optional<CommitIdSet> outsideBase;
    if (includeBaseMerges) {
        allowed = co_await pullRequestRevisions(context.git, scope);
    } else {
        // The range's commits answer both which revisions it may name and
        // which of its merges come from the base.
        auto both
            = whenAll(context.git.commitLinks(scope.repo.path, scope.scope.mergeBaseSha + ".." + scope.scope.headSha),
                      context.git.commitsOnlyIn(scope.repo.path, scope.scope.headSha, scope.scope.baseSha));
        std::tie(commits, outsideBase) = co_await std::move(both);
        allowed = revisionsOf(scope, commits);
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
            if (!mergesBase(commit.parents, outsideBase))
                continue;
            if (inTo.count(commit.sha) == 0 || inFrom.count(commit.sha) > 0)
                continue;
            mergedBase = commit.parents[1];
        }
        if (!mergedBase) {
            removed = true; // nothing to remove
        } else {
            if (auto tree = co_await context.git.mergeTree(scope.repo.path, from, *mergedBase)) {
                oldRev = *tree;
                removed = true;
                rememberEngineTree(scope.scope.key, *tree);
            }
        }
    }
    DiffPayload diff = co_await DiffPayloadBuilder::build(context.git, scope.repo.path, oldRev, to, ignoreWhitespace,
                                                          scope.scope.key);
    co_return json{{"diff", diff.toJson()}, {"oldRev", oldRev}, {"baseMergesRemoved", removed}};
}

const MethodRegistrar registerListCommits(EngineMethod::listCommits, &listCommits);
const MethodRegistrar registerGetRangeDiff(EngineMethod::getRangeDiff, &getRangeDiff);

} // namespace

} // namespace quillet::host
