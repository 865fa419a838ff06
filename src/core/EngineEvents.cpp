/*
 * Turns engine events into typed records and back. TypedEngineEvent::decode hands the event's name
 * and payload to decodePayload, which walks the alternatives of EngineEventPayload until one has
 * that name and lets its fromJson read the payload. A record that throws, or a name that no
 * alternative has, ends in a logged warning and no event. Records differ in strictness: the exit
 * report, for one, accepts whatever arrives, while others throw when a member they need is
 * missing. encoded goes the other way, through the active record's toJson.
 */
#include "core/EngineEvents.h"

#include "core/Errors.h"
#include "core/JsonDecode.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quillet {

namespace {

// A member that counts only when it is text.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key)
{
    // A value of another type has no members, so callers may pass a payload unchecked. Null or a
    // number under the key reads as absent too.
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The same, moved out of `object`.
std::optional<std::string> takeTextMember(nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    // The key stays in `object` but its text is gone, so a member can be taken only once.
    return std::move(found->get_ref<std::string&>());
}

// readUpdate accepts only the kinds listed here: an enumerator left out would be refused as
// unknown even if kindName has a name for it.
constexpr std::array<AgentUpdatePayload::Kind, 6> allUpdateKinds = {
    AgentUpdatePayload::Kind::promptStarted,  AgentUpdatePayload::Kind::messageChunk,
    AgentUpdatePayload::Kind::thoughtChunk,   AgentUpdatePayload::Kind::toolCall,
    AgentUpdatePayload::Kind::toolCallUpdate, AgentUpdatePayload::Kind::turnEnd,
};

// The payload of `event` read as the record its name stands for; a record
// that reads a payload handed over (the text of an answer, megabytes) takes
// its strings from `payload`, which is left null.
template <std::size_t Index = 0>
std::optional<EngineEventPayload> decodePayload(const std::string& name, JSONValue& payload)
{
    // Past the last alternative the search ends with nothing, which decode reports as an unknown
    // name.
    if constexpr (Index == std::variant_size_v<EngineEventPayload>) {
        return std::nullopt;
    } else {
        using Record = std::variant_alternative_t<Index, EngineEventPayload>;
        // With a std::string on the left, == compares the text and not the pointers. The first
        // match wins, so two records must not share a name.
        if (name == Record::eventName) {
            if constexpr (std::is_same_v<Record, AgentUpdatePayload>) {
                return EngineEventPayload(std::in_place_index<Index>, Record::fromJson(payload.take()));
            } else {
                return EngineEventPayload(std::in_place_index<Index>, Record::fromJson(payload.json()));
            }
        }
        return decodePayload<Index + 1>(name, payload);
    }
}

} // namespace

AgentConfigPayload AgentConfigPayload::fromJson(const nlohmann::json& json)
{
    AgentConfigPayload payload;
    if (!json.is_object()) {
        return payload;
    }
    const auto options = json.find("options");
    if (options == json.end()) {
        return payload;
    }
    // The settings are kept all together or not at all: one that fails to decode leaves the list
    // empty. Only Error is absorbed here; another exception, such as std::bad_alloc, goes on to
    // TypedEngineEvent::decode, which drops the event.
    try {
        payload.settings = decodeJson<std::vector<AgentSetting>>(*options);
    } catch (const Error&) {
        payload.settings.clear();
    }
    return payload;
}

nlohmann::json AgentConfigPayload::toJson() const
{
    // The inner pair starts with a string, so nlohmann::json builds an object with one member from
    // these braces, not an array.
    return {{"options", encodeJson(settings)}};
}

AgentPermissionPayload AgentPermissionPayload::fromJson(const nlohmann::json& json)
{
    return {AgentPermission::fromJson(json)};
}

nlohmann::json AgentPermissionPayload::toJson() const
{
    return permission.toJson();
}

AgentExitedPayload AgentExitedPayload::fromJson(const nlohmann::json& json)
{
    return {textMember(json, "error")};
}

nlohmann::json AgentExitedPayload::toJson() const
{
    // A default nlohmann::json is null; starting from an object keeps the payload an object when
    // there is no error.
    nlohmann::json json = nlohmann::json::object();
    putOptional(json, "error", error);
    return json;
}

const char* AgentUpdatePayload::kindName(Kind kind) noexcept
{
    switch (kind) {
    case Kind::promptStarted:
        return AgentUpdateKind::promptStarted;
    case Kind::messageChunk:
        return AgentUpdateKind::messageChunk;
    case Kind::thoughtChunk:
        return AgentUpdateKind::thoughtChunk;
    case Kind::toolCall:
        return AgentUpdateKind::toolCall;
    case Kind::toolCallUpdate:
        return AgentUpdateKind::toolCallUpdate;
    case Kind::turnEnd:
        return AgentUpdateKind::turnEnd;
    }
    // Reached only for a value outside the enumeration, since each enumerator returns above.
    return AgentUpdateKind::promptStarted;
}

namespace {

// Reads an update from `json`; with `Take`, the text members are moved out
// of it rather than copied.
template <bool Take, class Json>
AgentUpdatePayload readUpdate(Json& json)
{
    using Kind = AgentUpdatePayload::Kind;
    requireObject(json);
    const auto kind = required<std::string>(json, AgentUpdateKey::kind);
    const auto found = json.find(AgentUpdateKey::data);
    if (found == json.end()) {
        throw JsonKeyError(AgentUpdateKey::data, JsonKeyError::Problem::missing);
    }
    // A reference into `json`, not a copy, so that with `Take` the text leaves the caller's value.
    auto& data = *found;
    if (!data.is_object()) {
        throw JsonKeyError(AgentUpdateKey::data, JsonKeyError::Problem::invalid, "is not an object");
    }
    AgentUpdatePayload payload;
    // kindName is the one table of names, searched backwards here: "tool_call" is compared with
    // the name of each kind in turn and stops at Kind::toolCall.
    const auto known = std::find_if(allUpdateKinds.begin(), allUpdateKinds.end(),
                                    [&](Kind candidate) { return kind == AgentUpdatePayload::kindName(candidate); });
    if (known == allUpdateKinds.end()) {
        throw JsonKeyError(AgentUpdateKey::kind, JsonKeyError::Problem::invalid, "is not a known kind");
    }
    payload.kind = *known;
    // The checks that reject an update all come before the first member is moved, so a rejected
    // `json` still has its text.
    auto member = [&](const char* key) {
        if constexpr (Take) {
            return takeTextMember(data, key);
        } else {
            return textMember(data, key);
        }
    };
    // Each member is tried whatever the kind. One that is absent or not text stays empty and does
    // not fail the update.
    payload.promptId = member(AgentUpdateKey::promptId);
    payload.text = member(AgentUpdateKey::text);
    payload.toolCallId = member(AgentUpdateKey::toolCallId);
    payload.title = member(AgentUpdateKey::title);
    payload.status = member(AgentUpdateKey::status);
    payload.stopReason = member(AgentUpdateKey::stopReason);
    payload.error = member(AgentUpdateKey::error);
    return payload;
}

} // namespace

AgentUpdatePayload AgentUpdatePayload::fromJson(const nlohmann::json& json)
{
    return readUpdate<false>(json);
}

AgentUpdatePayload AgentUpdatePayload::fromJson(nlohmann::json&& json)
{
    // A named rvalue reference is an lvalue, so `json` binds to readUpdate's Json& as non-const,
    // which moving out of it needs.
    return readUpdate<true>(json);
}

nlohmann::json AgentUpdatePayload::toJson() const
{
    nlohmann::json data = nlohmann::json::object();
    putOptional(data, AgentUpdateKey::promptId, promptId);
    putOptional(data, AgentUpdateKey::text, text);
    putOptional(data, AgentUpdateKey::toolCallId, toolCallId);
    putOptional(data, AgentUpdateKey::title, title);
    putOptional(data, AgentUpdateKey::status, status);
    putOptional(data, AgentUpdateKey::stopReason, stopReason);
    putOptional(data, AgentUpdateKey::error, error);
    return {{AgentUpdateKey::kind, kindName(kind)}, {AgentUpdateKey::data, std::move(data)}};
}

AgentFocusPayload AgentFocusPayload::fromJson(const nlohmann::json& json)
{
    return {LineSelection::fromJson(json)};
}

nlohmann::json AgentFocusPayload::toJson() const
{
    return selection.toJson();
}

AgentNavigatePayload AgentNavigatePayload::fromJson(const nlohmann::json& json)
{
    const auto target = required<nlohmann::json>(json, "target");
    // Without this check a target that is no object would still fail below, but with the message
    // about neither a file nor a thread.
    json_detail::within("target", [&] { return requireObject(target); });
    AgentNavigatePayload payload;
    // The path counts only beside the type: {"type": "file", "path": "a.cpp"} sets filePath, while
    // {"path": "a.cpp"} alone sets nothing and throws below. An absent type compares unequal to
    // "file".
    if (textMember(target, "type") == "file") {
        payload.filePath = textMember(target, "path");
    }
    payload.threadId = textMember(target, "threadId");
    if (!payload.filePath && !payload.threadId) {
        throw JsonKeyError("target", JsonKeyError::Problem::invalid, "is neither a file nor a thread");
    }
    return payload;
}

nlohmann::json AgentNavigatePayload::toJson() const
{
    nlohmann::json target = nlohmann::json::object();
    // The type is written along with the path because fromJson ignores a path without it.
    if (filePath) {
        target["type"] = "file";
        target["path"] = *filePath;
    }
    putOptional(target, "threadId", threadId);
    return {{"target", std::move(target)}};
}

AgentAnnotationPayload AgentAnnotationPayload::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    AgentAnnotationPayload payload;
    // All four members are required. A failure throws, and the partly filled payload is discarded.
    payload.path = required<std::string>(json, "path");
    payload.line = required<std::int64_t>(json, "line");
    payload.side = required<LineSelection::Side>(json, "side");
    payload.note = required<std::string>(json, "note");
    return payload;
}

