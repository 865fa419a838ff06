#include "agent/ConfigOptions.h"

#include <string>

namespace quillet::host {

namespace {

using nlohmann::json;

bool isText(const json& object, const char* key)
{
    return object.is_object() && object.contains(key) && object[key].is_string();
}

std::optional<std::string> settingText(const json& object, const char* key)
{
    if (!isText(object, key)) {
        return std::nullopt;
    }
    return object[key].get<std::string>();
}

// One accepted value, or none when it lacks its value or name.
std::optional<AgentSetting::Choice> choice(const json& value, std::optional<std::string> group)
{
    auto valueText = settingText(value, "value");
    auto name = settingText(value, "name");
    if (!valueText || !name) {
        return std::nullopt;
    }
    return AgentSetting::Choice{std::move(*valueText), std::move(*name), settingText(value, "description"),
                                std::move(group)};
}

} // namespace

std::vector<AgentSetting> flattenConfigOptions(const json& options)
{
    std::vector<AgentSetting> settings;
    if (!options.is_array()) {
        return settings;
    }
    for (const auto& option : options) {
        if (!isText(option, "id") || !isText(option, "name") || !isText(option, "currentValue")) {
            continue;
        }
        if (option.contains("type") && option["type"] != "select") {
            continue;
        }
        AgentSetting setting{option["id"].get<std::string>(),
                             option["name"].get<std::string>(),
                             option["currentValue"].get<std::string>(),
                             {},
                             settingText(option, "category")};
        for (const auto& value : option.value("options", json::array())) {
            if (value.is_object() && value.contains("options") && value["options"].is_array()) {
                // A group: its name is what the menus show above its values.
                const std::string group = settingText(value, "name").value_or(settingText(value, "group").value_or(""));
                for (const auto& member : value["options"]) {
                    if (auto entry = choice(member, group)) {
                        setting.options.push_back(std::move(*entry));
                    }
                }
            } else if (auto entry = choice(value, std::nullopt)) {
                setting.options.push_back(std::move(*entry));
            }
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

} // namespace quillet::host
