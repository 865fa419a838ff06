#include "records/WireRecords.h"

namespace quillet::host {

using nlohmann::json;

json encodeRepo(const RepoRow& repo)
{
    return {{"id", repo.id}, {"path", repo.path}, {"owner", repo.owner}, {"name", repo.name}};
}

json encodeScope(const ScopeRow& scope)
{
    return {{"key", scope.key},
            {"repoId", scope.repoId},
            {"prNumber", scope.prNumber},
            {"baseSha", scope.baseSha},
            {"headSha", scope.headSha},
            {"mergeBaseSha", scope.mergeBaseSha}};
}

json encodeDraft(const DraftRow& draft)
{
    json out = {{"id", draft.id},
                {"scopeKey", draft.scopeKey},
                {"path", draft.path},
                {"line", draft.line},
                {"side", draft.side},
                {"body", draft.body},
                {"authorType", draft.authorType},
                {"state", draft.state},
                {"createdAt", draft.createdAt}};
    if (draft.startLine) {
        out["startLine"] = *draft.startLine;
    }
    if (draft.replyToThreadId) {
        out["replyToThreadId"] = *draft.replyToThreadId;
    }
    return out;
}

json encodeDrafts(const std::vector<DraftRow>& drafts)
{
    json out = json::array();
    for (const auto& draft : drafts) {
        out.push_back(encodeDraft(draft));
    }
    return out;
}

json encodeNote(const NoteRow& note, const std::optional<NoteAnchor>& anchor)
{
    json out = {{"id", note.id},
                {"repoId", note.repoId},
                {"prNumber", note.prNumber},
                {"path", note.path},
                {"line", note.line},
                {"side", note.side},
                {"body", note.body},
                {"commitSha", note.commitSha},
                {"done", note.done},
                {"createdAt", note.createdAt}};
    if (note.startLine) {
        out["startLine"] = *note.startLine;
    }
    if (note.doneAt) {
        out["doneAt"] = *note.doneAt;
    }
    if (anchor) {
        json a = {{"line", anchor->line}};
        if (anchor->startLine) {
            a["startLine"] = *anchor->startLine;
        }
        out["anchor"] = std::move(a);
    }
    return out;
}

json encodeOverview(const OverviewRow& overview)
{
    return {{"repoId", overview.repoId},
            {"prNumber", overview.prNumber},
            {"headSha", overview.headSha},
            {"agent", overview.agent},
            {"createdAt", overview.createdAt},
            {"overview", overview.overview}};
}

} // namespace quillet::host
