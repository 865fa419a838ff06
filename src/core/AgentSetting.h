#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A setting the running agent reports ("agent://config"). Identity: `id`.
struct AgentSetting {
    struct Choice {
        std::string value;
        std::string name;
        std::optional<std::string> description;
        std::optional<std::string> group;

        static Choice fromJson(const nlohmann::json& json);
        nlohmann::json toJson() const;
        bool operator==(const Choice&) const = default;
    };
    // The choices listed under one group name, for a menu.
    struct Group {
        // Position, from 0.
        std::int64_t id = 0;
        // Absent for the choices without a group.
        std::optional<std::string> name;
        std::vector<Choice> choices;
        bool operator==(const Group&) const = default;
    };

    std::string id;
    std::string name;
    std::string currentValue;
    std::vector<Choice> options;
    // "model" and "thought_level" are recognised.
    std::optional<std::string> category;

    static AgentSetting fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentSetting&) const = default;

    // "Model", "Reasoning", or the name.
    std::string label() const;
    // The agent panel's setting menu is labelled with this choice.
    Choice currentChoice() const;
    std::vector<Group> groups() const;
};

} // namespace quillet
