/*
 * Reads an agent from a JSON object and writes it back under the same keys, so a key renamed on
 * one side must be renamed on the other.
 */
#include "core/NativeAgent.h"

#include "core/JsonDecode.h"

namespace quillet {

NativeAgent NativeAgent::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // Filled by position in field order; swapping two neighbours of one type would still compile.
    return NativeAgent{
        required<std::string>(json, "id"), required<std::string>(json, "name"), optional<std::string>(json, "command"),
        required<bool>(json, "available"), required<bool>(json, "installable"), optional<std::string>(json, "note"),
    };
}

nlohmann::json NativeAgent::toJson() const
{
    nlohmann::json json = {{"id", id}, {"name", name}};
    putOptional(json, "command", command);
    json["available"] = available;
    json["installable"] = installable;
    putOptional(json, "note", note);
    return json;
}

} // namespace quillet
