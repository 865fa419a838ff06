/*
 * Answers the engine's agent requests: listing and installing adapters, starting and stopping
 * sessions, and passing prompts, settings and permission answers to a running one. The session
 * handlers read their parameters first, then look up the session or permission request in the
 * table behind context.agents, the state they share. Starting follows a fixed order: reserve the
 * id, create the worktree, add the session to the table, start the agent. The registrars at the
 * end tie the handlers to their method names.
 */
#include "EngineContext.h"
#include "agent/AgentPromptMethod.h"
#include "agent/AgentSession.h"
#include "agent/AgentSessions.h"
#include "agent/AgentWorktree.h"
#include "mcp/McpServer.h"
#include "methods/AgentNodeFit.h"
#include "methods/AgentRegistry.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include <glib.h>

#include <algorithm>

namespace quillet::host {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A stop waits this long for the agent to leave by itself after its input
// closed, then as long again after SIGTERM, before SIGKILL.
constexpr auto kStopPatience = 2s;
// The second wait handed to AgentSession::stop, one second longer than the first. A failed start
// passes 500ms and 1s instead of these two.
constexpr auto kStopGrace = 3s;
// Refuses both an id the table does not hold and a session that is still listed but no longer
// running.
constexpr const char* kEnded = "This agent session has ended. Start a new session to continue.";

// context.agents may be null. Listing and installing do not come through here, so they work
// without a session table.
AgentSessions& sessions(EngineContext& context)
{
    if (context.agents == nullptr) {
        throw EngineFailure("This engine runs no agents.");
    }
    return *context.agents;
}

Task<json> discoverAgents(EngineContext& context, const json&)
{
    // Built anew for each call, and describe looks programs up again, so a just installed adapter
    // shows as available in the next answer.
    const AgentRegistry registry(context.dataDir);
    json out = json::array();
    for (const auto& entry : registry.entries()) {
        out.push_back(registry.describe(entry));
    }
    co_return out;
}

// The saved settings to apply: [{configId, value}] with text members.
std::vector<std::pair<std::string, std::string>> requireConfig(const json& params)
{
    std::vector<std::pair<std::string, std::string>> config;
    for (const auto& entry : requireArray(params, "config")) {
        // The order matters: operator[] on a const json needs the key to exist, so contains is
        // asked first. A value of true or 3 is refused, not turned into text.
        if (!entry.is_object() || !entry.contains("configId") || !entry["configId"].is_string()
            || !entry.contains("value") || !entry["value"].is_string()) {
            refuse("Each saved agent setting needs \"configId\" and \"value\" text.");
        }
        config.emplace_back(entry["configId"].get<std::string>(), entry["value"].get<std::string>());
    }
    return config;
}

Task<json> startAgentSession(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const std::string agentId = requireString(params, "agentId");
    const std::string sessionId = requireString(params, "sessionId");
    if (!g_uuid_string_is_valid(sessionId.c_str())) {
        refuse("The agent session id must be a UUID.");
    }
    auto config = requireConfig(params);
    const AgentRegistry registry(context.dataDir);
    const auto entry = registry.find(agentId);
    if (!entry) {
        refuse("The engine does not know the agent \"" + agentId + "\".");
    }
    const auto program = registry.resolveProgram(*entry);
    if (!program) {
        refuse(entry->name + " is not installed. Install its adapter, then start the session again.");
    }
    // An adapter found on PATH is the user's own, of a version the engine
    // has no lockfile for: only the one it installed is checked.
    if (registry.runsInstalledAdapter(*entry, *program)) {
        co_await refuseUnfitNode(context.git.runner(), *entry);
    }
    AgentSessions& all = sessions(context);
    // Holds the id while the calls below suspend, since the session joins the table only once its
    // worktree exists. The checks above come first, so a refusal there leaves no reservation to
    // undo.
    if (!all.reserve(sessionId)) {
        refuse("An agent session with this id is already running.");
    }

    AgentSession::Setup setup;
    setup.sessionId = sessionId;
    setup.agentId = entry->id;
    setup.agentName = entry->name;
    setup.argv = entry->argv;
    // Only the program is replaced; its arguments stay. {"gemini", "--experimental-acp"} becomes
    // {"/usr/bin/gemini", "--experimental-acp"} when that is where it was found. front() is valid
    // because resolveProgram gives none for an empty argv.
    setup.argv.front() = *program;
    setup.scope.scope = scope.scope;
    setup.scope.repo = scope.repo;
    std::shared_ptr<AgentSession> session;
    // C++ allows no co_await inside a catch handler, so the message is carried out of it and the
    // cleanup, which has to wait, runs afterwards.
    std::optional<std::string> failure;
    try {
        setup.scope.files = co_await context.git.diffEntries(scope.repo.path, scope.scope.mergeBaseSha,
                                                             scope.scope.headSha, false, false);
        setup.mcpSocket = all.mcp().socketPath();
        setup.mcpToken = McpServer::newToken();
        setup.worktree = co_await AgentWorktree::create(context.git, scope.repo.path, scope.scope.headSha);
        session = std::make_shared<AgentSession>(context, all, setup);
        // Known before the agent starts: its MCP bridge connects while
        // session/new runs and proves itself with the token.
        all.add(session);
        co_await session->start(std::move(config));
    } catch (const Error& error) {
        failure = error.message();
        if (session && !session->stderrTail().empty()) {
            *failure += "\n" + session->stderrTail();
        }
    }
    if (failure) {
        all.release(sessionId);
        // What is left to undo depends on how far the start got. A session is taken out of the
        // table and stopped; a worktree that no session was built for is removed here; if the diff
        // or the worktree creation itself failed, setup.worktree is still empty and neither branch
        // runs.
        if (session) {
            all.remove(sessionId);
            co_await session->stop(500ms, 1s);
        } else if (!setup.worktree.empty()) {
            co_await AgentWorktree::remove(context.git, scope.repo.path, setup.worktree);
        }
        throw EngineFailure(entry->name + " could not start: " + *failure);
    }
    // stopAgentSession can run while start is suspended and take the session out of the table.
    // Comparing the pointer, not just whether the id is found, also catches another session listed
    // under the same id.
    if (all.find(sessionId) != session) {
        throw EngineFailure("The agent session was stopped while it started.");
    }
    co_return json{{"sessionId", sessionId}};
}

Task<json> stopAgentSession(EngineContext& context, const json& params)
{
    const std::string sessionId = requireString(params, "sessionId");
    AgentSessions& all = sessions(context);
    auto session = all.find(sessionId);
    // Stopping an unknown or already stopped session succeeds, so a repeated stop does no harm.
    if (!session) {
        co_return true;
    }
    // Taken out before the wait, so a prompt or a second stop arriving meanwhile no longer finds
    // it. The local shared pointer keeps the session alive until stop returns.
    all.remove(sessionId);
    co_await session->stop(kStopPatience, kStopGrace);
    co_return true;
}

Task<json> cancelAgentTurn(EngineContext& context, const json& params)
{
    const std::string sessionId = requireString(params, "sessionId");
    // A missing session still answers true: there is no turn left to cancel.
    if (auto session = sessions(context).find(sessionId)) {
        session->cancelTurn();
    }
    co_return true;
}

Task<json> sendAgentMessage(EngineContext& context, const json& params)
{
    co_return queueAgentPrompt(context, params, EngineMethod::sendAgentMessage);
}

Task<json> dequeueAgentMessage(EngineContext& context, const json& params)
{
    const std::string sessionId = requireString(params, "sessionId");
    const std::string promptId = requireString(params, "promptId");
    auto session = sessions(context).find(sessionId);
    // A missing session gives false here, where queueing a prompt would be refused.
    co_return session ? session->dequeue(promptId) : false;
}

Task<json> respondPermission(EngineContext& context, const json& params)
{
    const std::string requestId = requireString(params, "requestId");
    const std::string optionId = requireString(params, "optionId");
    AgentSessions& all = sessions(context);
    // The record is read through this pointer until acpId has been passed on, so dropPermission
    // has to come last, and nothing in between suspends. The record holds its session weakly:
    // lock() gives null once the session is gone.
    const AgentSessions::Permission* permission = all.findPermission(requestId);
    auto session = permission ? permission->session.lock() : nullptr;
    if (!session || !session->running()) {
        refuse("This permission request is no longer open.");
    }
    // The answer must match an offered id exactly. With "allow" and "reject" offered, "Allow" is
    // refused, and the request stays open for another try.
    if (std::find(permission->optionIds.begin(), permission->optionIds.end(), optionId)
        == permission->optionIds.end()) {
        refuse("The agent did not offer this answer.");
    }
    session->answerPermission(permission->acpId, optionId);
    all.dropPermission(requestId);
    co_return true;
}

Task<json> setAgentConfig(EngineContext& context, const json& params)
{
    const std::string sessionId = requireString(params, "sessionId");
    const std::string configId = requireString(params, "configId");
    const std::string value = requireString(params, "value");
    auto session = sessions(context).find(sessionId);
    if (!session || !session->running()) {
        refuse(kEnded);
    }
    if (!session->hasConfigOption(configId)) {
        refuse("The agent has no setting \"" + configId + "\".");
    }
    // Awaited, so true is sent only after the change went through; a failure reaches the caller as
    // an exception.
    co_await session->setConfig(configId, value);
    co_return true;
}

Task<json> installAgent(EngineContext& context, const json& params)
{
    const std::string agentId = requireString(params, "agentId");
    const AgentRegistry registry(context.dataDir);
    const auto entry = registry.find(agentId);
    if (!entry) {
        refuse("The engine does not know the agent \"" + agentId + "\".");
    }
    co_await registry.install(context.git.runner(), *entry);
    // Looks the program up again, so the answer shows the state after the install.
    co_return registry.describe(*entry);
}

// These constructors run during static initialization, before any request is handled. A new
// handler needs a registrar of its own.
const MethodRegistrar registerDiscoverAgents(EngineMethod::discoverAgents, &discoverAgents);
const MethodRegistrar registerInstallAgent(EngineMethod::installAgent, &installAgent);
const MethodRegistrar registerStart(EngineMethod::startAgentSession, &startAgentSession);
const MethodRegistrar registerStop(EngineMethod::stopAgentSession, &stopAgentSession);
const MethodRegistrar registerCancel(EngineMethod::cancelAgentTurn, &cancelAgentTurn);
const MethodRegistrar registerSend(EngineMethod::sendAgentMessage, &sendAgentMessage);
const MethodRegistrar registerDequeue(EngineMethod::dequeueAgentMessage, &dequeueAgentMessage);
const MethodRegistrar registerRespond(EngineMethod::respondPermission, &respondPermission);
const MethodRegistrar registerSetConfig(EngineMethod::setAgentConfig, &setAgentConfig);

} // namespace

