#pragma once

// Parameter objects that several typed requests share (for the files of
// src/engine only).

#include <nlohmann/json.hpp>

#include <string>

namespace quillet::engine {

// The parameters of a request about one review state.
inline nlohmann::json scopeParams(const std::string& scopeKey)
{
    return nlohmann::json{{"scopeKey", scopeKey}};
}

} // namespace quillet::engine
