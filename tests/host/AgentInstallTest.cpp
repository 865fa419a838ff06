// "install_agent": the known adapters go into the engine's data folder with
// npm, and the agent counts as available from there. A stand-in npm records
// its arguments and lays out what npm would.

#include "HostClient.h"
#include "support/RowNames.h"
#include "support/Validation.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <vector>

namespace quillet::test {
namespace {

using nlohmann::json;

class AgentInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = HostClient::makeTempDir();
        g_mkdir_with_parents((root + "/bin").c_str(), 0700);
    }
    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(root);
    }

    // An npm that writes its arguments to a file and then either fails with
    // `failure` on stderr or installs the known adapters' programs under
    // --prefix.
    void writeNpm(const std::string& failure = "")
    {
        const std::string path = root + "/bin/npm";
        std::ofstream script(path);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << root << "/npm-args'\n";
        if (!failure.empty()) {
            script << "echo 'npm notice: trying' >&2\necho '" << failure << "' >&2\nexit 1\n";
        } else {
            script << "while [ $# -gt 0 ]; do [ \"$1\" = --prefix ] && prefix=$2; shift; done\n"
                   << "/bin/mkdir -p \"$prefix/node_modules/.bin\"\n"
                   << "for program in codex-acp claude-code-acp gemini; do\n"
                   << "  printf '#!/bin/sh\\n' > \"$prefix/node_modules/.bin/$program\"\n"
                   << "  /bin/chmod 755 \"$prefix/node_modules/.bin/$program\"\n"
                   << "done\n";
        }
        script.close();
        ::chmod(path.c_str(), 0755);
    }

    // A `node` that reports `version`, as `node --version` does.
    void writeNode(const std::string& version)
    {
        const std::string path = root + "/bin/node";
        std::ofstream(path) << "#!/bin/sh\necho '" << version << "'\n";
        ::chmod(path.c_str(), 0755);
    }

    void startEngine()
    {
        HostClient::Options options;
        // Only the stand-in: a real npm must never run from a test.
        options.env["PATH"] = root + "/bin";
        options.env["QUILLET_AGENT_FIXTURE"] = "";
        engine = std::make_unique<HostClient>(options);
    }

    json codex() { return agent("codex"); }

    json agent(const std::string& id)
    {
        for (const auto& agent : engine->result("discover_agents")) {
            if (agent["id"] == id) {
                return agent;
            }
        }
        return nullptr;
    }

    std::vector<std::string> npmArgs() const
    {
        std::ifstream argsFile(root + "/npm-args");
        std::vector<std::string> args;
        for (std::string line; std::getline(argsFile, line);) {
            args.push_back(line);
        }
        return args;
    }

    std::string root;
    std::unique_ptr<HostClient> engine;
};

TEST_F(AgentInstall, TheAdapterGoesIntoTheDataFolderAndBecomesAvailable)
{
    writeNpm();
    startEngine();
    EXPECT_EQ(codex()["available"], false);
    EXPECT_EQ(codex()["installable"], true);
    const json installed = engine->result("install_agent", {{"agentId", "codex"}});
    EXPECT_EQ(installed["id"], "codex");
    EXPECT_EQ(installed["available"], true);
    EXPECT_EQ(codex()["available"], true);

    EXPECT_EQ(npmArgs(),
              (std::vector<std::string>{"ci", "--no-audit", "--no-fund", "--ignore-scripts", "--prefix",
                                        engine->dataDir() + "/agents/codex"}));
}

struct PinRow {
    const char* name;
    const char* agentId;
    const char* package;
    const char* version; // exact: a new release is not installed unseen
};

using quillet::test::PrintTo;

class AgentInstallPins : public AgentInstall, public ::testing::WithParamInterface<PinRow> {};

json readJson(const std::string& path)
{
    std::ifstream file(path);
    return json::parse(file, nullptr, false);
}

