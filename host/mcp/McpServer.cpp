#include "mcp/McpServer.h"

#include "core/Errors.h"
#include "mcp/McpConnection.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <signal.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <vector>
#include <unistd.h>

namespace quillet::host {

namespace {

// sockaddr_un's path field, terminator included.
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un::sun_path);

constexpr char kFolderPrefix[] = "quillet-mcp-";

// Where the socket folders live: the user's runtime folder (private, and
// emptied at log-out) when there is one, else TMPDIR, else /tmp; the first
// whose path leaves room for the socket's name.
std::vector<std::string> parentFolders()
{
    std::vector<std::string> parents;
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && g_path_is_absolute(runtime)) {
        parents.emplace_back(runtime);
    }
    parents.emplace_back(g_get_tmp_dir());
    parents.emplace_back("/tmp");
    return parents;
}

// A private folder for the socket, named after this engine's pid so a
// later engine can tell a crashed one's leftovers.
std::string makePrivateFolder()
{
    for (const auto& parent : parentFolders()) {
        const std::string pattern = parent + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
        if (pattern.size() + 2 >= kSocketPathLimit) {
            continue;
        }
        std::string buffer = pattern;
        if (g_mkdtemp_full(buffer.data(), 0700) != nullptr) {
            return buffer;
        }
    }
    throw EngineFailure("The engine could not make a private folder for the review tools.");
}

} // namespace

McpServer::McpServer(EngineContext& context, AgentSessions& sessions)
    : m_context(context)
    , m_sessions(sessions)
{
    m_folder = makePrivateFolder();
    m_socketPath = m_folder + "/s";
    GSocketAddress* address = g_unix_socket_address_new(m_socketPath.c_str());
    m_service = g_socket_service_new();
    GError* error = nullptr;
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(address);
    if (!listening) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        g_clear_object(&m_service);
        g_rmdir(m_folder.c_str());
        throw EngineFailure("The engine could not open the review tools' socket: " + message);
    }
    g_chmod(m_socketPath.c_str(), 0600);
    g_signal_connect(m_service, "incoming", G_CALLBACK(onIncoming), this);
    g_socket_service_start(m_service);
}

void McpServer::removeLeftovers()
{
    for (const auto& parent : parentFolders()) {
        GDir* dir = g_dir_open(parent.c_str(), 0, nullptr);
        if (dir == nullptr) {
            continue;
        }
        while (const char* name = g_dir_read_name(dir)) {
            const std::string entry(name);
            if (entry.rfind(kFolderPrefix, 0) != 0) {
                continue;
            }
            const long pid = std::strtol(entry.c_str() + sizeof kFolderPrefix - 1, nullptr, 10);
            if (pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
                continue;
            }
            const std::string folder = parent + "/" + entry;
            g_unlink((folder + "/s").c_str());
            g_rmdir(folder.c_str());
        }
        g_dir_close(dir);
    }
}

McpServer::~McpServer()
{
    if (m_service != nullptr) {
        g_socket_service_stop(m_service);
        g_socket_listener_close(G_SOCKET_LISTENER(m_service));
        g_signal_handlers_disconnect_by_data(m_service, this);
        g_clear_object(&m_service);
    }
    m_connections.clear();
    g_unlink(m_socketPath.c_str());
    g_rmdir(m_folder.c_str());
}

std::string McpServer::newToken()
{
    guint8 bytes[32];
    // The kernel's generator; GLib's, seeded from it, only where it cannot
    // be read.
    FILE* source = std::fopen("/dev/urandom", "rb");
    const bool read = source != nullptr && std::fread(bytes, 1, sizeof bytes, source) == sizeof bytes;
    if (source != nullptr) {
        std::fclose(source);
    }
    if (!read) {
        GRand* random = g_rand_new();
        for (auto& byte : bytes) {
            byte = guint8(g_rand_int_range(random, 0, 256));
        }
        g_rand_free(random);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const guint8 byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

gboolean McpServer::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data)
{
    auto* self = static_cast<McpServer*>(data);
    // The folder keeps other users out already; the peer's credentials
    // check it again, cheaply.
    GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    const bool sameUser = peer != nullptr && g_credentials_get_unix_user(peer, nullptr) == getuid();
    g_clear_object(&peer);
    if (!sameUser) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto client = std::make_shared<McpConnection>(*self, connection);
    self->m_connections.emplace(client.get(), client);
    client->start();
    return TRUE;
}

void McpServer::closeConnection(McpConnection* connection)
{
    // Not destroyed inside its own callback: the loop drops it later.
    const auto found = m_connections.find(connection);
    if (found == m_connections.end()) {
        return;
    }
    auto* holder = new std::shared_ptr<McpConnection>(std::move(found->second));
    m_connections.erase(found);
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, holder,
        [](gpointer data) { delete static_cast<std::shared_ptr<McpConnection>*>(data); });
}

} // namespace quillet::host
