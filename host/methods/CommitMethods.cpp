#include "EngineContext.h"
#include "git/DiffPayloadBuilder.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include <glib.h>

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

// The pull request's commits, older first, with their base merges marked:
// a merge whose other parent is already part of the base branch.
Task<std::vector<Commit>> pullRequestCommits(Git& git, PullRequestScope scope)
{
    std::vector<std::string> args{"log", "--no-color", "--reverse", "--topo-order", "-z",
                                  "--format=%H%x1f%h%x1f%P%x1f%an%x1f%aI%x1f%s", "--end-of-options",
                                  scope.scope.mergeBaseSha + ".." + scope.scope.headSha, "--"};
    std::string out = co_await git.capture(scope.repo.path, std::move(args));
    std::vector<Commit> commits;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\0', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string record = out.substr(pos, end - pos);
        pos = end + 1;
        if (!record.empty() && record.front() == '\n')
            record.erase(0, 1);
        if (record.empty())
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 5; ++i) {
            std::size_t sep = record.find('\x1f', start);
            if (sep == std::string::npos)
                break;
            fields.push_back(record.substr(start, sep - start));
            start = sep + 1;
        }
        fields.push_back(record.substr(start));
        if (fields.size() != 6)
            continue;
        Commit commit{fields[0], fields[1], {}, fields[3], fields[4], fields[5], false};
        gchar** parents = g_strsplit(fields[2].c_str(), " ", -1);
        for (gchar** p = parents; *p; ++p)
            if (**p)
                commit.parents.emplace_back(*p);
        g_strfreev(parents);
        commits.push_back(std::move(commit));
    }
    for (auto& commit : commits) {
        for (std::size_t i = 1; i < commit.parents.size() && !commit.baseMerge; ++i)
            commit.baseMerge = co_await git.isAncestor(scope.repo.path, commit.parents[i], scope.scope.baseSha);
    }
    co_return commits;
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
    std::set<std::string> allowed = co_await pullRequestRevisions(context.git, scope);
    const std::string from = requireRevision(params, "from", allowed, "");
    const std::string to = requireRevision(params, "to", allowed, "");

    std::string oldRev = from;
    bool removed = false;
    if (!includeBaseMerges) {
        // The base commit merged by the range's latest base merge: merging
        // it into `from` gives an old side that already holds the base's
        // changes, so the diff shows only the pull request's own.
        std::vector<Commit> commits = co_await pullRequestCommits(context.git, scope);
        std::optional<std::string> mergedBase;
        for (const auto& commit : commits) {
            if (!commit.baseMerge)
                continue;
            bool inTo = co_await context.git.isAncestor(scope.repo.path, commit.sha, to);
            bool inFrom = co_await context.git.isAncestor(scope.repo.path, commit.sha, from);
            if (!inTo || inFrom)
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

const MethodRegistrar registerListCommits(EngineMethod::listCommits, &listCommits);
const MethodRegistrar registerGetRangeDiff(EngineMethod::getRangeDiff, &getRangeDiff);

} // namespace

} // namespace quillet::host