// npm installs from the lockfile, without package scripts, the adapter at
// one version and every package under it at a version and checksum of the
// lock's own.
TEST_P(AgentInstallPins, InstallsFromALockfileWithoutScripts)
{
    writeNpm();
    startEngine();
    const PinRow& row = GetParam();
    EXPECT_EQ(engine->result("install_agent", {{"agentId", row.agentId}})["available"], true);
    const std::string folder = engine->dataDir() + "/agents/" + row.agentId;
    EXPECT_EQ(npmArgs(),
              (std::vector<std::string>{"ci", "--no-audit", "--no-fund", "--ignore-scripts", "--prefix", folder}));

    const json manifest = readJson(folder + "/package.json");
    const json lock = readJson(folder + "/package-lock.json");
    ASSERT_TRUE(manifest.is_object());
    ASSERT_TRUE(lock.is_object());
    const json wanted = {{row.package, row.version}};
    EXPECT_EQ(manifest.value("dependencies", json()), wanted);
    const json& packages = lock.at("packages");
    EXPECT_EQ(packages.at("").value("dependencies", json()), wanted);
    EXPECT_EQ(lock.value("name", json()), manifest.value("name", json()));
    EXPECT_EQ(packages.at("node_modules/" + std::string(row.package)).value("version", json()), row.version);
    for (const auto& [where, package] : packages.items()) {
        if (where.empty() || package.value("link", false)) {
            continue;
        }
        SCOPED_TRACE(where);
        // No "resolved": npm fetches from the registry the user set, and
        // the checksum holds whichever that is.
        EXPECT_TRUE(package.value("version", json()).is_string());
        EXPECT_FALSE(package.contains("resolved"));
        EXPECT_EQ(package.value("integrity", std::string()).rfind("sha512-", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Adapters, AgentInstallPins,
                         ::testing::Values(PinRow{"codex", "codex", "@zed-industries/codex-acp", "0.16.0"},
                                           PinRow{"claudecode", "claude-code", "@zed-industries/claude-code-acp",
                                                  "0.16.2"},
                                           PinRow{"gemini", "gemini", "@google/gemini-cli", "0.61.0"}),
                         rowName);

// A second install starts from the engine's own files, whatever was left.
TEST_F(AgentInstall, AReinstallReplacesTheFilesLeftBefore)
{
    writeNpm();
    startEngine();
    const std::string folder = engine->dataDir() + "/agents/codex";
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::ofstream(folder + "/package-lock.json") << "{\"packages\": {}}";
    EXPECT_EQ(engine->result("install_agent", {{"agentId", "codex"}})["available"], true);
    EXPECT_EQ(readJson(folder + "/package-lock.json")["packages"]["node_modules/@zed-industries/codex-acp"]["version"],
              "0.16.0");
}

TEST_F(AgentInstall, AFailedInstallSaysWhy)
{
    writeNpm("npm error network unreachable");
    startEngine();
    const json response = engine->call("install_agent", {{"agentId", "codex"}});
    ASSERT_TRUE(response.contains("error")) << response.dump();
    EXPECT_EQ(response["error"]["message"], "Installing Codex failed: npm error network unreachable");
    EXPECT_EQ(codex()["available"], false);
}

struct NodeRow {
    const char* name;
    const char* nodeVersion; // what `node --version` prints
    const char* agentId;
    const char* refusal; // empty: installed
};

class AgentInstallNode : public AgentInstall, public ::testing::WithParamInterface<NodeRow> {};

// Checked before anything is written or npm runs: npm would install an
// adapter on a Node.js its package does not support, which then fails when
// it starts.
TEST_P(AgentInstallNode, AnAdapterNeedingANewerNodeIsRefusedBeforeNpmRuns)
{
    const NodeRow& row = GetParam();
    writeNpm();
    writeNode(row.nodeVersion);
    startEngine();
    const json response = engine->call("install_agent", {{"agentId", row.agentId}});
    if (*row.refusal == '\0') {
        EXPECT_EQ(response["result"]["available"], true) << response.dump();
        EXPECT_FALSE(npmArgs().empty());
        return;
    }
    expectValidation(response);
    EXPECT_EQ(response["error"]["message"], row.refusal);
    EXPECT_TRUE(npmArgs().empty()) << "npm never ran";
    EXPECT_FALSE(g_file_test((engine->dataDir() + "/agents/" + row.agentId).c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(agent(row.agentId)["available"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, AgentInstallNode,
    ::testing::Values(NodeRow{"GeminiOnNode18", "v18.20.4", "gemini",
                              "Gemini CLI needs Node.js 20 or newer; this machine has Node.js 18.20.4."},
                      NodeRow{"CodexOnNode18", "v18.20.4", "codex", ""},
                      NodeRow{"ClaudeCodeOnNode18", "v18.20.4", "claude-code", ""},
                      NodeRow{"GeminiOnNode20", "v20.0.0", "gemini", ""},
                      NodeRow{"GeminiOnANodeThatPrintsNoVersion", "unknown", "gemini", ""}),
    rowName);

TEST_F(AgentInstall, WithoutNpmOrForUnknownAgentsNothingRuns)
{
    startEngine();
    for (const char* id : {"codex", "nobody"}) {
        const json response = engine->call("install_agent", {{"agentId", id}});
        SCOPED_TRACE(id);
        expectValidation(response);
    }
}

} // namespace
} // namespace quillet::test
