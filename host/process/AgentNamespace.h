#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>

namespace quillet::host {

// The agent's own pid namespace, where the kernel holds what no signal
// order can break: when the namespace's first process (the keeper) ends,
// however it ends, every process in the namespace is killed, and no
// process can leave it, whether it calls setsid or forks away from its
// parents. The keeper is the supervisor's child and dies with it
// (PR_SET_PDEATHSIG), so the agent's whole tree ends with the supervisor,
// and with the engine, whichever of them is killed first. The namespace
// comes with a user namespace of its own, which maps the user and group
// to themselves: files and permissions stay as they are.
struct AgentNamespace {
    pid_t keeper = -1;
    // Where the keeper writes the agent's wait status before it ends.
    int statusFd = -1;

    // Starts the keeper, which runs `argv` (program first) with the signal
    // mask `agentMask` and takes the signals of `handled` as the
    // supervisor does. Nullopt when the system refuses such namespaces;
    // the supervisor then keeps the agent's tree by itself.
    static std::optional<AgentNamespace> start(char** argv, const sigset_t& agentMask, const sigset_t& handled,
                                               int endNow);
};

// The next of `signals`, which the caller blocks, to come.
int nextSignal(const sigset_t& signals);

// Points this process's standard streams at /dev/null, so that the agent
// alone holds its pipes to the engine: its output ends when it and its own
// children close them.
void leaveStandardStreams();

} // namespace quillet::host
