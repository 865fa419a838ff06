#pragma once

#include "core/EngineEvents.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet {
class Git;
class HostingBackend;
} // namespace quillet

namespace quillet::host {

class Store;
class AgentSessions;
class OutputGate;
class WriteTurns;

// What the reviewer last looked at in a scope ("report_view_state"); agents
// read it to know the current file and selection.
struct ViewState {
    std::optional<std::string> recentFile;
    std::optional<nlohmann::json> selection; // LineSelection object
};

// Shared by every method handler. Lives as long as the engine's main loop.
struct EngineContext {
    std::string dataDir;
    Store& store;
    Git& git;
    HostingBackend& hosting;
    // Sends one event line (names in EngineEventName); all four members
    // always present. Events go out through emit(), which encodes them.
    std::function<void(std::string scopeKey, std::string sessionId, std::string event, nlohmann::json payload)>
        emitEvent{};
    // Last view per scope key.
    std::map<std::string, ViewState> viewStates{};
    // Changed paths per scope key. A scope names fixed commits, so its diff
    // never changes; the cache spares a git run on every draft write.
    std::map<std::string, std::vector<std::string>> scopeDiffPaths{};
    // Stops every agent session and removes its worktree; run before the
    // engine exits. Empty until agent sessions exist.
    std::function<void()> stopAllAgents{};
    // The running agent sessions; null where the engine runs none (tests of
    // single methods).
    AgentSessions* agents = nullptr;
    // Closed while the engine's reader lags behind its output; null where
    // nothing watches the output (tests of single methods).
    OutputGate* outputGate = nullptr;
    // Store writes take turns through it (see WriteTurns); null where
    // requests do not come in bursts (tests of single methods).
    WriteTurns* writeTurns = nullptr;

    // Sends an event as its record (core/EngineEvents.h) encodes it: the
    // application decodes it with the same record.
    template <typename Record>
    void emit(const std::string& scopeKey, const std::string& sessionId, const Record& record) const
    {
        if (emitEvent) {
            emitEvent(scopeKey, sessionId, Record::eventName, record.toJson());
        }
    }
};

} // namespace quillet::host
