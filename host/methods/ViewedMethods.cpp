#include "EngineContext.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "rpc/WriteTurns.h"
#include "store/Store.h"

#include <map>

namespace quillet::host {

namespace {

using nlohmann::json;

struct ViewedSplit {
    json viewed = json::array();
    json changed = json::array();
};

// Marks need paths and head blobs only, so the entries come without line
// counts (a content diff of the whole range): the very list get_diff asks
// for, which the two then share while a pull request opens.
Task<std::vector<GitDiffEntry>> changedFiles(EngineContext& context, const PullRequestScope& scope)
{
    return context.git.diffEntries(scope.repo.path, scope.scope.mergeBaseSha, scope.scope.headSha, false, false);
}

// A mark holds when the file's head blob is still the one it was marked
// on; a mark on another blob means the file changed since.
ViewedSplit split(const std::vector<ViewedRow>& marks, const std::vector<GitDiffEntry>& entries)
{
    std::map<std::string, const GitDiffEntry*> byPath;
    for (const auto& entry : entries)
        byPath.emplace(entry.path, &entry);
    ViewedSplit result;
    for (const auto& mark : marks) {
        auto it = byPath.find(mark.path);
        if (it == byPath.end())
            continue;
        if (it->second->newBlob == mark.blob)
            result.viewed.push_back(mark.path);
        else
            result.changed.push_back(mark.path);
    }
    return result;
}

Task<json> syncViewed(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    std::vector<GitDiffEntry> entries = co_await changedFiles(context, scope);
    std::optional<std::string> syncError;
    try {
        // The marks are ours; the service is asked so that an unreachable
        // one shows up as a sync problem rather than silently.
        co_await context.hosting.viewedState(scope.hostingRepo(), scope.scope.prNumber);
    } catch (const EngineFailure& failure) {
        syncError = failure.message();
    }
    ViewedSplit marks = split(context.store.listViewed(scope.repo.id, scope.scope.prNumber), entries);
    json result{{"viewedPaths", marks.viewed}, {"changedPaths", marks.changed}};
    if (syncError)
        result["syncError"] = *syncError;
    co_return result;
}

Task<json> setViewed(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const std::string path = requireString(params, "path");
    const bool viewed = requireBool(params, "viewed");
    // A burst of marks reads the range's kept list rather than a copy of
    // it each, and no copy is held while the write waits its turn.
    std::string blob;
    if (const auto kept = context.git.keptDiffEntries(scope.repo.path, scope.scope.mergeBaseSha, scope.scope.headSha)) {
        blob = requireDiffPath(*kept, path).newBlob;
    } else {
        std::vector<GitDiffEntry> entries = co_await changedFiles(context, scope);
        blob = requireDiffPath(entries, path).newBlob;
    }
    co_await takeWriteTurn(context);
    if (viewed) {
        context.store.upsertViewed(ViewedRow{scope.repo.id, scope.scope.prNumber, path, blob, scope.scope.key});
    } else {
        context.store.deleteViewed(scope.repo.id, scope.scope.prNumber, path);
    }
    co_return true;
}

Task<json> listViewed(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    std::vector<GitDiffEntry> entries = co_await changedFiles(context, scope);
    co_return split(context.store.listViewed(scope.repo.id, scope.scope.prNumber), entries).viewed;
}

const MethodRegistrar registerSyncViewed(EngineMethod::syncViewed, &syncViewed);
const MethodRegistrar registerSetViewed(EngineMethod::setViewed, &setViewed);
const MethodRegistrar registerListViewed(EngineMethod::listViewed, &listViewed);

} // namespace

} // namespace quillet::host
