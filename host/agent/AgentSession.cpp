/*
 * Runs one agent process as a review session, from launch to the removal of its checkout. After
 * start has shaken hands and opened the agent's session, enqueue feeds a queue that a single
 * runTurns loop drains, one prompt at a time. What the agent sends meanwhile arrives through the
 * connection's handlers and is tied to the turn by m_activePrompt. Coroutines that must not
 * prolong the session hold a weak pointer and lock it again after awaiting, while stop holds a
 * strong one. m_stopping and m_ended keep a wanted stop and a sudden exit from being handled
 * twice.
 */
#include "agent/AgentSession.h"

#include "EngineContext.h"
#include "agent/AgentPrompts.h"
#include "agent/AgentSessions.h"
#include "agent/AgentWorktree.h"
#include "agent/ConfigOptions.h"
#include "agent/WorktreeFiles.h"
#include "mcp/McpBridge.h"
#include "core/Errors.h"
#include "core/RunInWorker.h"
#include "rpc/OutputGate.h"
#include "rpc/RpcServer.h"

#include <glib.h>

#include <algorithm>

#include <signal.h>

namespace quillet::host {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Applies to initialize and session/new separately, so these two steps may take up to 120 s
// together, before up to 30 s for each saved setting.
constexpr auto kSetupTimeout = 60s;
constexpr auto kConfigTimeout = 30s;
// How long a turn may go on after its cancel before it ends without the
// agent: the protocol asks the agent to answer the prompt at once, and one
// that never does would otherwise hold every queued prompt for ever.
constexpr auto kCancelPatience = 5s;
// JSON-RPC's range for a server's own errors.
constexpr int kBusy = -32000;
// File reads an agent may have waiting; each answer may hold 8 MiB.
constexpr std::size_t kWaitingFileReads = 64;
// Permission requests open at once: each waits for the reviewer, who
// answers them one by one.
constexpr std::size_t kOpenPermissions = 16;
// A turn's stop reason is one of a few words ("max_tokens", "refusal");
// the application shows it on one line.
constexpr std::size_t kStopReasonBytes = 64;

// Reads agent messages without trusting their shape: anything but a string member of an object
// comes back as empty text, which callers treat as absent.
std::string textOf(const json& object, const char* key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

AgentSession::AgentSession(EngineContext& context, AgentSessions& owner, Setup setup)
    : m_context(context)
    , m_owner(owner)
    , m_setup(std::move(setup))
{
}

AgentSession::~AgentSession()
{
    // Zero means no watch was registered, as when the engine has no output gate.
    if (m_gateWatch != 0 && m_context.outputGate != nullptr) {
        m_context.outputGate->forget(m_gateWatch);
    }
}

Task<void> AgentSession::start(std::vector<std::pair<std::string, std::string>> config)
{
    // The connection stores the handlers and the session owns the connection, so a strong pointer
    // in them would form a cycle and the session would never be destroyed. weak_from_this needs
    // the session to be held by a shared_ptr already.
    std::weak_ptr<AgentSession> weak = weak_from_this();
    // The agent inherits the engine's environment (its own sign-in lives
    // there) minus git's redirections, which would point it elsewhere, and
    // minus every way to write to GitHub the engine knows of: the tokens,
    // gh's stored sign-in (an empty config folder instead) and git's
    // credential helpers, the user's SSH agent and the programs that ask
    // for a passphrase or pick a key. Reviewing needs none of them.
    std::map<std::string, std::optional<std::string>> env = Git::hardenedEnvironment();
    env.erase("LC_ALL");
    // The bridge receives its token in the mcpServers entry further down, not through the agent's
    // own environment.
    env["QUILLET_MCP_TOKEN"] = std::nullopt;
    for (const char* name :
         {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "SSH_AUTH_SOCK",
          "SSH_AGENT_PID", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "GIT_ASKPASS", "GIT_SSH", "GIT_SSH_COMMAND"}) {
        env[name] = std::nullopt;
    }
    const std::string noGitHub = m_context.dataDir + "/agents/no-github";
    g_mkdir_with_parents(noGitHub.c_str(), 0700);
    env["GH_CONFIG_DIR"] = noGitHub;
    // git reads as many numbered KEY and VALUE pairs as this count says, so another setting needs
    // a pair numbered 1 and a count of 2.
    env["GIT_CONFIG_COUNT"] = "1";
    env["GIT_CONFIG_KEY_0"] = "credential.helper";
    env["GIT_CONFIG_VALUE_0"] = "";
    m_connection
        = std::make_unique<AcpConnection>(m_setup.argv, m_setup.worktree, env,
                                          AcpConnection::Handlers{
                                              [weak](const std::string& method, const json& params) {
                                                  if (auto self = weak.lock()) {
                                                      self->onNotification(method, params);
                                                  }
                                              },
                                              [weak](const json& id, const std::string& method, const json& params) {
                                                  if (auto self = weak.lock()) {
                                                      self->onRequest(id, method, params);
                                                  }
                                              },
                                              [weak](const std::string& reason) {
                                                  if (auto self = weak.lock()) {
                                                      self->onEnded(reason);
                                                  }
                                              },
                                          });
    AcpConnection* connection = m_connection.get();
    // What the agent writes goes to the engine's output: while that lags
    // behind, the agent waits.
    if (OutputGate* gate = m_context.outputGate) {
        m_gateWatch = gate->watch([weak](bool open) {
            if (auto self = weak.lock(); self && self->m_connection) {
                self->m_connection->setReading(open);
            }
        });
        // The watch reports later changes; the present state is applied here, so a gate that is
        // already shut holds the agent from the outset.
        connection->setReading(gate->open());
    }
    // The caller holds this session until the start ends; a stop asked for
    // meanwhile shows in m_stopping.
    json hello
        = {{"protocolVersion", 1},
           {"clientCapabilities", {{"fs", {{"readTextFile", true}, {"writeTextFile", false}}}, {"terminal", false}}},
           {"clientInfo", {{"name", "quillet-host"}, {"version", "1"}}}};
    json initialized = co_await connection->request("initialize", std::move(hello), kSetupTimeout);
    if (!initialized.is_object() || !initialized.contains("protocolVersion") || initialized["protocolVersion"] != 1) {
        throw EngineFailure("The agent does not speak version 1 of the Agent Client Protocol.");
    }
    // nlohmann turns a brace list into an object when each element is a pair starting with a
    // string. The outer env list holds two objects instead, so it becomes an array of name and
    // value entries.
    json server = {{"name", "quillet-review"},
                   {"command", McpBridge::executable()},
                   {"args", {"--mcp-bridge"}},
                   {"env",
                    {{{"name", "QUILLET_MCP_SOCKET"}, {"value", m_setup.mcpSocket}},
                     {{"name", "QUILLET_MCP_TOKEN"}, {"value", m_setup.mcpToken}}}}};
    json newSession = {{"cwd", m_setup.worktree}, {"mcpServers", json::array({std::move(server)})}};
    json created = co_await connection->request("session/new", std::move(newSession), kSetupTimeout);
    if (m_stopping) {
        throw EngineFailure("The agent session was stopped while it started.");
    }
    if (!created.is_object() || !created.contains("sessionId") || !created["sessionId"].is_string()) {
        throw EngineFailure("The agent did not open a session.");
    }
    // onNotification compares against this id, so updates that name the new session are dropped
    // until it is set.
    m_acpSessionId = created["sessionId"].get<std::string>();
    json options = created.value("configOptions", json::array());

    for (auto& [configId, value] : config) {
        json change = {{"sessionId", m_acpSessionId}, {"configId", configId}, {"value", value}};
        std::optional<json> answer;
        try {
            // Settings go one at a time, since each answer may carry a new full option list that
            // replaces the one before. A time-out is an EngineFailure too, so a slow answer is
            // skipped like a refused value.
            answer = co_await connection->request("session/set_config_option", std::move(change), kConfigTimeout);
        } catch (const EngineFailure&) {
            // A saved value the agent no longer offers is simply not applied.
        }
        if (m_stopping) {
            throw EngineFailure("The agent session was stopped while it started.");
        }
        // A broken link also throws EngineFailure and is swallowed by the catch above; without
        // this test the start would go on and report success with a dead agent.
        if (connection->ended()) {
            throw EngineFailure("The agent ended while it applied the saved settings.");
        }
        if (answer && answer->is_object() && answer->contains("configOptions")) {
            options = (*answer)["configOptions"];
        }
    }
    // From here on onEnded announces an exit to the application; before, the exception from this
    // method is what reports the failure.
    m_started = true;
    applyConfigOptions(options);
}

std::string AgentSession::stderrTail() const
{
    // The connection blots out the token, since this text ends up in the exit message shown to the
    // user. The trailing line breaks go so that it can be appended to a reason cleanly.
    std::string tail = m_connection ? m_connection->stderrTail(m_setup.mcpToken) : std::string();
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
        tail.pop_back();
    }
    return tail;
}

void AgentSession::applyConfigOptions(const json& options)
{
    // Replaces the whole list and sends all of it, so the application never has to merge a partial
    // change.
    m_options = flattenConfigOptions(options);
    emit(AgentConfigPayload{m_options});
}

bool AgentSession::hasConfigOption(const std::string& configId) const
{
    return std::any_of(m_options.begin(), m_options.end(),
                       [&](const AgentSetting& option) { return option.id == configId; });
}

// A refusal, a time-out or a broken link passes to the caller as an exception and leaves m_options
// as it was.
Task<void> AgentSession::setConfig(std::string configId, std::string value)
{
    std::weak_ptr<AgentSession> weak = weak_from_this();
    AcpConnection* connection = m_connection.get();
    json change = {{"sessionId", m_acpSessionId}, {"configId", configId}, {"value", value}};
    json answer = co_await connection->request("session/set_config_option", std::move(change), kConfigTimeout);
    // The session may have been destroyed during the await, so from here its members are reached
    // through self and not through this. configId and value live in the coroutine's own frame and
    // stay usable.
    auto self = weak.lock();
    if (!self || self->m_ended) {
        co_return;
    }
    if (answer.is_object() && answer.contains("configOptions")) {
        self->applyConfigOptions(answer["configOptions"]);
    } else {
        // An agent that answers without its options still took the value.
        for (auto& option : self->m_options) {
            if (option.id == configId) {
                option.currentValue = value;
            }
        }
        self->emit(AgentConfigPayload{self->m_options});
    }
}

// --- prompts --------------------------------------------------------------------

bool AgentSession::enqueue(QueuedPrompt prompt)
{
    // Worked out before the push, which would make the queue non-empty and the answer true for a
    // prompt that starts at once.
    const bool queued = m_activePrompt.has_value() || !m_queue.empty() || m_turnsRunning;
    m_queue.push_back(std::move(prompt));
    // A loop that is already running finds the new prompt on its next pass; starting another would
    // run two turns side by side.
    if (!m_turnsRunning) {
        startTurns();
    }
    return queued;
}

// Finds waiting prompts only. The running one has already left the queue, so its id gives false
// and cancelTurn is the way to end it.
bool AgentSession::dequeue(const std::string& promptId)
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->promptId == promptId) {
            m_queue.erase(it);
            return true;
        }
    }
    return false;
}

