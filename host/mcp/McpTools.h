#pragma once

#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quillet::host {

struct EngineContext;
class AgentSession;

// The review tools an agent reaches through the MCP bridge. They show the
// reviewer things (focus, open, annotate), report verdicts, store an
// overview or a local draft, and read the review; none writes to the
// repository or posts to GitHub. Every argument is checked against the
// session's pull request (paths of its diff, lines its files have) before
// an event goes out or anything is stored; a refusal comes back to the
// agent as a tool error it can correct.
class McpTools {
public:
    // tools/list: name, description and input schema of each tool.
    static nlohmann::json list();
    // tools/call: {content:[{type:"text", text}], isError}.
    static Task<nlohmann::json> call(EngineContext& context, std::weak_ptr<AgentSession> session, std::string name,
                                     nlohmann::json arguments);
};

} // namespace quillet::host
