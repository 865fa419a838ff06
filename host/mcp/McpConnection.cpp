#include "mcp/McpConnection.h"

#include "agent/AgentSession.h"
#include "agent/AgentSessions.h"
#include "core/Errors.h"
#include "core/JsonParse.h"
#include "mcp/McpServer.h"
#include "mcp/McpTools.h"
#include "rpc/JsonLineEncoder.h"
#include "rpc/LineReader.h"
#include "rpc/LineWriter.h"
#include "rpc/RequestIdScanner.h"
#include "rpc/RpcServer.h"

#include <giomm/inputstream.h>
#include <giomm/outputstream.h>

namespace quillet::host {

namespace {

using nlohmann::json;

// An overview may be 1 MiB of JSON, escaped once more inside the call.
constexpr std::size_t kMaxMessageLength = std::size_t(4) << 20;
// The token line is about 80 bytes; a connection that has not proved
// itself gets no room to fill.
constexpr std::size_t kMaxTokenLine = 1024;
// Answers waiting for the client: past the first figure it is not read
// until they are down to the second.
constexpr std::size_t kBacklogHigh = std::size_t(4) << 20;
constexpr std::size_t kBacklogLow = std::size_t(1) << 20;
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

// The member's text; empty when it is absent or not text (json::value
// would throw on the latter, leaving the call unanswered).
std::string textMember(const json& object, const char* key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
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
    m_reader
        = std::make_unique<LineReader>(kMaxTokenLine,
                                       LineReader::Handlers{
                                           [weak](std::string line) {
                                               if (auto self = weak.lock()) {
                                                   self->onLine(std::move(line));
                                               }
                                           },
                                           [weak](std::optional<json> id) {
                                               auto self = weak.lock();
                                               if (!self) {
                                                   return;
                                               }
                                               if (!self->m_authenticated) {
                                                   self->close();
                                               } else {
                                                   self->send(errorMessage(id.value_or(json(nullptr)), kInvalidRequest,
                                                                           "The request is longer than 4 MiB."));
                                               }
                                           },
                                           [weak] {
                                               if (auto self = weak.lock()) {
                                                   self->close();
                                               }
                                           },
                                       });
    // A client that does not take its answers gets no more of them: its
    // requests are not read until it has taken most of what waits.
    m_writer->watchBacklog(kBacklogHigh, kBacklogLow, [weak](bool backlogged) {
        if (auto self = weak.lock(); self && self->m_reader) {
            if (backlogged) {
                self->m_reader->pause();
            } else {
                self->m_reader->resume();
            }
        }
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
        new std::weak_ptr<McpConnection>(weak),
        [](gpointer data) { delete static_cast<std::weak_ptr<McpConnection>*>(data); });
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
    json hello;
    try {
        hello = parseJson(line);
    } catch (const DecodingError&) {
        hello = nullptr;
    }
    std::shared_ptr<AgentSession> session;
    if (hello.is_object() && hello.contains("token") && hello["token"].is_string()) {
        session = m_server.sessions().findByToken(hello["token"].get<std::string>());
    }
    if (!session) {
        g_message("a review tools connection without a valid session token was closed");
        close();
        return;
    }
    if (!m_server.admit(this, session)) {
        close();
        return;
    }
    m_session = session;
    m_authenticated = true;
    m_reader->setMaxLine(kMaxMessageLength);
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
    // Bounded, as everything the agent sends: each later pass over the
    // arguments recurses once per level.
    json message;
    try {
        message = parseJson(line);
    } catch (const JsonDepthError& error) {
        // Answered under its id where one is found, so the agent's call
        // ends instead of waiting for ever.
        RequestIdScanner scanner;
        scanner.feed(line);
        send(errorMessage(scanner.id().value_or(json(nullptr)), kParseError,
                          "The request nests arrays and objects more than " + std::to_string(kMaximumJsonDepth)
                              + " levels deep."));
        return;
    } catch (const DecodingError&) {
        message = nullptr;
    }
    if (!message.is_object()) {
        send(errorMessage(nullptr, kParseError, "The message is not JSON."));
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
    json params = json::object();
    if (const auto given = message.find("params"); given != message.end()) {
        params = std::move(*given);
    }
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
        const std::string asked = textMember(params, "protocolVersion");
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
        const std::string name = textMember(params, "name");
        json arguments = json::object();
        if (params.is_object() && params.contains("arguments")) {
            arguments = std::move(params["arguments"]);
        }
        EngineContext& context = self->m_server.context();
        std::weak_ptr<AgentSession> session = self->m_session;
        self.reset();
        result = co_await McpTools::call(context, session, name, std::move(arguments));
        self = weak.lock();
        if (!self) {
            co_return;
        }
    } else {
        self->send(errorMessage(id, kMethodNotFound, "The review tools do not offer " + method + "."));
        co_return;
    }
    self->send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

} // namespace quillet::host