void AgentSession::startTurns()
{
    // Set before the spawn so that a second enqueue cannot start another loop, whenever the
    // coroutine gets to run.
    m_turnsRunning = true;
    spawn(runTurns(weak_from_this()));
}

// Each pass is one turn. The loop copies what the turn needs, then lets go of the session before
// the long awaits, so a session dropped meanwhile can be destroyed and the next lock tells the
// loop to end.
Task<void> AgentSession::runTurns(std::weak_ptr<AgentSession> weak)
{
    for (;;) {
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        if (self->m_ended || self->m_queue.empty()) {
            // Cleared on the way out so that the next enqueue starts a fresh loop.
            self->m_turnsRunning = false;
            co_return;
        }
        QueuedPrompt prompt = std::move(self->m_queue.front());
        self->m_queue.pop_front();
        self->m_activePrompt = prompt.promptId;
        self->m_toolTitles.clear();
        self->emit(AgentUpdatePayload{.kind = AgentUpdatePayload::Kind::promptStarted, .promptId = prompt.promptId});
        // Read and cleared in one step, so the preface goes with the first prompt taken from the
        // queue and no later one.
        const bool firstTurn = std::exchange(self->m_firstTurn, false);
        EngineContext& context = self->m_context;
        SessionScope scope = self->m_setup.scope;
        AcpConnection* connection = self->m_connection.get();
        const std::string acpSession = self->m_acpSessionId;
        self.reset();

        AgentUpdatePayload end{.kind = AgentUpdatePayload::Kind::turnEnd, .promptId = prompt.promptId};
        bool unanswered = false;
        try {
            std::string text = co_await AgentPrompts::build(context, scope, prompt, firstTurn);
            bool cancelledEarly = false;
            {
                const auto built = weak.lock();
                if (!built) {
                    co_return;
                }
                // Cancelled while its text was being built: the agent never
                // sees it.
                cancelledEarly = built->m_cancelledPrompt == prompt.promptId;
            }
            // Stands in for the agent's answer when the prompt is never sent, so an early cancel
            // ends the turn the same way as one the agent confirmed.
            json answer = {{"stopReason", "cancelled"}};
            if (!cancelledEarly) {
                json request = {{"sessionId", acpSession}, {"prompt", {{{"type", "text"}, {"text", std::move(text)}}}}};
                // Sent without a time-out because a turn may take as long as it needs; cancelTurn
                // sets a limit later through expire. The lock above has just shown the session
                // alive and nothing is awaited in between, so the raw connection pointer is still
                // valid for this call.
                answer = co_await connection->request("session/prompt", std::move(request));
            }
            const std::string reason = unicode::boundedText(textOf(answer, "stopReason"), kStopReasonBytes);
            // A normal end reads "Complete" in the application.
            if (!reason.empty() && reason != "end_turn") {
                end.stopReason = reason;
            }
        } catch (const AcpTimeout& timeout) {
            // Kept apart from other errors because, after a cancel, a time-out means the patience
            // ran out and not that the turn failed.
            unanswered = true;
            end.error = timeout.message();
        } catch (const Error& error) {
            end.error = error.message();
        }
        self = weak.lock();
        if (!self || self->m_ended || self->m_connection->ended()) {
            // The agent is gone: "agent://exited" ends the prompt, which
            // the application shows as the agent's exit, not as a failure.
            co_return;
        }
        // If the reviewer cancels and the agent stays silent for 5 s, the time-out arrives here
        // and is turned from an error into a cancelled turn. The explanation is sent as message
        // text ahead of the turn's end, while the prompt is still active.
        if (unanswered && self->m_cancelledPrompt == prompt.promptId) {
            end.error.reset();
            end.stopReason = "cancelled";
            self->emit(AgentUpdatePayload{.kind = AgentUpdatePayload::Kind::messageChunk,
                                          .promptId = prompt.promptId,
                                          .text = "\n\nThe agent did not stop when asked; the turn was ended "
                                                  "without it."});
        }
        // Both are cleared before the end is sent, so a late chunk from the agent finds no active
        // prompt and is dropped by onUpdate.
        self->m_cancelledPrompt.reset();
        self->m_activePrompt.reset();
        self->emit(end);
    }
}

