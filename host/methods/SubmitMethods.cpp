/*
 * Posts a pull request review built from locally stored drafts, but only when the caller's list of
 * drafts agrees with the store. The stored drafts are gathered by id, each expected item is
 * compared with its row, and the caller's order then shapes the submission. An outbox entry is
 * opened before the hosting call and closed on success or on an EngineFailure. Drafts are marked
 * submitted only after the hosting call returns, so a failed submission leaves them local.
 */
#include "EngineContext.h"
#include "hosting/HostingBackend.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

#include <glib.h>

#include <map>
#include <set>

namespace quillet::host {

namespace {

using nlohmann::json;

std::string bodyDigest(const std::string& body)
{
    // GLib returns a newly allocated string, so it is copied before g_free releases it; the
    // explicit length makes the digest cover embedded zero bytes too.
    gchar* digest
        = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(body.data()), body.size());
    std::string hex(digest);
    g_free(digest);
    return hex;
}

bool sameDraft(const json& expected, const DraftRow& draft)
{
    if (!expected.is_object())
        return false;
    // A missing key and a value of the wrong type both read as nullopt, so an absent or null
    // startLine matches a draft without one, while a missing line never equals the draft's line.
    auto text = [&](const char* key) {
        auto it = expected.find(key);
        return it != expected.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>())
                                                       : std::nullopt;
    };
    auto number = [&](const char* key) {
        auto it = expected.find(key);
        return it != expected.end() && it->is_number_integer() ? std::optional<std::int64_t>(it->get<std::int64_t>())
                                                               : std::nullopt;
    };
    // The text itself, or its SHA-256 in lower-case hex: a review's drafts
    // together may be longer than a request can be.
    const auto body = text("body");
    const auto digest = text("bodySha256");
    // Either form is enough, but an item with neither is a mismatch; given both, both must match.
    if (!body && !digest)
        return false;
    if (body && *body != draft.body)
        return false;
    if (digest && *digest != bodyDigest(draft.body))
        return false;
    return text("path") == draft.path && number("line") == std::optional<std::int64_t>(draft.line)
        && number("startLine") == draft.startLine && text("side") == draft.side && text("scopeKey") == draft.scopeKey;
}

Task<json> submitReview(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const std::string event = requireEnum(params, "event", {"COMMENT", "APPROVE", "REQUEST_CHANGES"});
    const std::string body = requireString(params, "body");
    const json& expected = requireArray(params, "expectedDrafts");

    // What the reviewer saw must be exactly what would be posted.
    std::map<std::string, DraftRow> local;
    for (auto& draft : context.store.listDrafts(scope.scope.key))
        if (draft.state == kDraftStateLocal && !draft.replyToThreadId)
            local.emplace(draft.id, std::move(draft));
    std::set<std::string> seen;
    // Equal counts, no repeated id and a match for each id together prove the two sets equal: with
    // local drafts a and b, the list a, a passes the count but fails on its second a.
    bool matches = expected.size() == local.size();
    std::vector<std::string> order;
    for (const auto& item : expected) {
        if (!matches)
            break;
        std::string id = item.is_object() && item.contains("id") && item["id"].is_string()
            ? item["id"].get<std::string>()
            : std::string();
        auto it = local.find(id);
        if (it == local.end() || !seen.insert(id).second || !sameDraft(item, it->second))
            matches = false;
        else
            order.push_back(id);
    }
    if (!matches)
        refuse("Your drafts changed since this review was prepared. Check them and submit again.");
    bool blankBody = true;
    for (char c : body)
        if (!g_ascii_isspace(c))
            blankBody = false;
    // An approval may stand alone; the other two events need a non-blank body or at least one
    // draft.
    if (event != "APPROVE" && blankBody && local.empty())
        refuse("Add a comment or a summary before submitting this review.");

    HostingReviewSubmission submission;
    submission.commitSha = scope.scope.headSha;
    submission.event = event;
    submission.body = body;
    for (const auto& id : order) {
        const DraftRow& draft = local.at(id);
        HostingReviewComment comment;
        comment.path = draft.path;
        comment.line = draft.line;
        comment.side = draft.side;
        comment.body = draft.body;
        if (draft.startLine && *draft.startLine != draft.line) {
            comment.startLine = draft.startLine;
            comment.startSide = draft.side;
        }
        submission.comments.push_back(std::move(comment));
    }

    const std::string outbox = context.store.beginOutbox("review", scope.scope.key);
    std::string url;
    try {
        url = co_await context.hosting.submitReview(scope.hostingRepo(), scope.scope.prNumber, std::move(submission));
    } catch (const EngineFailure& failure) {
        context.store.finishOutbox(outbox, "failed: " + failure.message());
        throw;
    }
    // Posted: the drafts leave the local list together.
    context.store.transaction([&] {
        context.store.markDraftsSubmitted(order);
        context.store.finishOutbox(outbox, url);
    });
    context.emit(scope.scope.key, "", DraftsChangedPayload{});
    co_return json{{"url", url}};
}

const MethodRegistrar registerSubmitReview(EngineMethod::submitReview, &submitReview);

} // namespace

} // namespace quillet::host
