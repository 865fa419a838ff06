#pragma once

#include "store/Rows.h"

#include <nlohmann/json.hpp>

#include <vector>

// The JSON forms the engine answers with, built from store rows. Keys are
// the record field names the application decodes; optional fields are left
// out when absent, never sent as null. A note's form, which carries its
// anchor on the shown head, lives with the note methods; a scope's is
// PullRequestScope::toJson.
namespace quillet::host {

// EngineRepo {id, path, owner, name}
nlohmann::json encodeRepo(const RepoRow& repo);
// ReviewDraft
nlohmann::json encodeDraft(const DraftRow& draft);
nlohmann::json encodeDrafts(const std::vector<DraftRow>& drafts);
// PROverviewRecord {repoId, prNumber, headSha, agent, createdAt, overview}
nlohmann::json encodeOverview(const OverviewRow& overview);

} // namespace quillet::host