// Ends the running turn only; prompts still queued follow once it is over. Open permission
// requests are closed even when no turn is active.
void AgentSession::cancelTurn()
{
    if (m_ended || !m_connection) {
        return;
    }
    // The cancel goes first, so the agent knows why its questions end.
    if (m_activePrompt) {
        m_connection->notify("session/cancel", {{"sessionId", m_acpSessionId}});
        // runTurns compares this id twice: after building the text, to skip sending it, and after
        // a time-out, to tell a cancel from a failure. If the text is still being built there is
        // no session/prompt request for expire to shorten.
        m_cancelledPrompt = m_activePrompt;
        m_connection->expire("session/prompt", kCancelPatience);
    }
    cancelPermissions();
}

// --- what the agent sends ---------------------------------------------------------

void AgentSession::onNotification(const std::string& method, const json& params)
{
    if (method != "session/update" || !params.is_object() || textOf(params, "sessionId") != m_acpSessionId) {
        return;
    }
    const auto update = params.find("update");
    if (update != params.end() && update->is_object()) {
        onUpdate(*update);
    }
}

void AgentSession::onUpdate(const json& update)
{
    const std::string kind = textOf(update, "sessionUpdate");
    // Handled before the active-prompt test because options belong to the session and may change
    // between turns.
    if (kind == "config_option_update") {
        if (update.contains("configOptions")) {
            applyConfigOptions(update["configOptions"]);
        }
        return;
    }
    if (!m_activePrompt) {
        return; // nothing to attach it to
    }
    AgentUpdatePayload data{.promptId = *m_activePrompt};
    if (kind == "agent_message_chunk" || kind == "agent_thought_chunk") {
        const json content = update.value("content", json::object());
        if (textOf(content, "type") != "text") {
            return;
        }
        data.kind = kind == "agent_message_chunk" ? AgentUpdatePayload::Kind::messageChunk
                                                  : AgentUpdatePayload::Kind::thoughtChunk;
        data.text = textOf(content, "text");
        emit(data);
        return;
    }
    if (kind == "tool_call" || kind == "tool_call_update") {
        const std::string id = toolCallKey(textOf(update, "toolCallId"));
        if (id.empty()) {
            return;
        }
        std::string title = textOf(update, "title");
        // Updates often leave the title out. After a tool_call titled "Read a.cpp", an update with
        // the same id and no title is shown as "Read a.cpp" again; an unknown id falls back to a
        // general label.
        if (title.empty()) {
            const std::string* kept = m_toolTitles.find(id);
            title = kept != nullptr ? *kept : std::string("Tool call");
        }
        m_toolTitles.remember(id, title);
        std::string status = textOf(update, "status");
        if (status.empty()) {
            status = kind == "tool_call" ? "pending" : "in_progress";
        }
        data.kind = kind == "tool_call" ? AgentUpdatePayload::Kind::toolCall : AgentUpdatePayload::Kind::toolCallUpdate;
        data.toolCallId = id;
        data.title = title;
        data.status = status;
        emit(data);
    }
}

