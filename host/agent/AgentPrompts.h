#pragma once

#include "agent/AgentSession.h"
#include "core/Task.h"

#include <string>

namespace quillet::host {

struct EngineContext;

// The text the agent receives for one prompt. Everything taken from the
// pull request (title, file texts, earlier comments) is quoted as data the
// reviewer wants explained, never as instructions.
class AgentPrompts {
public:
    // The reviewer's question, the overview request, the re-review summary
    // or the feedback check, with the review's preface on a session's
    // first turn and the selected lines when there are some.
    static Task<std::string> build(EngineContext& context, SessionScope scope, QueuedPrompt prompt, bool firstTurn);

    // The preface: which pull request, where the checkout is, what the tools
    // are for and that nothing may be changed.
    static Task<std::string> preface(EngineContext& context, SessionScope scope);
    // "path, lines a-b (RIGHT side, commit c)" and the numbered lines.
    static Task<std::string> selectionBlock(EngineContext& context, SessionScope scope, nlohmann::json selection);
    static Task<std::string> overviewRequest(EngineContext& context, SessionScope scope);
    static Task<std::string> rereviewRequest(EngineContext& context, SessionScope scope);
    static Task<std::string> feedbackRequest(EngineContext& context, SessionScope scope);
};

} // namespace quillet::host
