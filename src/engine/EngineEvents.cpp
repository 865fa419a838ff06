/*
 * Converts the agent event payloads between JSON and typed records. Each fromJson builds a fresh
 * record, and a malformed required field ends the decoding with an exception. The toJson methods
 * write the same keys back, so a record can make the round trip.
 */
#include "engine/EngineEvents.h"

namespace quillet {

AgentConfigPayload AgentConfigPayload::fromJson(const nlohmann::json& json)
{
    return {required<JSONValue>(json, "options")};
}

nlohmann::json AgentConfigPayload::toJson() const
{
    // The outer braces matter: nlohmann::json turns a list of string-keyed pairs into an object,
    // while a single pair would become a two-element array.
    return {{"options", options.encoded()}};
}

AgentExitedPayload AgentExitedPayload::fromJson(const nlohmann::json& json)
{
    // On a non-object, find just returns end(), so without this check an array would read as an
    // exit without an error.
    requireObject(json);
    AgentExitedPayload payload;
    const auto found = json.find("error");
    if (found != json.end() && found->is_string()) {
        payload.error = found->get<std::string>();
    }
    return payload;
}

nlohmann::json AgentExitedPayload::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    putOptional(json, "error", error);
    return json;
}

AgentUpdatePayload AgentUpdatePayload::fromJson(const nlohmann::json& json)
{
    AgentUpdatePayload payload;
    payload.kind = required<std::string>(json, "kind");
    payload.data = required<JSONValue>(json, "data");
    if (!payload.data.isObject()) {
        throw JsonKeyError("data", JsonKeyError::Problem::invalid, "is not an object");
    }
    return payload;
}

nlohmann::json AgentUpdatePayload::toJson() const
{
    return {{"kind", kind}, {"data", data.encoded()}};
}

std::optional<std::string> AgentUpdatePayload::promptId() const
{
    return data["promptId"].stringValue();
}

AgentNavigatePayload AgentNavigatePayload::fromJson(const nlohmann::json& json)
{
    const auto target = required<nlohmann::json>(json, "target");
    requireObject(target);
    AgentNavigatePayload payload;
    const auto type = target.find("type");
    // The file form wins: {"type": "file", "path": "a.cpp", "threadId": "t1"} sets only filePath.
    // Any other type, or none, needs a threadId.
    if (type != target.end() && type->is_string() && *type == "file") {
        payload.filePath = json_detail::within("target", [&] { return required<std::string>(target, "path"); });
        return payload;
    }
    payload.threadId = json_detail::within("target", [&] { return required<std::string>(target, "threadId"); });
    return payload;
}

nlohmann::json AgentNavigatePayload::toJson() const
{
    if (filePath) {
        return {{"target", {{"type", "file"}, {"path", *filePath}}}};
    }
    return {{"target", {{"threadId", threadId.value_or("")}}}};
}

AgentAnnotationPayload AgentAnnotationPayload::fromJson(const nlohmann::json& json)
{
    AgentAnnotationPayload payload;
    payload.path = required<std::string>(json, "path");
    payload.line = required<std::int64_t>(json, "line");
    payload.side = required<LineSelection::Side>(json, "side");
    payload.note = required<std::string>(json, "note");
    return payload;
}

nlohmann::json AgentAnnotationPayload::toJson() const
{
    // The side is written as its name, not as the enum's number.
    return {{"path", path}, {"line", line}, {"side", LineSelection::sideName(side)}, {"note", note}};
}

} // namespace quillet