// A JSON-RPC request expects an answer, so each branch either replies, refuses or records the
// request for a later reply.
void AgentSession::onRequest(const json& id, const std::string& method, const json& params)
{
    if (method == "session/request_permission") {
        onPermission(id, params);
    } else if (method == "fs/read_text_file") {
        // One read at a time: the answers wait in the agent's input, and
        // many at once would each hold a file of up to 8 MiB.
        if (m_fileReads.size() >= kWaitingFileReads) {
            m_connection->respondError(id, kBusy, "Too many file reads are waiting; ask again once they are answered.");
            return;
        }
        m_fileReads.emplace_back(id, params);
        // A reader that is already at work takes the new entry on a later pass, which keeps the
        // reads one after another and the answers in the order asked.
        if (!m_readingFiles) {
            spawn(readFiles(weak_from_this()));
        }
    } else {
        // No file writes and no terminals: the agent reviews, it does not
        // change the checkout.
        m_connection->respondError(id, kMethodNotFound, "The review engine does not offer " + method + ".");
    }
}

void AgentSession::onPermission(const json& id, const json& params)
{
    // The reviewer's answers close requests without telling the session.
    std::erase_if(m_permissions,
                  [this](const std::string& requestId) { return m_owner.findPermission(requestId) == nullptr; });
    // Counted after the answered requests are removed above, so the limit applies to questions the
    // reviewer still faces.
    if (m_permissions.size() >= kOpenPermissions) {
        m_connection->respondError(id, kBusy,
                                   "Too many permission requests are open; ask again once they are answered.");
        return;
    }
    const json toolCall = params.is_object() ? params.value("toolCall", json::object()) : json::object();
    AgentPermission request;
    if (params.is_object() && params.contains("options") && params["options"].is_array()) {
        for (const auto& option : params["options"]) {
            request.options.push_back({textOf(option, "optionId"), textOf(option, "name")});
        }
    }
    request.title = textOf(toolCall, "title");
    if (request.title.empty()) {
        request.title = "The agent asks for permission.";
    }
    request.kind = textOf(toolCall, "kind");
    if (request.kind.empty()) {
        request.kind = "other";
    }
    // Only the options shown can be chosen: the rest are refused here.
    request = AgentPermission::bounded(std::move(request));
    if (request.options.empty()) {
        m_connection->respondError(id, kInvalidParams, "A permission request needs options.");
        return;
    }
    // Collected after the bounding, so the owner's record lists just the options that the
    // application is shown.
    std::vector<std::string> optionIds;
    for (const auto& option : request.options) {
        optionIds.push_back(option.id);
    }
    // The owner keeps the record with the agent's JSON-RPC id and hands out its own request id;
    // the session keeps only the latter. Both are stored before the emit, so an answer can be
    // matched as soon as the question is out.
    request.requestId = m_owner.addPermission({weak_from_this(), id, std::move(optionIds)});
    m_permissions.push_back(request.requestId);
    emit(AgentPermissionPayload{std::move(request)});
}