json queueAgentPrompt(EngineContext& context, const json& params, const char* method)
{
    const std::string sessionId = requireString(params, "sessionId");
    const std::string promptId = requireNonBlankString(params, "promptId", "The prompt needs an id.");
    const std::string text = requireString(params, "text");
    std::optional<json> selection;
    if (const json* given = optionalObject(params, "selection")) {
        // Checked here so a malformed selection is refused, not dropped.
        requireString(*given, "path");
        // Both ends are inclusive of 1 and kMaxLine, and a single line is allowed: 12 to 12
        // passes, 14 to 12 is refused below.
        const auto start = requireInt(*given, "startLine", 1, kMaxLine);
        const auto end = requireInt(*given, "endLine", 1, kMaxLine);
        requireSide(*given);
        if (start > end) {
            refuse("The selection's start line comes after its end line.");
        }
        selection = *given;
    }
    // Does not use sessions(): without a session table the caller gets the same ended message as
    // for an unknown id, not an engine failure.
    auto session = context.agents != nullptr ? context.agents->find(sessionId) : nullptr;
    if (!session || !session->running()) {
        refuse(kEnded);
    }
    const bool queued = session->enqueue(QueuedPrompt{promptId, method, text, std::move(selection)});
    return {{"queued", queued}};
}

} // namespace quillet::host
