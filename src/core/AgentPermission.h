#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quillet {

// A permission request of the running agent. Identity: `requestId`.
struct AgentPermission {
    struct Choice {
        // Sent back as "optionId".
        std::string id;
        std::string label;

        static Choice fromJson(const nlohmann::json& json);
        nlohmann::json toJson() const;
        bool operator==(const Choice&) const = default;
    };

    std::string requestId;
    std::string title;
    std::string kind;
    std::vector<Choice> options;

    static AgentPermission fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentPermission&) const = default;
};

} // namespace quillet
