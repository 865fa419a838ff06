#pragma once

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <memory>
#include <string>

namespace quillet::host {

struct EngineContext;
class AgentSessions;
class AgentSession;
class McpConnection;

// The review MCP server's engine side: a Unix socket in a private folder
// (0700, made by mkdtemp) that only this user's processes can reach. Each
// bridge proves which session it serves with that session's token on its
// first line; a connection from another user, or with no or a wrong token,
// is closed without an answer. After that the connection speaks MCP
// (newline-delimited JSON-RPC 2.0) and every tool call acts for that
// session alone.
//
// Whoever connects is outside input, so what the connections may take is
// bounded: a few connections per session, a few still waiting for their
// token (the one waiting longest gives way to a new one), and when the
// engine runs out of descriptors it stops accepting for a while instead of
// trying again at once.
class McpServer {
public:
    // Throws EngineFailure when the socket cannot be made.
    McpServer(EngineContext& context, AgentSessions& sessions);
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    const std::string& socketPath() const { return m_socketPath; }
    // 256 random bits as hex, for one session.
    static std::string newToken();
    // Deletes socket folders of engines that are gone (a crash leaves
    // them).
    static void removeLeftovers();

    EngineContext& context() { return m_context; }
    AgentSessions& sessions() { return m_sessions; }
    void closeConnection(McpConnection* connection);
    // A connection proved it serves `session`; false when it is closed
    // instead (gone already, or the session has all the connections it may).
    bool admit(McpConnection* connection, const std::shared_ptr<AgentSession>& session);

    // Connections a session may hold at once: its bridge and a few more.
    static constexpr std::size_t kConnectionsPerSession = 4;
    // Connections that may wait for their token at once.
    static constexpr std::size_t kWaitingConnections = 16;

private:
    static gboolean onAcceptable(GSocket* socket, GIOCondition condition, gpointer data);
    static gboolean onRetry(gpointer data);
    void acceptWaiting();
    void listen();
    void pauseAccepting();
    void incoming(GSocket* socket);

    EngineContext& m_context;
    AgentSessions& m_sessions;
    std::string m_folder;
    std::string m_socketPath;
    GSocket* m_socket = nullptr;
    GSource* m_acceptSource = nullptr;
    guint m_retry = 0;   // timer that accepts again
    guint m_retryMs = 0; // its delay, doubled while descriptors lack
    int m_spare = -1;    // a descriptor kept to refuse with
    std::map<McpConnection*, std::shared_ptr<McpConnection>> m_connections;
    std::deque<McpConnection*> m_waiting; // no token yet, oldest first
    std::map<McpConnection*, std::weak_ptr<AgentSession>> m_admitted;
};

} // namespace quillet::host
