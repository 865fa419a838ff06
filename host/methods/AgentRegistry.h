#pragma once

#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillet {
class ProcessRunner;
}

namespace quillet::host {

// A coding agent the engine knows how to run over the Agent Client Protocol.
struct AgentEntry {
    std::string id;
    std::string name;
    std::vector<std::string> argv;        // argv[0] is looked up on PATH, then in the install folder
    std::vector<std::string> installArgv; // empty: not installable; "{prefix}" = install folder
    std::string note;
    bool fixture = false; // argv[0] is an exact program path
};

// Which agents exist and whether they can run now. Built-in entries plus, when
// QUILLET_AGENT_FIXTURE is set, the local fixture agent.
class AgentRegistry {
public:
    explicit AgentRegistry(std::string dataDir);

    std::vector<AgentEntry> entries() const;
    std::optional<AgentEntry> find(const std::string& id) const;

    // Absolute path of the program to start, or none when it is not found.
    std::optional<std::string> resolveProgram(const AgentEntry& entry) const;
    // Folder the entry's adapter is installed into.
    std::string installFolder(const AgentEntry& entry) const;
    // Whether the resolved program is the adapter the engine installed.
    bool runsInstalledAdapter(const AgentEntry& entry, const std::string& program) const;
    // NativeAgent {id, name, command?, available, installable, note?}
    nlohmann::json describe(const AgentEntry& entry) const;
    // Runs the entry's install command (npm into installFolder). Throws
    // EngineFailure with the installer's last words; kind "validation"
    // when the entry cannot be installed at all, or not on this machine's
    // Node.js.
    Task<void> install(ProcessRunner& runner, const AgentEntry& entry) const;

private:
    std::string m_dataDir;
};

} // namespace quillet::host
