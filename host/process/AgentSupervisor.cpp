#include "process/AgentSupervisor.h"

#include "process/AgentNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quillet::host {

namespace {

constexpr char kMode[] = "--supervise-agent";
// "Kill the agent's whole tree now": from the engine in place of SIGKILL,
// and from the kernel when the engine dies.
constexpr int kEndNow = SIGUSR2;

// The processes whose parent is `parent`, read from /proc: every process
// an agent leaves behind becomes the supervisor's child.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* file = std::fopen(path, "re");
        if (file == nullptr)
            continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        if (!read)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const char* close = std::strrchr(line, ')');
        char state = 0;
        long ppid = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            children.push_back(pid_t(pid));
    }
    closedir(proc);
    return children;
}

// Kills the agent's group and every process adopted by the supervisor,
// again as each death hands over that process's own children, until no
// child is left to reap.
void endTree(pid_t agent, bool agentReaped, int* agentStatus)
{
    if (!agentReaped)
        ::kill(-agent, SIGKILL); // while the agent is unreaped its group id cannot be reused
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    for (;;) {
        const pid_t self = getpid();
        for (pid_t child : childrenOf(self)) {
            ::kill(child, SIGKILL);
        }
        bool reaped = false;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(-1, &status, WNOHANG);
            if (done < 0 && errno == ECHILD)
                return;
            if (done <= 0)
                break;
            reaped = true;
            if (done == agent && !agentReaped) {
                agentReaped = true;
                *agentStatus = status;
            }
        }
        if (!reaped) {
            // An orphan handed over after the scan sends no signal of its
            // own; look again soon.
            timespec wait{0, 20 * 1000 * 1000};
            sigtimedwait(&childSignal, nullptr, &wait);
        }
    }
}

[[noreturn]] void exitAs(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        ::signal(signal, SIG_DFL);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        ::kill(getpid(), signal);
        _exit(128 + signal);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The supervisor of an agent in its own namespace: the keeper does the
// work inside; this passes signals on and exits as the agent did.
[[noreturn]] void superviseKeeper(const AgentNamespace& space, const sigset_t& handled)
{
    leaveStandardStreams();
    for (;;) {
        const int signal = nextSignal(handled);
        if (signal == kEndNow) {
            // The namespace ends with its keeper.
            ::kill(space.keeper, SIGKILL);
            waitpid(space.keeper, nullptr, 0);
            exitAs(W_EXITCODE(0, SIGKILL));
        }
        if (signal == SIGCHLD) {
            int keeperStatus = 0;
            if (waitpid(space.keeper, &keeperStatus, WNOHANG) != space.keeper)
                continue;
            int agentStatus = 0;
            ssize_t got = -1;
            while ((got = read(space.statusFd, &agentStatus, sizeof agentStatus)) < 0 && errno == EINTR) {}
            exitAs(got == ssize_t(sizeof agentStatus) ? agentStatus : keeperStatus);
        }
        ::kill(space.keeper, signal);
    }
}

} // namespace

std::vector<std::string> AgentSupervisor::command(const std::vector<std::string>& agentArgv)
{
    // The running engine's file, even when a newer one has replaced it on
    // disk: the child execs it before it runs anything else.
    std::vector<std::string> argv{"/proc/self/exe", kMode, std::to_string(getpid()), "--"};
    argv.insert(argv.end(), agentArgv.begin(), agentArgv.end());
    return argv;
}

int AgentSupervisor::requestFor(int signal)
{
    return signal == SIGKILL ? kEndNow : signal;
}

bool AgentSupervisor::isCalled(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], kMode) == 0;
}

int AgentSupervisor::run(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: quillet-host %s ENGINE-PID -- PROGRAM [ARGUMENT...]\n", kMode);
        return 2;
    }
    const pid_t engine = pid_t(std::strtol(argv[2], nullptr, 10));

    // Signals are taken one by one from the loop below, never by handlers.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, kEndNow})
        sigaddset(&handled, signal);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &handled, &before);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_SET_PDEATHSIG, kEndNow);
    if (getppid() != engine)
        return 1; // the engine died before the death signal was asked for

    if (const auto space = AgentNamespace::start(argv + 4, before, handled, kEndNow))
        superviseKeeper(*space, handled);

    // Without a namespace of its own the agent's tree is followed through
    // the processes it leaves to this subreaper: all of it while this
    // supervisor lives, but a process that left the agent's group is
    // beyond reach once the supervisor itself is killed.
    const pid_t self = getpid();
    const pid_t agent = fork();
    if (agent < 0) {
        std::fprintf(stderr, "quillet-host: could not start the agent: %s\n", std::strerror(errno));
        return 127;
    }
    if (agent == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self)
            _exit(127);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execvp(argv[4], argv + 4);
        std::fprintf(stderr, "quillet-host: could not start %s: %s\n", argv[4], std::strerror(errno));
        _exit(127);
    }
    setpgid(agent, agent); // also here, so no signal below finds the group missing

    // The agent alone holds the pipes: its output ends when it and its
    // own children close them.
    leaveStandardStreams();

    for (;;) {
        const int signal = nextSignal(handled);
        if (signal == kEndNow) {
            int status = 0;
            endTree(agent, false, &status);
            exitAs(W_EXITCODE(0, SIGKILL));
        }
        if (signal == SIGCHLD) {
            // The agent is seen to end without being reaped, so that its
            // group id stays its own until the group is killed.
            siginfo_t ended{};
            if (waitid(P_PID, id_t(agent), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == agent) {
                int status = 0;
                endTree(agent, false, &status);
                exitAs(status);
            }
            // An adopted orphan ended: reap it, leaving the agent alone.
            for (pid_t child : childrenOf(self)) {
                if (child != agent)
                    waitpid(child, nullptr, WNOHANG);
            }
            continue;
        }
        // SIGTERM, SIGINT, SIGHUP: passed on to the agent's group and to
        // the processes it left behind, which may still end on their own.
        ::kill(-agent, signal);
        for (pid_t child : childrenOf(self)) {
            if (child != agent)
                ::kill(child, signal);
        }
    }
}

} // namespace quillet::host
