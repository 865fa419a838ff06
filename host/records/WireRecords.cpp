/*
 * Each encoder is a stateless, one-way conversion from a store row to a JSON value. A repo is
 * written out key by key here, while a draft, note or overview is copied into a record whose
 * toJson picks the keys.
 */
#include "records/WireRecords.h"

#include "core/JsonDecode.h"
#include "core/PROverviewRecord.h"
#include "core/ReviewDraft.h"

namespace quillet::host {

using nlohmann::json;

namespace {

// The store keeps a side as its wire text ("LEFT" or "RIGHT").
LineSelection::Side sideOf(const std::string& side)
{
    // Wrapping the text in a JSON value lets the record's own codec map it, so no second table of
    // side names is kept here.
    return decodeJson<LineSelection::Side>(json(side));
}

} // namespace

json encodeRepo(const RepoRow& repo)
{
    return {{"id", repo.id}, {"path", repo.path}, {"owner", repo.owner}, {"name", repo.name}};
}

json encodeDraft(const DraftRow& draft)
{
    // The fields are matched by position, so two neighbours of the same type would still compile
    // if swapped.
    return ReviewDraft{draft.id,        draft.scopeKey,        draft.path,     draft.line,
                       draft.startLine, sideOf(draft.side),    draft.body,     draft.authorType,
                       draft.state,     draft.replyToThreadId, draft.createdAt}
        .toJson();
}

json encodeDrafts(const std::vector<DraftRow>& drafts)
{
    // Starting from an explicit array makes an empty list encode as [] and not as null.
    json out = json::array();
    for (const auto& draft : drafts) {
        out.push_back(encodeDraft(draft));
    }
    return out;
}

json encodeNote(const NoteRow& note, const std::optional<PrivateReviewNote::Anchor>& anchor)
{
    return PrivateReviewNote{note.id,        note.repoId,       note.prNumber, note.path,      note.line,
                             note.startLine, sideOf(note.side), note.body,     note.commitSha, note.done,
                             note.createdAt, note.doneAt,       anchor}
        .toJson();
}

json encodeOverview(const OverviewRow& overview)
{
    return PROverviewRecord{overview.repoId, overview.prNumber,  overview.headSha,
                            overview.agent,  overview.createdAt, JSONValue(overview.overview)}
        .toJson();
}

} // namespace quillet::host
