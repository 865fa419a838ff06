#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillet {

// A coding agent the engine can run. Identity: `id`.
struct NativeAgent {
    std::string id;
    std::string name;
    // Shown only; never run by the application.
    std::optional<std::string> command;
    // Only an available agent can be started.
    bool available = false;
    bool installable = false;
    std::optional<std::string> note;

    static NativeAgent fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const NativeAgent&) const = default;
};

} // namespace quillet
