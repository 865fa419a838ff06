#include "methods/AgentRegistry.h"

#include "methods/AgentNodeFit.h"
#include "methods/AgentPins.h"

#include "core/Errors.h"
#include "process/ProcessRunner.h"
#include "rpc/MethodRegistry.h"

#include <glib.h>

#include <unistd.h>

namespace quillet::host {

namespace {

// ACP adapters the engine knows. Each is installed with npm into the
// engine's own data folder, so nothing global changes, from the lockfile
// the engine carries for it (host/agents/<id>/): the adapter at the one
// version the engine was checked with and every package under it at the
// version and checksum the lock names, so a later release of any of them is
// not new code the user did not choose. No package scripts run, which would
// otherwise run with the user's rights: the Codex and Claude Code adapters
// ship ready-made programs, and the Gemini CLI's only scripts build its
// optional native parts (a keychain module, which it replaces with its own
// encrypted file, and a terminal module it also takes prebuilt).
const std::vector<std::string> kInstallArgv{"npm",      "ci",      "--no-audit", "--no-fund", "--ignore-scripts",
                                            "--prefix", "{prefix}"};

std::vector<AgentEntry> builtInAgents()
{
    return {
        {"codex", "Codex", {"codex-acp"}, kInstallArgv, "Codex through its ACP adapter.", false},
        {"claude-code",
         "Claude Code",
         {"claude-code-acp"},
         kInstallArgv,
         "Claude Code through its ACP adapter.",
         false},
        {"gemini", "Gemini CLI", {"gemini", "--experimental-acp"}, kInstallArgv, "Gemini CLI in its ACP mode.", false},
    };
}

// Writes the adapter's package.json and package-lock.json into its folder,
// replacing what an earlier install left.
void writePin(const AgentEntry& entry, const std::string& folder)
{
    const auto pin = agentPin(entry.id);
    if (!pin) {
        throw EngineFailure("The engine has no lockfile for " + entry.name + ".");
    }
    for (const auto& [name, text] :
         {std::pair{"package.json", pin->manifest}, std::pair{"package-lock.json", pin->lock}}) {
        const std::string path = folder + "/" + name;
        if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) {
            throw EngineFailure("The engine could not write " + path + ".");
        }
    }
}

std::optional<std::string> findOnPath(const std::string& program)
{
    gchar* found = g_find_program_in_path(program.c_str());
    if (found == nullptr) {
        return std::nullopt;
    }
    std::string path(found);
    g_free(found);
    return path;
}

bool isExecutableFile(const std::string& path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) && access(path.c_str(), X_OK) == 0;
}

std::string joinCommand(const std::vector<std::string>& argv)
{
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) {
            text += ' ';
        }
        text += arg;
    }
    return text;
}

} // namespace

AgentRegistry::AgentRegistry(std::string dataDir) : m_dataDir(std::move(dataDir))
{
}

std::vector<AgentEntry> AgentRegistry::entries() const
{
    std::vector<AgentEntry> agents = builtInAgents();
    // The fixture command is one program path taken as it is: never split,
    // never looked up, never given to a shell.
    if (const char* fixture = g_getenv("QUILLET_AGENT_FIXTURE"); fixture != nullptr && *fixture != '\0') {
        agents.push_back(
            {"fixture", "Local ACP fixture", {fixture}, {}, "Test agent from QUILLET_AGENT_FIXTURE.", true});
    }
    return agents;
}

std::optional<AgentEntry> AgentRegistry::find(const std::string& id) const
{
    for (auto& entry : entries()) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

std::string AgentRegistry::installFolder(const AgentEntry& entry) const
{
    return m_dataDir + "/agents/" + entry.id;
}

bool AgentRegistry::runsInstalledAdapter(const AgentEntry& entry, const std::string& program) const
{
    return !entry.fixture && program.rfind(installFolder(entry) + "/", 0) == 0;
}

std::optional<std::string> AgentRegistry::resolveProgram(const AgentEntry& entry) const
{
    if (entry.argv.empty()) {
        return std::nullopt;
    }
    const std::string& program = entry.argv.front();
    if (entry.fixture) {
        return isExecutableFile(program) ? std::optional<std::string>(program) : std::nullopt;
    }
    if (auto found = findOnPath(program)) {
        return found;
    }
    const std::string installed = installFolder(entry) + "/node_modules/.bin/" + program;
    if (isExecutableFile(installed)) {
        return installed;
    }
    return std::nullopt;
}

nlohmann::json AgentRegistry::describe(const AgentEntry& entry) const
{
    const bool available = resolveProgram(entry).has_value();
    const bool installable = !entry.installArgv.empty() && findOnPath(entry.installArgv.front()).has_value();
    nlohmann::json out = {{"id", entry.id},
                          {"name", entry.name},
                          {"command", joinCommand(entry.argv)},
                          {"available", available},
                          {"installable", installable}};
    if (!entry.note.empty()) {
        out["note"] = entry.note;
    }
    return out;
}

Task<void> AgentRegistry::install(ProcessRunner& runner, const AgentEntry& entry) const
{
    if (entry.installArgv.empty()) {
        refuse(entry.name + " cannot be installed by the engine.");
    }
    const auto installer = findOnPath(entry.installArgv.front());
    if (!installer) {
        refuse("Installing " + entry.name + " needs " + entry.installArgv.front() + "; install it first.");
    }
    co_await refuseUnfitNode(runner, entry);
    const std::string folder = installFolder(entry);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        throw EngineFailure("The engine could not make the folder for " + entry.name + ".");
    }
    writePin(entry, folder);
    ProcessRequest request;
    request.argv.push_back(*installer);
    for (std::size_t i = 1; i < entry.installArgv.size(); ++i) {
        request.argv.push_back(entry.installArgv[i] == "{prefix}" ? folder : entry.installArgv[i]);
    }
    request.cwd = folder;
    // Keep npm quiet and away from prompts.
    request.env = {{"npm_config_yes", "true"}, {"npm_config_update_notifier", "false"}};
    ProcessResult result = co_await runner.run(std::move(request));
    if (!result.ok()) {
        std::string reason = result.err;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
            reason.pop_back();
        }
        const auto lastBreak = reason.rfind('\n');
        if (lastBreak != std::string::npos) {
            reason = reason.substr(lastBreak + 1);
        }
        throw EngineFailure("Installing " + entry.name + " failed" + (reason.empty() ? "." : ": " + reason));
    }
    if (!resolveProgram(entry)) {
        throw EngineFailure("Installing " + entry.name + " finished, but its program " + entry.argv.front()
                            + " is still missing.");
    }
}

} // namespace quillet::host
