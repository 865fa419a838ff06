#include "EngineContext.h"
#include "git/Git.h"
#include "methods/MethodSupport.h"
#include "records/WireRecords.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "rpc/WriteTurns.h"
#include "store/Store.h"

#include <algorithm>

namespace quillet::host {

namespace {

using nlohmann::json;

constexpr const char* kNoSuchDraft = "This draft no longer exists.";
constexpr const char* kBlankBody = "Write something before saving the comment.";
// Scopes whose changed paths are kept; a few windows' worth.
constexpr size_t kDiffPathCacheSize = 64;

void draftsChanged(EngineContext& context, const std::string& scopeKey)
{
    context.emit(scopeKey, "", DraftsChangedPayload{});
}

// Refuses a path that is not a file of the scope's diff. Drafts name the
// file by its current path (a deleted file by its old one), the path a
// review comment must carry when it is submitted; an old path of a renamed
// file would be refused by the hosting service at submission.
Task<void> requirePathInDiff(EngineContext& context, ScopeRow scope, std::string path)
{
    auto cached = context.scopeDiffPaths.find(scope.key);
    if (cached == context.scopeDiffPaths.end()) {
        const RepoRow repo = repoOfScope(context, scope);
        const std::vector<GitDiffEntry> entries
            = co_await context.git.diffEntries(repo.path, scope.mergeBaseSha, scope.headSha, false, false);
        std::vector<std::string> paths;
        paths.reserve(entries.size());
        for (const auto& entry : entries) {
            paths.push_back(entry.path);
        }
        if (context.scopeDiffPaths.size() >= kDiffPathCacheSize) {
            context.scopeDiffPaths.clear();
        }
        cached = context.scopeDiffPaths.insert_or_assign(scope.key, std::move(paths)).first;
    }
    const auto& paths = cached->second;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
        refuse("\"" + path + "\" is not a file of this pull request's diff.");
    }
}

Task<json> listDrafts(EngineContext& context, const json& params)
{
    const ScopeRow scope = requireScope(context, params);
    co_return encodeDrafts(context.store.listDrafts(scope.key));
}

Task<json> listOutdatedDrafts(EngineContext& context, const json& params)
{
    const ScopeRow scope = requireScope(context, params);
    co_return encodeDrafts(context.store.listOutdatedDrafts(scope.key));
}

Task<json> createDraft(EngineContext& context, const json& params)
{
    // Every parameter is checked before anything is written.
    const ScopeRow scope = requireScope(context, params);
    DraftRow draft;
    draft.scopeKey = scope.key;
    draft.repoId = scope.repoId;
    draft.prNumber = scope.prNumber;
    draft.path = requireString(params, "path");
    draft.line = requireInt(params, "line", 1, kMaxLine);
    draft.startLine = optionalInt(params, "startLine", 1, kMaxLine);
    draft.side = requireSide(params);
    draft.body = requireNonBlankString(params, "body", kBlankBody);
    if (draft.startLine && *draft.startLine > draft.line) {
        refuse("The comment's first line comes after its last line.");
    }
    if (draft.path.empty()) {
        refuse("The comment names no file.");
    }
    co_await requirePathInDiff(context, scope, draft.path);
    co_await takeWriteTurn(context);
    // The scope may have gone while git ran (its repo removed).
    if (!context.store.findScope(scope.key)) {
        refuse("This review is no longer known to the engine. Open the pull request again.");
    }
    draft.authorType = "reviewer";
    draft.state = kDraftStateLocal;
    const DraftRow saved = context.store.insertDraft(draft);
    draftsChanged(context, saved.scopeKey);
    co_return encodeDraft(saved);
}

Task<json> updateDraft(EngineContext& context, const json& params)
{
    const std::string id = requireString(params, "id");
    const std::string body = requireNonBlankString(params, "body", kBlankBody);
    co_await takeWriteTurn(context);
    const auto updated = context.store.updateDraftBody(id, body);
    if (!updated) {
        refuse(kNoSuchDraft);
    }
    draftsChanged(context, updated->scopeKey);
    co_return encodeDraft(*updated);
}

Task<json> deleteDraft(EngineContext& context, const json& params)
{
    const std::string id = requireString(params, "id");
    co_await takeWriteTurn(context);
    const auto draft = context.store.findDraft(id);
    // A draft that is already gone is what the caller wanted.
    if (draft && context.store.deleteDraft(id)) {
        draftsChanged(context, draft->scopeKey);
    }
    co_return true;
}

const MethodRegistrar registerListDrafts(EngineMethod::listDrafts, &listDrafts);
const MethodRegistrar registerListOutdated(EngineMethod::listOutdatedDrafts, &listOutdatedDrafts);
const MethodRegistrar registerCreateDraft(EngineMethod::createDraft, &createDraft);
const MethodRegistrar registerUpdateDraft(EngineMethod::updateDraft, &updateDraft);
const MethodRegistrar registerDeleteDraft(EngineMethod::deleteDraft, &deleteDraft);

} // namespace

} // namespace quillet::host
