/*
 * Lists the review threads of a pull request in which the viewer has commented, and tells for each
 * whether the pull request's author replied afterwards and whether the code near it changed. The
 * viewer, the pull request, its threads and the last review come from the hosting backend; the
 * comparison of the reviewed commit with the head is made in the local clone. A separate method
 * hands the check of that feedback to the agent by queueing a prompt.
 */
#include "EngineContext.h"
#include "agent/AgentPromptMethod.h"
#include "git/Git.h"
#include "git/LineMapper.h"
#include "hosting/HostingBackend.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

namespace quillet::host {

namespace {

using nlohmann::json;

// How far around a thread's line a change counts as touching its code.
constexpr std::int64_t kCodeChangeMargin = 3;

// A missing key, a value that is not a string and an `object` that is no JSON object all read as
// empty, so an odd thread gives blank fields instead of an exception.
std::string stringField(const json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Task<json> getReviewFeedback(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    HostingRepo repo = scope.hostingRepo();
    const std::string viewer = co_await context.hosting.viewer();
    HostingPR pr = co_await context.hosting.prDetail(repo, scope.scope.prNumber);
    json threads = co_await context.hosting.threads(repo, scope.scope.prNumber);
    std::optional<HostingReview> last = co_await context.hosting.lastReview(repo, scope.scope.prNumber);

    std::optional<std::string> since;
    bool sinceAvailable = false;
    // Two separate facts: the commit may be known yet absent from the clone. Then "sinceCommit" is
    // still reported, but no thread gets "codeChanged".
    if (last && Git::isFullSha(last->commitSha)) {
        since = last->commitSha;
        sinceAvailable = co_await context.git.hasCommit(scope.repo.path, *since);
    }

    json list = json::array();
    for (const auto& thread : threads) {
        if (!thread.is_object() || !thread.contains("comments") || !thread["comments"].is_array())
            continue;
        const json& comments = thread["comments"];
        // Index of the viewer's last comment, -1 for none. With the authors A, viewer, A it ends
        // as 1, and only the comment at 2 can count as a reply.
        std::ptrdiff_t viewerLast = -1;
        for (std::size_t i = 0; i < comments.size(); ++i)
            if (stringField(comments[i], "author") == viewer)
                viewerLast = std::ptrdiff_t(i);
        if (viewerLast < 0 || comments.empty())
            continue;
        bool authorReplied = false;
        // An empty author must not be compared, as a comment without an author also reads as empty
        // and would pass for a reply.
        for (std::size_t i = std::size_t(viewerLast) + 1; i < comments.size(); ++i)
            if (!pr.author.empty() && stringField(comments[i], "author") == pr.author)
                authorReplied = true;
        const json& first = comments.front();
        const json& lastComment = comments.back();
        json item{{"threadId", stringField(thread, "id")}, {"path", stringField(thread, "path")}};
        std::optional<std::int64_t> line;
        if (thread.contains("line") && thread["line"].is_number_integer()) {
            line = thread["line"].get<std::int64_t>();
            item["line"] = *line;
        }
        // A missing or unknown side counts as RIGHT.
        const std::string side = stringField(thread, "side") == "LEFT" ? "LEFT" : "RIGHT";
        item["side"] = side;
        item["firstBody"] = stringField(first, "body");
        item["lastBody"] = stringField(lastComment, "body");
        item["lastAuthor"] = stringField(lastComment, "author");
        item["lastAt"] = stringField(lastComment, "createdAt");
        item["resolved"] = thread.value("isResolved", false);
        item["outdated"] = thread.value("isOutdated", false);
        item["authorReplied"] = authorReplied;
        // Only right-side lines of the reviewed commit can be followed to
        // the head; anything else stays unknown.
        if (since && sinceAvailable && line && side == "RIGHT") {
            auto hunks = co_await LineMapper::hunksBetween(context.git, scope.repo.path, *since, scope.scope.headSha,
                                                           stringField(thread, "path"));
            if (hunks)
                item["codeChanged"] = LineMapper::touches(
                    *hunks,
                    LineMapper::Range{std::max<std::int64_t>(1, *line - kCodeChangeMargin), *line + kCodeChangeMargin});
        }
        list.push_back(std::move(item));
    }
    json result{{"viewer", viewer}};
    if (since)
        result["sinceCommit"] = *since;
    result["threads"] = std::move(list);
    co_return result;
}

// The agent answers with one report_feedback_verdict per earlier thread;
// each becomes "agent://feedback".
Task<json> checkFeedback(EngineContext& context, const json& params)
{
    co_return queueAgentPrompt(context, params, EngineMethod::checkFeedback);
}

const MethodRegistrar registerGetReviewFeedback(EngineMethod::getReviewFeedback, &getReviewFeedback);
const MethodRegistrar registerCheckFeedback(EngineMethod::checkFeedback, &checkFeedback);

} // namespace

} // namespace quillet::host
