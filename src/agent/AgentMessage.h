#pragma once

#include "agent/GrowingText.h"
#include "core/DiffRecords.h"

#include <map>
#include <optional>
#include <string>

namespace quillet {

// One prompt of the agent conversation and everything the agent produced for
// it. Local only. Identity: `id` (the prompt id).
struct AgentMessage {
    std::string id;
    // Exactly as sent, not trimmed.
    std::string question;
    std::optional<LineSelection> selection;
    // Markdown, the concatenated "message_chunk" texts. Shared with the
    // copies of the message (a view's), which a chunk does not copy again.
    GrowingText answer;
    GrowingText thought;
    // Tool-call id to "title · status". The agent's title is cut to
    // kToolTitleBytes and its status to kToolStatusBytes, more than the one
    // line of a row shows: a turn makes hundreds of calls, each titled with
    // the command it runs or the text it looks for, which may be kilobytes
    // long.
    std::map<std::string, std::string> tools;
    static constexpr std::size_t kToolTitleBytes = 512;
    static constexpr std::size_t kToolStatusBytes = 64;
    // "Waiting", "Queued", "Starting", "Working", a stop reason, "Complete",
    // "Failed: …", "Stopped", "Agent exited" or "Disconnected".
    std::string status;

    bool operator==(const AgentMessage&) const = default;

    // Still waiting for its turn or in it.
    bool unfinished() const
    {
        return status == "Working" || status == "Starting" || status == "Waiting" || status == "Queued";
    }
};

} // namespace quillet
