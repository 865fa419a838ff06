#include "mcp/McpBridge.h"

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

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

namespace {

constexpr char kTokenVariable[] = "QUILLET_MCP_TOKEN";
constexpr char kTokenFdVariable[] = "QUILLET_MCP_TOKEN_FD";

// The token reaches the bridge in its environment, and a process's first
// environment stays readable in /proc/<pid>/environ for its whole life,
// whatever it unsets. So the bridge starts itself again without the
// variable and hands the token over in a pipe that only the new image
// reads. False when that failed; the caller then carries on as it is.
bool restartWithoutToken(const std::string& token)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    // A token is far smaller than a pipe's buffer: this write never waits.
    const bool written = writeAll(fds[1], token.data(), token.size());
    ::close(fds[1]);
    if (!written || ::fcntl(fds[0], F_SETFD, 0) != 0) {
        ::close(fds[0]);
        return false;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (name != kTokenVariable && name != kTokenFdVariable) {
            environment.emplace_back(text);
        }
    }
    environment.push_back(std::string(kTokenFdVariable) + "=" + std::to_string(fds[0]));
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string self = McpBridge::executable();
    char bridgeFlag[] = "--mcp-bridge";
    char* argv[] = {const_cast<char*>(self.c_str()), bridgeFlag, nullptr};
    ::execve(self.c_str(), argv, envp.data());
    ::close(fds[0]);
    return false;
}

// The token the previous image left in the pipe named by the environment.
std::optional<std::string> inheritedToken()
{
    const char* fdText = g_getenv(kTokenFdVariable);
    if (fdText == nullptr) {
        return std::nullopt;
    }
    const int fd = int(std::strtol(fdText, nullptr, 10));
    g_unsetenv(kTokenFdVariable);
    if (fd <= STDERR_FILENO) {
        return std::nullopt;
    }
    std::string token;
    char buffer[256];
    for (;;) {
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0 || token.size() > 4096) {
            break;
        }
        token.append(buffer, std::size_t(size));
    }
    ::close(fd);
    return token;
}

} // namespace

int McpBridge::run()
{
    std::signal(SIGPIPE, SIG_IGN);
    const char* socketPath = g_getenv("QUILLET_MCP_SOCKET");
    std::string token;
    if (const char* tokenValue = g_getenv(kTokenVariable); tokenValue != nullptr && *tokenValue != '\0') {
        token = tokenValue;
        if (restartWithoutToken(token)) {
            return 1; // not reached: the new image runs on
        }
        g_unsetenv(kTokenVariable);
    } else if (auto inherited = inheritedToken()) {
        token = std::move(*inherited);
    }
    if (socketPath == nullptr || token.empty()) {
        return fail("the engine's socket and token are not set; the agent starts this bridge itself.");
    }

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
