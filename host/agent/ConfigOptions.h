#pragma once

#include "core/AgentSetting.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace quillet::host {

// An agent's session configuration options (ACP "configOptions": selects
// whose values may come in named groups) as the application's settings.
// Options of other types, and anything malformed, are left out; a group
// whose name is not text is a group without a name ("").
std::vector<AgentSetting> flattenConfigOptions(const nlohmann::json& options);

} // namespace quillet::host
