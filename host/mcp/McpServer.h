#pragma once

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace quillet::host {

struct EngineContext;
class AgentSessions;
class McpConnection;

// The review MCP server's engine side: a Unix socket in a private folder
// (0700, made by mkdtemp) that only this user's processes can reach. Each
// bridge proves which session it serves with that session's token on its
// first line; a connection from another user, or with no or a wrong token,
// is closed without an answer. After that the connection speaks MCP
// (newline-delimited JSON-RPC 2.0) and every tool call acts for that
// session alone.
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

private:
    static gboolean onIncoming(GSocketService* service, GSocketConnection* connection, GObject* source,
                               gpointer data);

    EngineContext& m_context;
    AgentSessions& m_sessions;
    std::string m_folder;
    std::string m_socketPath;
    GSocketService* m_service = nullptr;
    std::map<McpConnection*, std::shared_ptr<McpConnection>> m_connections;
};

} // namespace quillet::host
