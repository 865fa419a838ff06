/*
 * Maps the engine's reply to and from JSON, with toOrderedJson as the only writer of the keys and
 * toJson derived from it.
 */
#include "core/ViewedSync.h"

#include "core/JsonDecode.h"

namespace quillet {

ViewedSync ViewedSync::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return ViewedSync{
        required<std::vector<std::string>>(json, "viewedPaths"),
        required<std::vector<std::string>>(json, "changedPaths"),
        optional<std::string>(json, "syncError"),
    };
}

nlohmann::json ViewedSync::toJson() const
{
    // Reparsing the text yields the default json type, which sorts its keys; dump() throws on
    // invalid UTF-8.
    return nlohmann::json::parse(toOrderedJson().dump());
}

nlohmann::ordered_json ViewedSync::toOrderedJson() const
{
    nlohmann::ordered_json json;
    json["viewedPaths"] = viewedPaths;
    json["changedPaths"] = changedPaths;
    if (syncError) {
        json["syncError"] = *syncError;
    }
    return json;
}

} // namespace quillet
