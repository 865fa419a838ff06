/*
 * Lists pull requests and their review states from the hosting service, and opens one for review.
 * The two listings only reshape what the service returns. Opening joins three sources: the service
 * names the head and base commits, the local clone supplies their merge base, and the store keeps
 * the resulting scope, whose key later requests send back. Nothing is stored until the merge base
 * is known, so a failed opening leaves no scope behind.
 */
#include "EngineContext.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "methods/MethodSupport.h"
#include "methods/PullRequestScope.h"
#include "methods/ReviewSnapshotDump.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

#include "core/EngineRecords.h"

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> listPrs(EngineContext& context, const json& params)
{
    const HostingRepo hosted = requireHostingRepo(context, params);
    const std::string state = requirePRState(params);
    std::vector<HostingPR> prs = co_await context.hosting.listPRs(hosted, state);
    json result = json::array();
    for (const auto& pr : prs) {
        // Fields are copied one by one into the wire record, so a field added to HostingPR reaches
        // the application only once it is also set here.
        EnginePR item;
        item.number = pr.number;
        item.title = pr.title;
        item.author = pr.author;
        item.headRefName = pr.headRefName;
        item.baseRefName = pr.baseRefName;
        item.isDraft = pr.isDraft;
        item.labels = pr.labels;
        item.updatedAt = pr.updatedAt;
        item.state = pr.state;
        result.push_back(item.toJson());
    }
    co_return result;
}

Task<json> reviewStatuses(EngineContext& context, const json& params)
{
    const HostingRepo hosted = requireHostingRepo(context, params);
    const std::string state = requirePRState(params);
    std::vector<HostingReviewStatus> statuses = co_await context.hosting.reviewStatuses(hosted, state);
    json result = json::array();
    for (const auto& status : statuses) {
        json item{
            {"prNumber", status.prNumber}, {"headSha", status.headSha}, {"reviewRequested", status.reviewRequested}};
        // Without a review of yours the member is left out, not sent as null, so a reader has to
        // test for its presence.
        if (status.yourReviewCommit)
            item["yourReview"] = json{{"commitSha", *status.yourReviewCommit}};
        result.push_back(std::move(item));
    }
    co_return result;
}

// The merge base once both commits are in the clone, fetching what is
// missing; nullopt when they have no common history.
Task<std::optional<std::string>> fetchedMergeBase(EngineContext& context, RepoRow repo, std::int64_t number,
                                                  HostingPR pr)
{
    // The repository and pull request are taken by value, so the coroutine holds its own copies
    // while it is suspended in git.
    std::vector<std::string> asked{pr.baseSha, pr.headSha};
    std::vector<std::string> missing = co_await context.git.missingCommits(repo.path, std::move(asked));
    // Both commits are already there, so fetching them cannot help. The empty result sends openPr
    // on to its check for a shallow clone.
    if (missing.empty())
        co_return std::nullopt;
    Git::FetchedCommits fetched = co_await context.git.fetchPull(repo.path, int(number), std::move(missing));
    // A commit still missing after the fetch ends the opening. When the clone itself is at fault,
    // the message names its folder and adds the fault's text straight after the path, with no
    // separator put in here; otherwise origin is named.
    if (!fetched.missing.empty() && fetched.cloneFault)
        throw EngineFailure("The commits of pull request #" + std::to_string(number)
                            + " could not be fetched into the clone at " + repo.path + *fetched.cloneFault);
    if (!fetched.missing.empty())
        throw EngineFailure("The commits of pull request #" + std::to_string(number)
                            + " could not be fetched from origin.");
    // Asked again now that both commits are present. This can still come back empty, for instance
    // when the history is cut short.
    co_return co_await context.git.mergeBase(repo.path, pr.baseSha, pr.headSha);
}

Task<json> openPr(EngineContext& context, const json& params)
{
    const RepoRow repo = requireKnownRepo(context, params);
    const HostingRepo hosted = hostingRepoOf(repo);
    const std::int64_t number = requirePrNumber(params);
    HostingPR pr = co_await context.hosting.prDetail(hosted, number);
    // Both values go on to git as revisions and the head becomes part of the scope key, so
    // anything but a full hash stops here.
    if (!Git::isFullSha(pr.headSha) || !Git::isFullSha(pr.baseSha))
        throw EngineFailure("GitHub did not report the commits of pull request #" + std::to_string(number) + ".");
    // The merge base is found only when both commits are in the clone, as
    // they mostly are: one git run then answers, and the commits are
    // looked for (and fetched) only when it fails.
    auto mergeBase = co_await context.git.mergeBase(repo.path, pr.baseSha, pr.headSha);
    // The attempts run from cheap to costly, and each one runs only if mergeBase is still empty:
    // the clone as it is, then a fetch of missing commits, then a deeper history for a shallow
    // clone.
    if (!mergeBase)
        mergeBase = co_await fetchedMergeBase(context, repo, number, pr);
    // A shallow clone's history may stop short of the merge base.
    if (!mergeBase && co_await context.git.isShallow(repo.path))
        mergeBase = co_await context.git.deepenToMergeBase(repo.path, pr.baseSha, pr.headSha);
    if (!mergeBase)
        throw EngineFailure("Pull request #" + std::to_string(number) + " has no common history with its base.");

    ScopeRow row;
    // Opening the pull request again with the same head and merge base gives the same key, so the
    // upsert meets the existing row. A changed head gives a new key and thus a separate scope.
    row.key = PullRequestScope::keyFor(repo.id, number, pr.headSha, *mergeBase);
    row.repoId = repo.id;
    row.prNumber = number;
    row.baseSha = pr.baseSha;
    row.headSha = pr.headSha;
    row.mergeBaseSha = *mergeBase;
    row = context.store.upsertScope(row);

    PullRequestScope scope{row, repo};
    // This only notes that an export is wanted, and only if one is configured. The file is written
    // later, when exportReviewSnapshot receives the diff for this scope key, so the answer does
    // not wait for it.
    dumpReviewSnapshot(context, scope);
    json result{{"title", pr.title},
                {"url", "https://github.com/" + repo.owner + "/" + repo.name + "/pull/" + std::to_string(number)},
                {"scope", scope.toJson()},
                {"author", pr.author},
                {"headRefName", pr.headRefName},
                {"baseRefName", pr.baseRefName},
                {"isDraft", pr.isDraft}};
    co_return result;
}

const MethodRegistrar registerListPrs(EngineMethod::listPRs, &listPrs);
const MethodRegistrar registerReviewStatuses(EngineMethod::reviewStatuses, &reviewStatuses);
const MethodRegistrar registerOpenPr(EngineMethod::openPR, &openPr);

} // namespace

} // namespace quillet::host
