#pragma once

#include "store/Rows.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

// The JSON forms the engine answers with, built from store rows. Keys are
// the record field names the application decodes; optional fields are left
// out when absent, never sent as null.
namespace quillet::host {

// Where a note's lines are on the head being shown; none = outdated.
struct NoteAnchor {
    int64_t line = 0;
    std::optional<int64_t> startLine;
};

// EngineRepo {id, path, owner, name}
nlohmann::json encodeRepo(const RepoRow& repo);
// ReviewScope {key, repoId, prNumber, baseSha, headSha, mergeBaseSha}
nlohmann::json encodeScope(const ScopeRow& scope);
// ReviewDraft
nlohmann::json encodeDraft(const DraftRow& draft);
nlohmann::json encodeDrafts(const std::vector<DraftRow>& drafts);
// PrivateReviewNote, with its anchor on the current head
nlohmann::json encodeNote(const NoteRow& note, const std::optional<NoteAnchor>& anchor);
// PROverviewRecord {repoId, prNumber, headSha, agent, createdAt, overview}
nlohmann::json encodeOverview(const OverviewRow& overview);

} // namespace quillet::host
