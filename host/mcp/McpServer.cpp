#include "mcp/McpServer.h"

#include "core/Errors.h"
#include "mcp/McpConnection.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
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

McpServer::McpServer(EngineContext& context, AgentSessions& sessions) : m_context(context), m_sessions(sessions)
{
    m_folder = makePrivateFolder();
    m_socketPath = m_folder + "/s";
    GError* error = nullptr;
    m_socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
    GSocketAddress* address = g_unix_socket_address_new(m_socketPath.c_str());
    const bool listening
        = m_socket != nullptr && g_socket_bind(m_socket, address, FALSE, &error) && g_socket_listen(m_socket, &error);
    g_object_unref(address);
    if (!listening) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        g_clear_object(&m_socket);
        g_unlink(m_socketPath.c_str());
        g_rmdir(m_folder.c_str());
        throw EngineFailure("The engine could not open the review tools' socket: " + message);
    }
    g_chmod(m_socketPath.c_str(), 0600);
    g_socket_set_blocking(m_socket, FALSE);
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listen();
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
    if (m_acceptSource != nullptr) {
        g_source_destroy(m_acceptSource);
        g_source_unref(m_acceptSource);
    }
    if (m_retry != 0) {
        g_source_remove(m_retry);
    }
    if (m_socket != nullptr) {
        g_socket_close(m_socket, nullptr);
        g_clear_object(&m_socket);
    }
    m_waiting.clear();
    m_admitted.clear();
    m_connections.clear();
    if (m_spare >= 0) {
        ::close(m_spare);
    }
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

void McpServer::listen()
{
    m_acceptSource = g_socket_create_source(m_socket, G_IO_IN, nullptr);
    g_source_set_callback(m_acceptSource, G_SOURCE_FUNC(onAcceptable), this, nullptr);
    g_source_attach(m_acceptSource, g_main_context_get_thread_default());
}

gboolean McpServer::onAcceptable(GSocket*, GIOCondition, gpointer data)
{
    auto* self = static_cast<McpServer*>(data);
    self->acceptWaiting();
    return self->m_acceptSource != nullptr ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void McpServer::acceptWaiting()
{
    // A few per turn, so a crowd at the door cannot hold up the loop.
    for (int i = 0; i < 32; ++i) {
        GError* error = nullptr;
        GSocket* accepted = g_socket_accept(m_socket, nullptr, &error);
        if (accepted != nullptr) {
            m_retryMs = 0;
            incoming(accepted);
            g_object_unref(accepted);
            continue;
        }
        const bool outOfDescriptors = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES);
        g_clear_error(&error);
        if (outOfDescriptors) {
            pauseAccepting();
        }
        return;
    }
}

void McpServer::pauseAccepting()
{
    // The connection at the head of the queue is refused with the
    // descriptor kept for this, so its peer learns at once; the rest wait
    // in the queue until descriptors are free again. Trying again at once
    // would only spin.
    if (m_spare >= 0) {
        ::close(m_spare);
        const int refused = ::accept4(g_socket_get_fd(m_socket), nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) {
            ::close(refused);
        }
        m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (m_retryMs == 0) {
        g_message("the engine is out of file descriptors; the review tools' socket stops accepting for a while");
    }
    constexpr guint kFirstRetryMs = 100;
    constexpr guint kLongestRetryMs = 2000;
    m_retryMs = m_retryMs == 0 ? kFirstRetryMs : std::min(m_retryMs * 2, kLongestRetryMs);
    g_source_destroy(m_acceptSource);
    g_source_unref(m_acceptSource);
    m_acceptSource = nullptr;
    m_retry = g_timeout_add(m_retryMs, onRetry, this);
}

gboolean McpServer::onRetry(gpointer data)
{
    auto* self = static_cast<McpServer*>(data);
    self->m_retry = 0;
    self->listen();
    return G_SOURCE_REMOVE;
}

void McpServer::incoming(GSocket* socket)
{
    // The folder keeps other users out already; the peer's credentials
    // check it again, cheaply.
    GCredentials* peer = g_socket_get_credentials(socket, nullptr);
    const bool sameUser = peer != nullptr && g_credentials_get_unix_user(peer, nullptr) == getuid();
    g_clear_object(&peer);
    if (!sameUser) {
        g_socket_close(socket, nullptr);
        return;
    }
    if (m_waiting.size() >= kWaitingConnections) {
        // A bridge sends its token at once; the connection silent for
        // longest is the least likely to be one.
        m_waiting.front()->close();
    }
    GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
    auto client = std::make_shared<McpConnection>(*this, connection);
    g_object_unref(connection);
    m_connections.emplace(client.get(), client);
    m_waiting.push_back(client.get());
    client->start();
}

bool McpServer::admit(McpConnection* connection, const std::shared_ptr<AgentSession>& session)
{
    if (m_connections.count(connection) == 0) {
        return false;
    }
    std::erase(m_waiting, connection);
    std::size_t held = 0;
    for (const auto& [other, owner] : m_admitted) {
        if (!owner.owner_before(session) && !session.owner_before(owner)) {
            ++held;
        }
    }
    if (held >= kConnectionsPerSession) {
        g_message("a review tools connection was closed: its session holds %zu already", held);
        return false;
    }
    m_admitted.emplace(connection, session);
    return true;
}

void McpServer::closeConnection(McpConnection* connection)
{
    std::erase(m_waiting, connection);
    m_admitted.erase(connection);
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