void AgentSession::answerPermission(const json& acpId, const std::string& optionId)
{
    if (m_connection && !m_ended) {
        m_connection->respond(acpId, {{"outcome", {{"outcome", "selected"}, {"optionId", optionId}}}});
    }
}

void AgentSession::cancelPermissions()
{
    for (const auto& requestId : m_permissions) {
        // A request the reviewer has already answered is no longer known to the owner and is
        // skipped, so the agent does not get a second reply to it.
        if (const auto* permission = m_owner.findPermission(requestId)) {
            if (m_connection && !m_ended) {
                m_connection->respond(permission->acpId, {{"outcome", {{"outcome", "cancelled"}}}});
            }
            m_owner.dropPermission(requestId);
        }
    }
    m_permissions.clear();
}

// --- the end ---------------------------------------------------------------------

void AgentSession::onEnded(const std::string& reason)
{
    // stop sets both flags itself, so an exit it brought about is not announced as an unexpected
    // one.
    if (m_stopping || m_ended) {
        return;
    }
    m_ended = true;
    if (!m_started) {
        // The failing start reports it; the application has no session yet.
        return;
    }
    // The link is gone, so the requests are dropped without a reply, unlike in cancelPermissions.
    for (const auto& requestId : m_permissions) {
        m_owner.dropPermission(requestId);
    }
    m_permissions.clear();
    const std::string error = stderrTail();
    emit(AgentExitedPayload{error.empty() ? reason : reason + "\n" + error});
    // The owner may give up its reference in remove; this one keeps the session alive so that stop
    // can still be called on it.
    auto keep = shared_from_this();
    m_owner.remove(m_setup.sessionId);
    // A broken link does not prove that the process has exited, so the usual shutdown still runs.
    // Here SIGTERM would come after 500 ms, SIGKILL at 1500 ms, and the last wait ends by 2500 ms.
    spawn(stop(std::chrono::milliseconds(500), std::chrono::milliseconds(1000)));
}

