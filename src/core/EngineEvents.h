#pragma once

// The engine's events as typed records. The client decodes each event once,
// as it arrives, into the record of its name (names in core/EngineProtocol.h)
// and hands observers the record; an event that does not decode is logged and
// goes to no one.

#include "core/DiffRecords.h"
#include "core/EngineProtocol.h"
#include "core/EngineRecords.h"
#include "core/AgentPermission.h"
#include "core/AgentSetting.h"
#include "core/FeedbackVerdict.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillet {

// "drafts://changed" and "overview://changed": their payloads are not read.
struct DraftsChangedPayload {
    static constexpr const char* eventName = EngineEventName::draftsChanged;

    static DraftsChangedPayload fromJson(const nlohmann::json&) { return {}; }
    nlohmann::json toJson() const { return nullptr; }
    bool operator==(const DraftsChangedPayload&) const = default;
};
struct OverviewChangedPayload {
    static constexpr const char* eventName = EngineEventName::overviewChanged;

    static OverviewChangedPayload fromJson(const nlohmann::json&) { return {}; }
    nlohmann::json toJson() const { return nullptr; }
    bool operator==(const OverviewChangedPayload&) const = default;
};

// "agent://config": the session's settings. The report itself is what
// counts (the agent is ready): options that do not read as a list of
// settings, or a payload that is no object, read as no settings.
struct AgentConfigPayload {
    static constexpr const char* eventName = EngineEventName::agentConfig;

    std::vector<AgentSetting> settings;

    static AgentConfigPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentConfigPayload&) const = default;
};

// "agent://permission".
struct AgentPermissionPayload {
    static constexpr const char* eventName = EngineEventName::agentPermission;

    AgentPermission permission;

    static AgentPermissionPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentPermissionPayload&) const = default;
};

// "agent://exited". The session has ended whatever the payload says:
// `error` is taken only when it is text, and anything else reads as none.
struct AgentExitedPayload {
    static constexpr const char* eventName = EngineEventName::agentExited;

    std::optional<std::string> error{};

    static AgentExitedPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentExitedPayload&) const = default;
};

// "agent://update": one change to a prompt of the transcript. The members of
// "data" are taken only when they are text; which ones a kind carries is in
// core/EngineProtocol.h. An unknown kind, or "data" that is no object, fails.
struct AgentUpdatePayload {
    static constexpr const char* eventName = EngineEventName::agentUpdate;

    enum class Kind { promptStarted, messageChunk, thoughtChunk, toolCall, toolCallUpdate, turnEnd };

    Kind kind = Kind::promptStarted;
    std::optional<std::string> promptId{};
    std::optional<std::string> text{};
    std::optional<std::string> toolCallId{};
    std::optional<std::string> title{};
    std::optional<std::string> status{};
    std::optional<std::string> stopReason{};
    std::optional<std::string> error{};

    static AgentUpdatePayload fromJson(const nlohmann::json& json);
    // The same, its text moved out of `json`: a chunk may be megabytes.
    static AgentUpdatePayload fromJson(nlohmann::json&& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentUpdatePayload&) const = default;

    static const char* kindName(Kind kind) noexcept;
};

// "agent://focus": lines to show.
struct AgentFocusPayload {
    static constexpr const char* eventName = EngineEventName::agentFocus;

    LineSelection selection;

    static AgentFocusPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentFocusPayload&) const = default;
};

// "agent://navigate": a file of the diff, a review thread, or both; a file
// outside the diff falls back to the thread of the same target.
struct AgentNavigatePayload {
    static constexpr const char* eventName = EngineEventName::agentNavigate;

    // Set for {"type": "file", "path": ...}.
    std::optional<std::string> filePath{};
    // Set for {"threadId": ...}.
    std::optional<std::string> threadId{};

    // Fails when "target" is no object or names neither; its members are
    // taken only when they are text.
    static AgentNavigatePayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentNavigatePayload&) const = default;
};

// "agent://annotation": a note the agent attaches to one line. Members the
// payload carries besides these are ignored.
struct AgentAnnotationPayload {
    static constexpr const char* eventName = EngineEventName::agentAnnotation;
    // The notes one agent session may attach, and the newest a review window
    // keeps: more than a reviewer reads beside a diff, and each one is
    // carried to the page with all the others.
    static constexpr std::size_t maximumPerSession = 200;

    std::string path;
    std::int64_t line = 0;
    LineSelection::Side side = LineSelection::Side::right;
    std::string note;

    static AgentAnnotationPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentAnnotationPayload&) const = default;
};

// "agent://feedback".
struct AgentFeedbackPayload {
    static constexpr const char* eventName = EngineEventName::agentFeedback;

    FeedbackVerdict verdict;

    static AgentFeedbackPayload fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentFeedbackPayload&) const = default;
};

using EngineEventPayload
    = std::variant<DraftsChangedPayload, OverviewChangedPayload, AgentConfigPayload, AgentPermissionPayload,
                   AgentExitedPayload, AgentUpdatePayload, AgentFocusPayload, AgentNavigatePayload,
                   AgentAnnotationPayload, AgentFeedbackPayload>;

// An engine event decoded: the review scope and agent session it concerns
// and its payload's record, whose type stands for the event's name.
struct TypedEngineEvent {
    std::string scopeKey;
    std::string sessionId;
    EngineEventPayload payload;

    // Decodes `event`; an event of an unknown name, or whose payload does
    // not read as its record, is logged and is none.
    static std::optional<TypedEngineEvent> decode(const EngineEvent& event);
    // The same, moving the payload's text into the record rather than
    // copying it (see AgentUpdatePayload).
    static std::optional<TypedEngineEvent> decode(EngineEvent&& event);

    // The event's name on the wire ("agent://focus").
    const char* name() const noexcept;
    // The event as the engine sends it.
    EngineEvent encoded() const;
    bool operator==(const TypedEngineEvent&) const = default;
};

} // namespace quillet