nlohmann::json AgentAnnotationPayload::toJson() const
{
    return {{"path", path}, {"line", line}, {"side", LineSelection::sideName(side)}, {"note", note}};
}

AgentFeedbackPayload AgentFeedbackPayload::fromJson(const nlohmann::json& json)
{
    return {FeedbackVerdict::fromJson(json)};
}

nlohmann::json AgentFeedbackPayload::toJson() const
{
    return verdict.toJson();
}

std::optional<TypedEngineEvent> TypedEngineEvent::decode(const EngineEvent& event)
{
    // Decodes a copy, since the moving overload empties the event it is given.
    return decode(EngineEvent(event));
}

std::optional<TypedEngineEvent> TypedEngineEvent::decode(EngineEvent&& event)
{
    std::optional<EngineEventPayload> payload;
    try {
        // The name is only read, never moved, because the warnings below still print it after a
        // failure.
        payload = decodePayload(event.event, event.payload);
    } catch (const std::exception& error) {
        g_warning("Dropped the engine event %s: %s", event.event.c_str(), error.what());
        return std::nullopt;
    }
    // No exception but no payload either: the name matched no record.
    if (!payload) {
        g_warning("Dropped the engine event %s: no such event is known.", event.event.c_str());
        return std::nullopt;
    }
    // The scope and session are moved only here, once decoding has succeeded.
    return TypedEngineEvent{std::move(event.scopeKey), std::move(event.sessionId), std::move(*payload)};
}

const char* TypedEngineEvent::name() const noexcept
{
    // `record` is a const reference, so the type is decayed before its static name can be read.
    // The name is not stored in the event; it follows from the active alternative and points to
    // static storage.
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::eventName; }, payload);
}

EngineEvent TypedEngineEvent::encoded() const
{
    // The payload is the active record's own JSON, which is null for the two events whose payloads
    // are not read.
    return EngineEvent{scopeKey, sessionId, name(),
                       JSONValue(std::visit([](const auto& record) { return record.toJson(); }, payload))};
}

} // namespace quillet
