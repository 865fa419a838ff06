/*
 * Turns the JSON options an agent reports into a bounded list of settings. Each option passes
 * through the small readers below, which answer nullopt for a missing, non-text or overlong field,
 * and the flattening loop skips whatever lacks a required one. Grouped and plain values end in one
 * flat list of choices, in the order given, each grouped choice carrying its group's name.
 */
#include "agent/ConfigOptions.h"

#include "core/UnicodeText.h"

#include <string>

namespace quillet::host {

namespace {

using nlohmann::json;

// The key is checked first because operator[] on a const json object must not be given a missing
// key.
bool isText(const json& object, const char* key)
{
    return object.is_object() && object.contains(key) && object[key].is_string();
}

// The text under `key`, cut to `bytes`.
std::optional<std::string> settingText(const json& object, const char* key, std::size_t bytes)
{
    if (!isText(object, key)) {
        return std::nullopt;
    }
    return unicode::boundedText(object[key].get_ref<const std::string&>(), bytes);
}

// An id or value, which goes back to the agent as it came: none when it is
// longer than the bound.
std::optional<std::string> settingValue(const json& object, const char* key)
{
    // The bound is inclusive: 1024 bytes pass, 1025 give none.
    if (!isText(object, key) || object[key].get_ref<const std::string&>().size() > ConfigBounds::kMaxValueBytes) {
        return std::nullopt;
    }
    return object[key].get<std::string>();
}

// One accepted value, or none when it lacks its value or name.
std::optional<AgentSetting::Choice> choice(const json& value, const std::optional<std::string>& group)
{
    auto valueText = settingValue(value, "value");
    auto name = settingText(value, "name", ConfigBounds::kNameBytes);
    if (!valueText || !name) {
        return std::nullopt;
    }
    // Only the value and name are required; a choice without a description is kept.
    return AgentSetting::Choice{std::move(*valueText), std::move(*name),
                                settingText(value, "description", ConfigBounds::kDescriptionBytes), group};
}

} // namespace

std::vector<AgentSetting> flattenConfigOptions(const json& options)
{
    std::vector<AgentSetting> settings;
    if (!options.is_array()) {
        return settings;
    }
    for (const auto& option : options) {
        // Counts accepted settings only, so malformed options do not use up the limit.
        if (settings.size() == ConfigBounds::kMaxSettings) {
            break;
        }
        auto id = settingValue(option, "id");
        auto name = settingText(option, "name", ConfigBounds::kNameBytes);
        auto currentValue = settingValue(option, "currentValue");
        if (!id || !name || !currentValue) {
            continue;
        }
        // An option without a type is taken as a select.
        if (option.contains("type") && option["type"] != "select") {
            continue;
        }
        AgentSetting setting{std::move(*id),
                             std::move(*name),
                             std::move(*currentValue),
                             {},
                             settingText(option, "category", ConfigBounds::kNameBytes)};
        // The limit is tested here too, since the outer loop does not look again inside a group:
        // with 150 choices kept, a group of 100 valid ones adds its first 50.
        const auto add = [&](const json& value, const std::optional<std::string>& group) {
            if (setting.options.size() < ConfigBounds::kMaxChoices) {
                if (auto entry = choice(value, group)) {
                    setting.options.push_back(std::move(*entry));
                }
            }
        };
        // A missing or non-array list reads as empty, so the setting stays, with no choices.
        const auto given = option.find("options");
        const json none = json::array();
        for (const auto& value : given != option.end() && given->is_array() ? *given : none) {
            if (setting.options.size() == ConfigBounds::kMaxChoices) {
                break;
            }
            if (value.is_object() && value.contains("options") && value["options"].is_array()) {
                // A group: its name is what the menus show above its values.
                const std::string group
                    = settingText(value, "name", ConfigBounds::kNameBytes)
                          .value_or(settingText(value, "group", ConfigBounds::kNameBytes).value_or(""));
                // Groups are not opened recursively: a member is read as a choice, and dropped if
                // it lacks a value or name.
                for (const auto& member : value["options"]) {
                    add(member, group);
                }
            } else {
                // No group at all is nullopt, distinct from the "" of a nameless group.
                add(value, std::nullopt);
            }
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

} // namespace quillet::host