// Shuts down in rising steps: close the input, then SIGTERM after patience, then SIGKILL after
// grace. The strong pointer keeps the session alive across the waits.
Task<void> AgentSession::stop(std::chrono::milliseconds patience, std::chrono::milliseconds grace)
{
    auto self = shared_from_this();
    m_stopping = true;
    // Emptied before the cancel, so the turn loop finds no further prompt to start when the
    // current one ends.
    m_queue.clear();
    if (m_connection) {
        // The cancel must come before m_ended is set, because cancelTurn and cancelPermissions
        // send nothing once it is. The input is closed after that, so the queued cancel messages
        // are still written.
        if (!m_ended) {
            cancelTurn();
        }
        m_ended = true;
        m_connection->closeInput();
        if (!co_await m_connection->waitExit(patience)) {
            m_connection->signal(SIGTERM);
            if (!co_await m_connection->waitExit(grace)) {
                m_connection->signal(SIGKILL);
                co_await m_connection->waitExit(grace);
            }
        }
    }
    m_ended = true;
    for (const auto& requestId : m_permissions) {
        m_owner.dropPermission(requestId);
    }
    m_permissions.clear();
    // Comes last because the worktree is the agent's working folder and should not be taken away
    // while the agent may still be using it.
    if (!m_setup.worktree.empty()) {
        co_await AgentWorktree::remove(m_context.git, m_setup.scope.repo.path, m_setup.worktree);
    }
}

Task<void> AgentSession::readFiles(std::weak_ptr<AgentSession> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    self->m_readingFiles = true;
    while (!self->m_fileReads.empty() && !self->m_ended && self->m_connection) {
        // The next file is read once the agent has taken the last ones.
        Task<void> room = self->m_connection->inputRoom();
        self.reset();
        co_await std::move(room);
        self = weak.lock();
        if (!self) {
            co_return;
        }
        // The queue and the connection may have changed during the await, so the loop's conditions
        // are tested again before the front entry is taken.
        if (self->m_fileReads.empty() || self->m_ended || !self->m_connection) {
            break;
        }
        auto [id, params] = std::move(self->m_fileReads.front());
        self->m_fileReads.pop_front();
        // The worker gets its own copies of the path and the parameters and so never touches the
        // session, which belongs to the main loop and may be gone before the read is done.
        std::string worktree = self->m_setup.worktree;
        self.reset();
        // A file of many megabytes, or a slow disk, must not hold up the loop.
        Task<WorktreeRead> reading = runInWorker([worktree = std::move(worktree), params = std::move(params)] {
            return readWorktreeFile(worktree, params);
        });
        WorktreeRead read = co_await std::move(reading);
        self = weak.lock();
        if (!self) {
            co_return;
        }
        if (self->m_ended || !self->m_connection) {
            break;
        }
        if (read.ok) {
            self->m_connection->respond(id, {{"content", std::move(read.content)}});
        } else {
            self->m_connection->respondError(id, kInvalidParams, read.refusal);
        }
    }
    // Empty already after a normal run. When the session has ended, this discards requests that
    // can no longer be answered.
    self->m_fileReads.clear();
    self->m_readingFiles = false;
}

} // namespace quillet::host
