#pragma once

#include "core/PrivateReviewNote.h"
#include "store/Rows.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// The JSON forms the engine answers with, built from store rows. Drafts,
// notes and overviews go through the records and codecs the application
// decodes them with (core/ReviewDraft.h, core/PrivateReviewNote.h,
// core/PROverviewRecord.h), so both sides read and write the same keys; a
// scope's form is PullRequestScope::toJson.
namespace quillet::host {

// EngineRepo {id, path, owner, name}
nlohmann::json encodeRepo(const RepoRow& repo);
nlohmann::json encodeDraft(const DraftRow& draft);
nlohmann::json encodeDrafts(const std::vector<DraftRow>& drafts);
// `anchor`: the note's lines on the head it is shown for; none when a change
// since has touched them.
nlohmann::json encodeNote(const NoteRow& note, const std::optional<PrivateReviewNote::Anchor>& anchor);
nlohmann::json encodeOverview(const OverviewRow& overview);

} // namespace quillet::host
