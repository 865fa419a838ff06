#include "mcp/McpBridge.h"

#include <glib.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace quillet::host {

namespace {

int fail(const char* message)
{
    // Only the reason: never the socket path's token or the token itself.
    std::fprintf(stderr, "quillet-host --mcp-bridge: %s\n", message);
    return 1;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

std::string McpBridge::executable()
{
    gchar* path = g_file_read_link("/proc/self/exe", nullptr);
    if (path == nullptr) {
        return "quillet-host";
    }
    std::string out(path);
    g_free(path);
    return out;
}

int McpBridge::run()
{
    std::signal(SIGPIPE, SIG_IGN);
    const char* socketPath = g_getenv("QUILLET_MCP_SOCKET");
    const char* tokenValue = g_getenv("QUILLET_MCP_TOKEN");
    if (socketPath == nullptr || tokenValue == nullptr || *tokenValue == '\0') {
        return fail("the engine's socket and token are not set; the agent starts this bridge itself.");
    }
    std::string token(tokenValue);
    g_unsetenv("QUILLET_MCP_TOKEN");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socketPath) >= sizeof address.sun_path) {
        return fail("the engine's socket path is too long.");
    }
    std::strcpy(address.sun_path, socketPath);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail("the engine is not reachable.");
    }
    const std::string hello = "{\"token\":\"" + token + "\"}\n";
    std::fill(token.begin(), token.end(), '\0');
    if (!writeAll(sock, hello.data(), hello.size())) {
        return fail("the engine closed the connection.");
    }

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sock, POLLIN, 0}};
    char buffer[64 * 1024];
    bool inputOpen = true;
    for (;;) {
        fds[0].fd = inputOpen ? STDIN_FILENO : -1;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("waiting for input failed.");
        }
        if (inputOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (size <= 0) {
                // The agent is done: let the engine see the end, then wait
                // for its last answers.
                inputOpen = false;
                ::shutdown(sock, SHUT_WR);
            } else if (!writeAll(sock, buffer, std::size_t(size))) {
                return 0;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t size = ::read(sock, buffer, sizeof buffer);
            if (size <= 0 || !writeAll(STDOUT_FILENO, buffer, std::size_t(size))) {
                return 0;
            }
        }
    }
}

} // namespace quillet::host
