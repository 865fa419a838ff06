#pragma once

#include "core/AgentSetting.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <vector>

namespace quillet::host {

// An agent's session configuration options (ACP "configOptions": selects
// whose values may come in named groups) as the application's settings.
// Options of other types, and anything malformed, are left out; a group
// whose name is not text is a group without a name ("").
//
// The agent writes them, and each is a menu of the agent panel: what is kept
// is bounded. Real agents report a few settings of at most a few hundred
// choices (the models of a service). Past kMaxSettings settings and
// kMaxChoices choices of a setting the rest are left out; names are cut to a
// line of a menu and descriptions to a tooltip's few lines. An id or value
// is sent back as it came: a setting or choice whose id or value is longer
// than kMaxValueBytes is left out, not cut.
struct ConfigBounds {
    static constexpr std::size_t kMaxSettings = 32;
    static constexpr std::size_t kMaxChoices = 200;
    static constexpr std::size_t kNameBytes = 128;
    static constexpr std::size_t kDescriptionBytes = 1024;
    static constexpr std::size_t kMaxValueBytes = 1024;
};
std::vector<AgentSetting> flattenConfigOptions(const nlohmann::json& options);

} // namespace quillet::host
