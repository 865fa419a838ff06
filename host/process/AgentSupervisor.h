#pragma once

#include <string>
#include <vector>

namespace quillet::host {

// An agent runs under a small supervisor: the engine's own executable in
// its "--supervise-agent" mode. Where the system allows, the agent runs in
// a pid namespace of its own whose keeper dies with the supervisor, and
// the kernel ends every process in it then (see AgentNamespace), so
// nothing the agent starts outlives the supervisor or the engine, killed
// in any order. Elsewhere the supervisor starts the agent in a process
// group of its own and adopts every process the agent leaves behind (a
// child subreaper), including ones that left the group or the session.
// However the agent's work ends - the agent exits, the engine asks for
// the end, or the engine itself dies, even by SIGKILL - the supervisor
// ends what is left of the tree before it exits. The supervisor exits as
// the agent did, so the engine reads the same exit status.
class AgentSupervisor {
public:
    // The command line that runs `agentArgv` (program first) supervised
    // for this engine process.
    static std::vector<std::string> command(const std::vector<std::string>& agentArgv);
    // The signal to send the supervisor for `signal` meant for the agent:
    // SIGKILL cannot be caught, so the supervisor takes another signal as
    // "kill the whole tree now" and would otherwise die before doing so.
    static int requestFor(int signal);
    // Whether the command line asks for the supervisor mode.
    static bool isCalled(int argc, char** argv);
    // The supervisor's whole life; returns only on a usage error.
    static int run(int argc, char** argv);
};

} // namespace quillet::host
