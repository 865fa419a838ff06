#pragma once

#include <nlohmann/json.hpp>

namespace quillet::host {

struct EngineContext;

// The four prompt methods ("send_agent_message", "generate_overview",
// "summarize_rereview", "check_feedback") share their parameters
// {sessionId, promptId, text, selection?} and their answer {queued}: the
// prompt starts at once or waits behind the running turn. `method` picks
// how its text is built when its turn comes.
nlohmann::json queueAgentPrompt(EngineContext& context, const nlohmann::json& params, const char* method);

} // namespace quillet::host
