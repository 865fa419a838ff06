#include "records/WireRecords.h"

namespace quillet::host {

using nlohmann::json;

json encodeRepo(const RepoRow& repo)
{
    return {{"id", repo.id}, {"path", repo.path}, {"owner", repo.owner}, {"name", repo.name}};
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
