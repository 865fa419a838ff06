#include "agent/ConfigOptions.h"

#include <string>

namespace quillet::host {

namespace {

using nlohmann::json;

bool isText(const json& object, const char* key)
{
    return object.is_object() && object.contains(key) && object[key].is_string();
}

// One accepted value, or null when it lacks its value or name.
json choice(const json& value, const json* group)
{
    if (!isText(value, "value") || !isText(value, "name")) {
        return nullptr;
    }
    json out = {{"value", value["value"]}, {"name", value["name"]}};
    if (isText(value, "description")) {
        out["description"] = value["description"];
    }
    if (group != nullptr) {
        out["group"] = *group;
    }
    return out;
}

} // namespace

json flattenConfigOptions(const json& options)
{
    json settings = json::array();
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
        json choices = json::array();
        for (const auto& value : option.value("options", json::array())) {
            if (value.is_object() && value.contains("options") && value["options"].is_array()) {
                // A group: its name is what the menus show above its values.
                const json group = isText(value, "name") ? value["name"] : value.value("group", json(""));
                for (const auto& member : value["options"]) {
                    if (json entry = choice(member, &group); !entry.is_null()) {
                        choices.push_back(std::move(entry));
                    }
                }
            } else if (json entry = choice(value, nullptr); !entry.is_null()) {
                choices.push_back(std::move(entry));
            }
        }
        json setting = {{"id", option["id"]},
                        {"name", option["name"]},
                        {"currentValue", option["currentValue"]},
                        {"options", std::move(choices)}};
        if (isText(option, "category")) {
            setting["category"] = option["category"];
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

} // namespace quillet::host
