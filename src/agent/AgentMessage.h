#pragma once

#include "agent/GrowingText.h"
#include "core/DiffRecords.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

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
    // The keys of `tools` in the order the agent first reported them. An
    // agent's ids look random ("toolu_…", "call_…"): their order says
    // nothing of which calls are the newest.
    std::vector<std::string> toolArrivals;
    static constexpr std::size_t kToolTitleBytes = 512;
    static constexpr std::size_t kToolStatusBytes = 64;
    // "Waiting", "Queued", "Starting", "Working", a stop reason, "Complete",
    // "Failed: …", "Stopped", "Agent exited" or "Disconnected". A stop
    // reason is a word or two and an error a few sentences: what the agent
    // gave is cut to kStopReasonBytes and kFailureBytes.
    std::string status;
    static constexpr std::size_t kStopReasonBytes = 64;
    static constexpr std::size_t kFailureBytes = 2000;

    bool operator==(const AgentMessage&) const = default;

    // The entry of the call `id` becomes `text`; a new call arrives last.
    void setTool(const std::string& id, std::string text)
    {
        auto [entry, added] = tools.try_emplace(id);
        entry->second = std::move(text);
        if (added) {
            toolArrivals.push_back(id);
        }
    }

    // Still waiting for its turn or in it.
    bool unfinished() const
    {
        return status == "Working" || status == "Starting" || status == "Waiting" || status == "Queued";
    }
};

} // namespace quillet
