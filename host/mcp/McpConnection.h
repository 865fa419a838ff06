#pragma once

#include "core/Task.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quillet::host {

class AgentSession;
class LineReader;
class LineWriter;
class McpServer;

// One bridge's connection: first the token line, then MCP requests, each
// answered as soon as its work is done.
class McpConnection : public std::enable_shared_from_this<McpConnection> {
public:
    McpConnection(McpServer& server, GSocketConnection* connection);
    ~McpConnection();
    void start();
    // Closes the connection; the server lets go of it on a later turn.
    void close();

private:
    void onLine(std::string line);
    void authenticate(const std::string& line);
    static Task<void> serve(std::weak_ptr<McpConnection> weak, nlohmann::json id, std::string method,
                            nlohmann::json params);
    void send(const nlohmann::json& message);

    McpServer& m_server;
    GSocketConnection* m_connection;
    std::unique_ptr<LineReader> m_reader;
    std::unique_ptr<LineWriter> m_writer;
    std::weak_ptr<AgentSession> m_session; // set once the token matched
    bool m_authenticated = false;
    bool m_closed = false;
};

} // namespace quillet::host
