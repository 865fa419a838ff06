/*
 * Converts an agent's setting to and from JSON and derives what a menu needs from it: a label, the
 * choice in force and the choices by group. The derived values are copies, so they stay valid
 * after the setting changes.
 */
#include "core/AgentSetting.h"

#include "core/JsonDecode.h"

#include <algorithm>

namespace quillet {

AgentSetting::Choice AgentSetting::Choice::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return Choice{required<std::string>(json, "value"), required<std::string>(json, "name"),
                  optional<std::string>(json, "description"), optional<std::string>(json, "group")};
}

nlohmann::json AgentSetting::Choice::toJson() const
{
    nlohmann::json json = {{"value", value}, {"name", name}};
    putOptional(json, "description", description);
    putOptional(json, "group", group);
    return json;
}

AgentSetting AgentSetting::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return AgentSetting{required<std::string>(json, "id"), required<std::string>(json, "name"),
                        required<std::string>(json, "currentValue"), required<std::vector<Choice>>(json, "options"),
                        optional<std::string>(json, "category")};
}

nlohmann::json AgentSetting::toJson() const
{
    nlohmann::json json
        = {{"id", id}, {"name", name}, {"currentValue", currentValue}, {"options", encodeJson(options)}};
    putOptional(json, "category", category);
    return json;
}

std::string AgentSetting::label() const
{
    // An absent category compares unequal to both words, so such a setting falls through to its
    // own name.
    if (category == "model") {
        return "Model";
    }
    if (category == "thought_level") {
        return "Reasoning";
    }
    return name;
}

AgentSetting::Choice AgentSetting::currentChoice() const
{
    for (const auto& option : options) {
        if (option.value == currentValue) {
            return option;
        }
    }
    // The current value may be missing from the options. The raw value then serves as its own
    // name, so the menu still has a label.
    return Choice{currentValue, currentValue, std::nullopt, std::nullopt};
}

std::vector<AgentSetting::Group> AgentSetting::groups() const
{
    std::vector<Group> result;
    for (const auto& option : options) {
        // Groups come in order of first appearance, and two absent names compare equal. Options
        // grouped A, none, A give A with two choices (id 0) and a nameless group with one (id 1).
        auto it = std::find_if(result.begin(), result.end(), [&](const Group& g) { return g.name == option.group; });
        if (it == result.end()) {
            result.push_back(Group{static_cast<std::int64_t>(result.size()), option.group, {}});
            // Growing the vector can invalidate the iterator, so it is taken afresh.
            it = result.end() - 1;
        }
        it->choices.push_back(option);
    }
    return result;
}

} // namespace quillet
