/*
 * Spawns the engine with its standard streams on three pipes and exchanges newline-ended JSON-RPC
 * messages with it, without a thread of its own. Output comes in through pump(), which splits
 * stdout into lines and queues the parsed ones in m_messages; the waiting methods look through
 * that queue, pump while their deadline allows and leave what they did not ask for to later calls.
 * A value of -1 in m_pid or a descriptor means there is nothing to reap or close, so closing steps
 * can be repeated. Before start() is called again, the earlier process has to be reaped by
 * waitExit() or stopProcess().
 */
#include "HostClient.h"

#include "support/TestEngines.h"

#include <glib.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quillet::test {

namespace {

using Clock = std::chrono::steady_clock;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Clamped at zero because poll() takes a negative time-out as a wait without end. Part
// milliseconds are cut off, so 0.9 ms left gives 0.
std::chrono::milliseconds remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

} // namespace

HostClient::HostClient() : HostClient(Options{})
{
}

HostClient::HostClient(Options options) : m_options(std::move(options))
{
    // Writing to an engine that just died must fail with EPIPE, not kill
    // the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (m_options.dataDir.empty()) {
        m_ownedRoot = makeTempDir();
        m_dataDir = m_ownedRoot + "/data";
    } else {
        m_dataDir = m_options.dataDir;
    }
    if (m_options.start) {
        start();
    }
}

// SIGKILL comes first because stopProcess() waits for the exit with no time limit. The folder goes
// last, once the process that uses it has been reaped.
HostClient::~HostClient()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
    }
    stopProcess();
    if (!m_ownedRoot.empty()) {
        removeTree(m_ownedRoot);
    }
}

