#include "mcp/McpConnection.h"

#include "agent/AgentSession.h"
#include "agent/AgentSessions.h"
#include "core/Errors.h"
#include "mcp/McpServer.h"
#include "mcp/McpTools.h"
#include "rpc/JsonLineEncoder.h"
#include "rpc/LineReader.h"
#include "rpc/LineWriter.h"

#include <giomm/inputstream.h>
#include <giomm/outputstream.h>

namespace quillet::host {

namespace {

using nlohmann::json;

// An overview may be 1 MiB of JSON, escaped once more inside the call.
constexpr std::size_t kMaxMessageLength = std::size_t(4) << 20;
constexpr int kUnknownMethod = -32601;
constexpr int kBadRequest = -32600;
// A bridge sends its token at once; a connection still silent after this
// long is no bridge.
constexpr guint kTokenWaitSeconds = 10;

// MCP revisions this server answers in; a client asking for another gets
// the newest.
constexpr const char* kVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
constexpr const char* kNewestVersion = "2025-06-18";

json errorMessage(const json& id, int code, const std::string& message)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

} // namespace

McpConnection::McpConnection(McpServer& server, GSocketConnection* connection)
    : m_server(server)
    , m_connection(G_SOCKET_CONNECTION(g_object_ref(connection)))
{
}

McpConnection::~McpConnection()
{
    m_reader.reset();
    m_writer.reset();
    g_io_stream_close(G_IO_STREAM(m_connection), nullptr, nullptr);
    g_object_unref(m_connection);
}

void McpConnection::start()
{
    GIOStream* stream = G_IO_STREAM(m_connection);
    m_writer = std::make_unique<LineWriter>(Glib::wrap(g_io_stream_get_output_stream(stream), true), [] {});
    std::weak_ptr<McpConnection> weak = weak_from_this();
    m_reader = std::make_unique<LineReader>(
        kMaxMessageLength, LineReader::Handlers{
                      [weak](std::string line) {
                          if (auto self = weak.lock()) {
                              self->onLine(std::move(line));
                          }
                      },
                      [weak](std::optional<json> id) {
                          if (auto self = weak.lock(); self && self->m_authenticated) {
                              self->send(errorMessage(id.value_or(json(nullptr)), kBadRequest,
                                                      "The request is longer than 4 MiB."));
                          }
                      },
                      [weak] {
                          if (auto self = weak.lock()) {
                              self->close();
                          }
                      },
                  });
    m_reader->start(Glib::wrap(g_io_stream_get_input_stream(stream), true));
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kTokenWaitSeconds,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<McpConnection>*>(data)->lock(); self && !self->m_authenticated) {
                self->close();
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<McpConnection>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<McpConnection>*>(data); });
}

void McpConnection::close()
{
    if (!m_closed) {
        m_closed = true;
        m_server.closeConnection(this);
    }
}

void McpConnection::send(const json& message)
{
    if (!m_closed) {
        m_writer->send(JsonLineEncoder::encode(message));
    }
}

void McpConnection::authenticate(const std::string& line)
{
    const json hello = json::parse(line, nullptr, false);
    std::shared_ptr<AgentSession> session;
    if (hello.is_object() && hello.contains("token") && hello["token"].is_string()) {
        session = m_server.sessions().findByToken(hello["token"].get<std::string>());
    }
    if (!session) {
        g_message("a review tools connection without a valid session token was closed");
        close();
        return;
    }
    m_session = session;
    m_authenticated = true;
}

void McpConnection::onLine(std::string line)
{
    if (m_closed || line.find_first_not_of(" \t\r") == std::string::npos) {
        return;
    }
    if (!m_authenticated) {
        authenticate(line);
        return;
    }
    json message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        send(errorMessage(nullptr, -32700, "The message is not JSON."));
        return;
    }
    const auto method = message.find("method");
    const auto id = message.find("id");
    if (method == message.end() || !method->is_string()) {
        return; // answers to requests this server never sends
    }
    if (id == message.end() || id->is_null()) {
        return; // notifications ("notifications/initialized", cancels)
    }
    json params = message.value("params", json::object());
    spawn(serve(weak_from_this(), *id, method->get<std::string>(), std::move(params)));
}

Task<void> McpConnection::serve(std::weak_ptr<McpConnection> weak, json id, std::string method, json params)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    json result;
    if (method == "initialize") {
        std::string version = kNewestVersion;
        const std::string asked = params.is_object() ? params.value("protocolVersion", "") : "";
        for (const char* known : kVersions) {
            if (asked == known) {
                version = known;
            }
        }
        result = {{"protocolVersion", version},
                  {"capabilities", {{"tools", {{"listChanged", false}}}}},
                  {"serverInfo", {{"name", "quillet-review"}, {"version", "1"}}},
                  {"instructions",
                   "Tools of the pull-request review the user has open. Point at code with focus_lines, "
                   "open_file and annotate_line; nothing here changes the repository or posts to GitHub."}};
    } else if (method == "ping") {
        result = json::object();
    } else if (method == "tools/list") {
        result = {{"tools", McpTools::list()}};
    } else if (method == "tools/call") {
        const std::string name = params.is_object() ? params.value("name", "") : "";
        json arguments = params.is_object() ? params.value("arguments", json::object()) : json::object();
        EngineContext& context = self->m_server.context();
        std::weak_ptr<AgentSession> session = self->m_session;
        self.reset();
        result = co_await McpTools::call(context, session, name, std::move(arguments));
        self = weak.lock();
        if (!self) {
            co_return;
        }
    } else {
        self->send(errorMessage(id, kUnknownMethod, "The review tools do not offer " + method + "."));
        co_return;
    }
    self->send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

} // namespace quillet::host
