#include "process/AgentNamespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quillet::host {

namespace {

// The keeper tells the supervisor that the namespace is set up and the
// agent is about to start.
constexpr char kReady = 'R';

bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

// The user and group inside are the ones outside: git and the agent see
// their files owned by themselves.
bool mapOwnIds(uid_t uid, gid_t gid)
{
    return writeProcFile("/proc/self/setgroups", "deny")
        && writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
        && writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// The first process of a namespace gets only the signals it has a handler
// for; the handled ones are still taken by sigwaitinfo.
void ignoreSignal(int)
{
}

void handleWith(const sigset_t& signals, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&signals, signal) == 1)
            sigaction(signal, &action, nullptr);
    }
}

void writeStatus(int fd, int status)
{
    while (write(fd, &status, sizeof status) < 0 && errno == EINTR) {}
}

// Kills every other process of the namespace and reaps them all.
void endNamespace()
{
    ::kill(-1, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {}
}

[[noreturn]] void keep(char** argv, const sigset_t& agentMask, const sigset_t& handled, int endNow, uid_t uid,
                       gid_t gid, int aliveFd, int statusFd)
{
    // Dies with the supervisor; a supervisor already gone has closed its
    // end of the pipe.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd alive{aliveFd, POLLIN, 0};
    if (poll(&alive, 1, 0) != 0 || !mapOwnIds(uid, gid))
        _exit(127);
    close(aliveFd);
    setpgid(0, 0);
    handleWith(handled, ignoreSignal);
    const char ready = kReady;
    if (write(statusFd, &ready, 1) != 1)
        _exit(127);

    const pid_t agent = fork();
    if (agent < 0) {
        std::fprintf(stderr, "quillet-host: could not start the agent: %s\n", std::strerror(errno));
        writeStatus(statusFd, W_EXITCODE(127, 0));
        _exit(0);
    }
    if (agent == 0) {
        close(statusFd);
        setpgid(0, 0);
        handleWith(handled, SIG_DFL);
        sigprocmask(SIG_SETMASK, &agentMask, nullptr);
        execvp(argv[0], argv);
        std::fprintf(stderr, "quillet-host: could not start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    leaveStandardStreams();

    for (;;) {
        const int signal = nextSignal(handled);
        if (signal == endNow) {
            endNamespace();
            writeStatus(statusFd, W_EXITCODE(0, SIGKILL));
            _exit(0);
        }
        if (signal == SIGCHLD) {
            // Whatever the agent left behind is the keeper's to reap; the
            // agent's own end ends them all.
            int status = 0;
            for (pid_t done; (done = waitpid(-1, &status, WNOHANG)) > 0;) {
                if (done == agent) {
                    endNamespace();
                    writeStatus(statusFd, status);
                    _exit(0);
                }
            }
            continue;
        }
        // SIGTERM, SIGINT, SIGHUP: to every process of the namespace,
        // which may still end on its own.
        ::kill(-1, signal);
    }
}

} // namespace

int nextSignal(const sigset_t& signals)
{
    for (;;) {
        siginfo_t info{};
        const int signal = sigwaitinfo(&signals, &info);
        if (signal >= 0)
            return signal;
    }
}

void leaveStandardStreams()
{
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

std::optional<AgentNamespace> AgentNamespace::start(char** argv, const sigset_t& agentMask, const sigset_t& handled,
                                                    int endNow)
{
    int alive[2];
    int status[2];
    if (pipe2(alive, O_CLOEXEC) != 0)
        return std::nullopt;
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(alive[0]);
        close(alive[1]);
        return std::nullopt;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // A raw clone, as fork() cannot ask for new namespaces; the child runs
    // on a copy of this stack, as after fork().
    const long keeper = syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (keeper == 0) {
        close(alive[1]);
        close(status[0]);
        keep(argv, agentMask, handled, endNow, uid, gid, alive[0], status[1]);
    }
    close(alive[0]);
    close(status[1]);
    char ready = 0;
    ssize_t got = -1;
    if (keeper > 0) {
        while ((got = read(status[0], &ready, 1)) < 0 && errno == EINTR) {}
    }
    close(alive[1]);
    if (keeper > 0 && got == 1 && ready == kReady)
        return AgentNamespace{pid_t(keeper), status[0]};
    // Refused, or the keeper could not set the namespace up.
    if (keeper > 0)
        waitpid(pid_t(keeper), nullptr, 0);
    close(status[0]);
    return std::nullopt;
}

} // namespace quillet::host
