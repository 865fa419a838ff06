#pragma once

#include <string>

namespace quillet::host {

// `quillet-host --mcp-bridge`: the review MCP server as the agent starts
// it, over its standard streams. It holds no state of its own: it connects
// to the engine's private socket (QUILLET_MCP_SOCKET), proves its session
// with the token (QUILLET_MCP_TOKEN; the bridge first starts itself again
// without it, the token in a pipe, so that no process can read it in the
// bridge's environment) and then relays bytes both ways until either side
// closes.
class McpBridge {
public:
    // Runs the bridge; the process's exit status.
    static int run();
    // This program's own path, which the agent is told to start.
    static std::string executable();
};

} // namespace quillet::host
