#pragma once

#include <nlohmann/json.hpp>

namespace quillet::host {

// An agent's session configuration options (ACP "configOptions": selects
// whose values may come in named groups) as the application's settings
// list: [{id, name, currentValue, options:[{value, name, description?,
// group?}], category?}]. Options of other types, and anything malformed,
// are left out; the result is always a list.
nlohmann::json flattenConfigOptions(const nlohmann::json& options);

} // namespace quillet::host
