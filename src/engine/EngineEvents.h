#pragma once

// The payload records read from the engine's events (names in
// core/EngineProtocol.h). The client passes every event to every observer
// unfiltered; consumers match on the names.

#include "core/DiffRecords.h"
#include "core/EngineProtocol.h"
#include "core/JSONValue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// Payloads of "drafts://changed" and "overview://changed" are not read.
// "agent://focus" carries a LineSelection; "agent://permission" an
// AgentPermission and "agent://feedback" a FeedbackVerdict, whose records
// belong to the agent and feedback models.

// "agent://config": the session's settings. `options` stays raw: the agent
// model reads it as a list of AgentSetting and falls back to none when it
// does not decode.
struct AgentConfigPayload {
    JSONValue options;

    static AgentConfigPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// "agent://exited". `error` is taken only when it is text; any other value
// reads as none rather than failing.
struct AgentExitedPayload {
    std::optional<std::string> error;

    static AgentExitedPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// "agent://update": one change to a prompt of the transcript.
struct AgentUpdatePayload {
    std::string kind;
    JSONValue data;

    static AgentUpdatePayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;

    // data."promptId" when it is text.
    std::optional<std::string> promptId() const;
};

namespace AgentUpdateKind {
inline constexpr const char* promptStarted = "prompt_started";
inline constexpr const char* messageChunk = "message_chunk";
inline constexpr const char* thoughtChunk = "thought_chunk";
inline constexpr const char* toolCall = "tool_call";
inline constexpr const char* toolCallUpdate = "tool_call_update";
inline constexpr const char* turnEnd = "turn_end";
} // namespace AgentUpdateKind

// "agent://navigate": either a file of the diff or a review thread.
struct AgentNavigatePayload {
    // Set for {"type": "file", "path": ...}.
    std::optional<std::string> filePath;
    // Set for {"threadId": ...}.
    std::optional<std::string> threadId;

    // Fails when "target" is neither form.
    static AgentNavigatePayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// "agent://annotation": a note the agent attaches to one line.
struct AgentAnnotationPayload {
    std::string path;
    std::int64_t line = 0;
    LineSelection::Side side = LineSelection::Side::right;
    std::string note;

    static AgentAnnotationPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

} // namespace quillet
