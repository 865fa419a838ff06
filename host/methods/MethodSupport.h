#pragma once

#include "store/Rows.h"

#include <nlohmann/json.hpp>

namespace quillet::host {

struct EngineContext;

// Lookups every method needs: the id from the params, refused with a
// ready-to-show sentence when the engine does not know it.

// "scopeKey" of a pull request opened with "open_pr".
ScopeRow requireScope(EngineContext& context, const nlohmann::json& params);
// "repoId" of a repository added with "add_repo".
RepoRow requireKnownRepo(EngineContext& context, const nlohmann::json& params);
// The repository a scope belongs to.
RepoRow repoOfScope(EngineContext& context, const ScopeRow& scope);

} // namespace quillet::host