std::string HostClient::makeTempDir()
{
    gchar* dir = g_dir_make_tmp("quillet-host-test-XXXXXX", nullptr);
    if (dir == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    std::string path(dir);
    g_free(dir);
    return path;
}

void HostClient::removeTree(const std::string& path)
{
    // FTW_DEPTH visits a folder's contents before the folder itself, as remove() takes only empty
    // folders. FTW_PHYS does not follow symbolic links, so a link is removed and its target stays.
    if (!path.empty()) {
        ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

void HostClient::start()
{
    if (m_pid > 0) {
        throw std::logic_error("the engine is already running");
    }
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the original descriptors out of the engine; the dup2 actions below give it
    // copies at 0, 1 and 2 that survive the exec. If the engine inherited in[1], closing m_stdin
    // here would never give it end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // Going through a map lets an option replace an inherited variable instead of adding a second
    // entry of the same name. Entries are cut at the first '=', so A=b=c becomes key A with value
    // b=c.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : m_options.env) {
        env[key] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : env) {
        envStrings.push_back(key + "=" + value);
    }
    // These pointers refer into envStrings, which must be complete before they are taken: a later
    // push_back could move the strings.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    // With a launcher, its program becomes argv[0] and the engine's command line its last
    // arguments. posix_spawn() does not search PATH, so argv[0] has to be a path.
    std::vector<std::string> command = m_options.launcher;
    command.insert(command.end(), {hostEnginePath(), "--data-dir", m_dataDir});
    std::vector<char*> argv;
    for (auto& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error(std::string("cannot start quillet-host: ") + std::strerror(rc));
    }
    m_pid = pid;
    m_stdin = in[1];
    m_stdout = out[0];
    m_stderr = err[0];
    // Unread output of an earlier run is dropped. m_nextId, m_badLines and m_stderrText carry on
    // across a restart, so request ids do not start over.
    m_outBuffer.clear();
    m_messages.clear();
}

// Input is closed before the wait, so an engine that still runs can see end of input; waitpid()
// then blocks until it exits. Stderr is drained after the exit, to catch what was written last,
// and before its descriptor is closed.
void HostClient::stopProcess()
{
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    drainStderr();
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
    if (m_stderr >= 0) {
        ::close(m_stderr);
        m_stderr = -1;
    }
}

void HostClient::restart()
{
    closeStdin();
    if (!waitExit(5s)) {
        kill(SIGKILL);
        waitExit(5s);
    }
    stopProcess();
    start();
}

int64_t HostClient::send(const std::string& method, const nlohmann::json& params)
{
    const int64_t id = ++m_nextId;
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    sendRaw(request.dump() + "\n");
    return id;
}

void HostClient::sendRaw(const std::string& bytes)
{
    if (m_stdin < 0) {
        throw std::runtime_error("the engine's input is closed");
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // Keep reading the engine's output while writing, so a long write
        // cannot deadlock against an engine blocked on its own output.
        pollfd fds[2] = {{m_stdin, POLLOUT, 0}, {m_stdout, POLLIN, 0}};
        if (::poll(fds, m_stdout >= 0 ? 2 : 1, 1000) < 0 && errno != EINTR) {
            throw std::runtime_error("poll failed");
        }
        // A hang-up is pumped too, since end of output has to be read to be noticed.
        if (m_stdout >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            pump(0ms);
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            throw std::runtime_error("the engine closed its input");
        }
        // write() may take fewer bytes than offered; done moves on by what was taken and the next
        // round continues from there. With at most 65536 a time, 150000 bytes need three writes or
        // more.
        if (fds[0].revents & POLLOUT) {
            const size_t chunk = std::min<size_t>(bytes.size() - done, 65536);
            const ssize_t n = ::write(m_stdin, bytes.data() + done, chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                throw std::runtime_error(std::string("write to the engine failed: ") + std::strerror(errno));
            }
            done += static_cast<size_t>(n);
        }
    }
}

bool HostClient::pump(std::chrono::milliseconds timeout)
{
    if (m_stdout < 0) {
        return false;
    }
    pollfd fds[2] = {{m_stdout, POLLIN, 0}, {m_stderr, POLLIN, 0}};
    const int n = ::poll(fds, m_stderr >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    // A time-out or an interrupted poll() is not end of output, so callers go on until their own
    // deadline.
    if (n <= 0) {
        return true;
    }
    if (m_stderr >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        const ssize_t got = ::read(m_stderr, buf, sizeof buf);
        if (got > 0) {
            m_stderrText.append(buf, static_cast<size_t>(got));
        } else if (got == 0) {
            ::close(m_stderr);
            m_stderr = -1;
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        char buf[65536];
        const ssize_t got = ::read(m_stdout, buf, sizeof buf);
        // Zero bytes mean that no writer is left. No message is queued on this path, so a caller
        // that has just searched the queue has missed nothing.
        if (got == 0) {
            ::close(m_stdout);
            m_stdout = -1;
            return false;
        }
        if (got > 0) {
            m_outBuffer.append(buf, static_cast<size_t>(got));
            size_t newline;
            // A read can end in the middle of a line, so the tail waits in m_outBuffer for the
            // next read. One read may also complete several lines.
            while ((newline = m_outBuffer.find('\n')) != std::string::npos) {
                std::string line = m_outBuffer.substr(0, newline);
                m_outBuffer.erase(0, newline + 1);
                auto message = nlohmann::json::parse(line, nullptr, false);
                if (message.is_discarded()) {
                    m_badLines.push_back(line);
                } else {
                    m_messages.push_back(std::move(message));
                }
            }
        }
    }
    return true;
}

void HostClient::drainStderr()
{
    while (m_stderr >= 0) {
        pollfd fd = {m_stderr, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) {
            return;
        }
        char buf[65536];
        const ssize_t got = ::read(m_stderr, buf, sizeof buf);
        if (got <= 0) {
            ::close(m_stderr);
            m_stderr = -1;
            return;
        }
        m_stderrText.append(buf, static_cast<size_t>(got));
    }
}

std::optional<nlohmann::json> HostClient::nextMessage(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (m_messages.empty()) {
        // Even a zero time-out pumps once, so output that is ready can still be returned.
        if (!pump(std::min<std::chrono::milliseconds>(remaining(deadline), 100ms)) && m_messages.empty()) {
            return std::nullopt;
        }
        if (Clock::now() >= deadline && m_messages.empty()) {
            return std::nullopt;
        }
    }
    auto message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

nlohmann::json HostClient::waitResponse(const nlohmann::json& id, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The queue is searched before the deadline is checked, so an answer brought in by the last
    // pump is still found. With a zero time-out only messages already queued count.
    while (true) {
        for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
            if (it->contains("id") && (*it)["id"] == id) {
                auto response = std::move(*it);
                m_messages.erase(it);
                return response;
            }
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("no response to request " + id.dump() + "; stderr: " + stderrText());
        }
        if (!pump(std::min<std::chrono::milliseconds>(remaining(deadline), 100ms))) {
            throw std::runtime_error("the engine ended its output before answering " + id.dump()
                                     + "; stderr: " + stderrText());
        }
    }
}

nlohmann::json HostClient::call(const std::string& method, const nlohmann::json& params,
                                std::chrono::milliseconds timeout)
{
    return waitResponse(send(method, params), timeout);
}

nlohmann::json HostClient::result(const std::string& method, const nlohmann::json& params,
                                  std::chrono::milliseconds timeout)
{
    auto response = call(method, params, timeout);
    if (!response.contains("result")) {
        throw std::runtime_error(method + " failed: " + response.dump());
    }
    return response["result"];
}

std::optional<nlohmann::json> HostClient::waitEvent(const std::string& event, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
            // Having no id sets events apart from responses. The name to match sits inside params,
            // as the method is just "event".
            if (!it->contains("id") && it->value("method", "") == "event"
                && (*it)["params"].value("event", "") == event) {
                auto found = std::move(*it);
                m_messages.erase(it);
                return found;
            }
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        if (!pump(std::min<std::chrono::milliseconds>(remaining(deadline), 100ms))) {
            return std::nullopt;
        }
    }
}

std::vector<nlohmann::json> HostClient::takeEvents()
{
    // One pump without waiting adds at most one read's worth of new output; responses stay queued
    // for waitResponse().
    pump(0ms);
    std::vector<nlohmann::json> events;
    for (auto it = m_messages.begin(); it != m_messages.end();) {
        if (!it->contains("id") && it->value("method", "") == "event") {
            events.push_back(std::move(*it));
            it = m_messages.erase(it);
        } else {
            ++it;
        }
    }
    return events;
}

void HostClient::closeStdin()
{
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
}

void HostClient::kill(int signal)
{
    if (m_pid > 0) {
        ::kill(m_pid, signal);
    }
}

// A death by signal is reported as 128 plus its number, so SIGKILL, 9, gives 137. Once the process
// is reaped, a second call returns none at once. After stdout has ended, pump() no longer waits,
// and the sleep keeps the loop from spinning.
std::optional<int> HostClient::waitExit(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Cleared at once: the system may give a reaped id to another process, which kill()
            // must not reach.
            m_pid = -1;
            drainStderr();
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        // Keep the pipes flowing so the engine never blocks on a full pipe.
        if (!pump(10ms)) {
            ::usleep(10000);
        }
    }
}

std::string HostClient::stderrText()
{
    drainStderr();
    return m_stderrText;
}

} // namespace quillet::test
