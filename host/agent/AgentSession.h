#pragma once

#include "EngineContext.h"
#include "agent/AcpConnection.h"
#include "agent/ToolTitles.h"
#include "core/AgentSetting.h"
#include "core/EngineEvents.h"
#include "core/Task.h"
#include "git/Git.h"
#include "store/Rows.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::host {

class AgentSessions;

// A prompt waiting for its turn, kept as the application sent it: its
// text is built when the turn starts, so the queue order is the order of
// the requests whatever building costs.
struct QueuedPrompt {
    std::string promptId;
    std::string method; // one of the four prompt methods
    std::string text;
    std::optional<nlohmann::json> selection; // LineSelection object
};

// What a session may point at: the pull request it was started on and the
// files of its diff. MCP tool arguments are checked against it.
struct SessionScope {
    ScopeRow scope;
    RepoRow repo;
    std::vector<GitDiffEntry> files;
};

// One running agent of one review: its process and ACP session, the
// worktree it works in, the prompt queue and the permission requests it
// has open. Lives in AgentSessions from a successful start until the stop
// or the agent's end; every event it sends carries the review's scope key
// and the application's session id.
class AgentSession : public std::enable_shared_from_this<AgentSession> {
public:
    struct Setup {
        std::string sessionId; // the application's id
        std::string agentId;
        std::string agentName;
        std::vector<std::string> argv; // argv[0] absolute
        SessionScope scope;
        std::string worktree;
        std::string mcpSocket;
        std::string mcpToken; // never logged, never in events
    };

    AgentSession(EngineContext& context, AgentSessions& owner, Setup setup);
    ~AgentSession();

    // Starts the process, initialize + session/new with the review MCP
    // server, applies the saved settings and sends "agent://config".
    // Throws EngineFailure; the caller cleans up with stop().
    Task<void> start(std::vector<std::pair<std::string, std::string>> config);

    // Starts the prompt at once (false) or queues it behind the running
    // turn (true).
    bool enqueue(QueuedPrompt prompt);
    // True when the prompt was still queued and is now gone.
    bool dequeue(const std::string& promptId);
    // session/cancel for the running turn; open permission requests are
    // answered "cancelled".
    void cancelTurn();
    // Cancel, close the agent's input, SIGTERM after `patience`, SIGKILL
    // after `patience` + `grace` more; then the worktree goes. No
    // "agent://exited" for a stop that was asked for.
    Task<void> stop(std::chrono::milliseconds patience, std::chrono::milliseconds grace);
    // Answers the agent's pending permission request.
    void answerPermission(const nlohmann::json& acpId, const std::string& optionId);
    // session/set_config_option; the agent's new options go out as
    // "agent://config". Throws EngineFailure when the agent refuses.
    Task<void> setConfig(std::string configId, std::string value);
    bool hasConfigOption(const std::string& configId) const;

    const std::string& id() const { return m_setup.sessionId; }
    const std::string& scopeKey() const { return m_setup.scope.scope.key; }
    const std::string& agentName() const { return m_setup.agentName; }
    const std::string& worktree() const { return m_setup.worktree; }
    const std::string& token() const { return m_setup.mcpToken; }
    const SessionScope& scope() const { return m_setup.scope; }
    bool running() const { return !m_ended; }
    // What the agent last wrote on its standard error, token hidden: the
    // reason a start failed.
    std::string stderrTail() const;

    // Sends one of this session's events as its record encodes it.
    template <typename Record>
    void emit(const Record& record) const;

    // Counts a note the agent attaches to a line: false, and nothing
    // counted, once the session has attached as many as it may.
    bool countAnnotation()
    {
        if (m_annotations >= AgentAnnotationPayload::maximumPerSession) {
            return false;
        }
        ++m_annotations;
        return true;
    }

private:
    static Task<void> runTurns(std::weak_ptr<AgentSession> weak);
    void startTurns();
    void onNotification(const std::string& method, const nlohmann::json& params);
    void onRequest(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);
    void onEnded(const std::string& reason);
    void onUpdate(const nlohmann::json& update);
    void onPermission(const nlohmann::json& id, const nlohmann::json& params);
    // Answers the waiting "fs/read_text_file" requests in order, reading
    // off the main loop.
    static Task<void> readFiles(std::weak_ptr<AgentSession> weak);
    void applyConfigOptions(const nlohmann::json& options);
    void cancelPermissions();

    EngineContext& m_context;
    AgentSessions& m_owner;
    Setup m_setup;
    std::unique_ptr<AcpConnection> m_connection;
    std::string m_acpSessionId;          // the agent's own id for the session
    std::vector<AgentSetting> m_options; // the settings last sent
    std::deque<QueuedPrompt> m_queue;
    std::optional<std::string> m_activePrompt;    // promptId of the running turn
    std::optional<std::string> m_cancelledPrompt; // the running turn, once cancelled
    bool m_turnsRunning = false;                  // the turn loop is alive
    bool m_firstTurn = true;                      // the next prompt gets the review's preface
    ToolTitles m_toolTitles;                      // this turn's
    std::vector<std::string> m_permissions;       // engine request ids of open requests
    bool m_stopping = false;                      // a stop was asked for
    bool m_started = false;                       // the start has answered; ends are "agent://exited"
    bool m_ended = false;                         // the agent is gone or stopping
    std::uint64_t m_gateWatch = 0;                // the output gate's watch, when set
    std::deque<std::pair<nlohmann::json, nlohmann::json>> m_fileReads; // id, params of waiting reads
    bool m_readingFiles = false;                                       // readFiles() runs
    std::size_t m_annotations = 0;                                     // notes attached through the review tools
};

template <typename Record>
void AgentSession::emit(const Record& record) const
{
    m_context.emit(m_setup.scope.scope.key, m_setup.sessionId, record);
}

} // namespace quillet::host
