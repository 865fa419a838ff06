#pragma once

// The engine's agent requests, typed: the agents there are, a session's start
// and stop, its prompts and their queue, permissions and settings. Each sends
// its method through a request function at once and reads the answer into its
// record; it fails as the request function does (EngineFailure, the decoder's
// error, a CancellationError).

#include "core/DiffRecords.h"
#include "core/NativeAgent.h"
#include "engine/EngineRequest.h"
#include "engine/EngineResults.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::engine {

Task<std::vector<NativeAgent>> discoverAgents(const EngineRequest& request);
// The agent as it is once its adapter is installed.
Task<NativeAgent> installAgent(const EngineRequest& request, const std::string& agentId);

// `sessionId` is chosen by the application; `config` holds the value to start
// with of each setting, by the setting's id.
Task<Started> startAgentSession(const EngineRequest& request, const std::string& scopeKey, const std::string& agentId,
                                const std::string& sessionId, const std::map<std::string, std::string>& config);
// Any answer means stopped.
Task<void> stopAgentSession(const EngineRequest& request, const std::string& sessionId);
// The answer is true or null; the turn's end arrives as an event.
Task<void> cancelAgentTurn(const EngineRequest& request, const std::string& sessionId);

// One prompt through `method`, one of the four prompt methods
// ("send_agent_message", "generate_overview", "summarize_rereview",
// "check_feedback"), optionally about the lines of `selection`.
Task<Sent> sendAgentPrompt(const EngineRequest& request, const std::string& method, const std::string& sessionId,
                           const std::string& promptId, const std::string& text,
                           const std::optional<LineSelection>& selection);
// The bytes of the request line that sendAgentPrompt writes, its id counted
// at the longest, or none when the text does not encode (sending it then
// fails). A text longer than `limit` is not encoded: its own size is
// returned, which the line exceeds.
std::optional<std::size_t> agentPromptRequestBytes(const std::string& method, const std::string& sessionId,
                                                   const std::string& promptId, const std::string& text,
                                                   const std::optional<LineSelection>& selection, std::size_t limit);
// Whether the queued prompt was removed before it started.
Task<bool> dequeueAgentMessage(const EngineRequest& request, const std::string& sessionId, const std::string& promptId);

// The answers are true or null.
Task<void> respondPermission(const EngineRequest& request, const std::string& requestId, const std::string& optionId);
Task<void> setAgentConfig(const EngineRequest& request, const std::string& sessionId, const std::string& configId,
                          const std::string& value);

} // namespace quillet::engine
