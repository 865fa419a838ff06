// "install_agent": the known adapters go into the engine's data folder with
// npm, and the agent counts as available from there. A stand-in npm records
// its arguments and lays out what npm would.

#include "HostClient.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <fstream>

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
    // `failure` on stderr or installs a codex-acp program under --prefix.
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
                   << "printf '#!/bin/sh\\n' > \"$prefix/node_modules/.bin/codex-acp\"\n"
                   << "/bin/chmod 755 \"$prefix/node_modules/.bin/codex-acp\"\n";
        }
        script.close();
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

    json codex()
    {
        for (const auto& agent : engine->result("discover_agents")) {
            if (agent["id"] == "codex") {
                return agent;
            }
        }
        return nullptr;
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

    std::ifstream argsFile(root + "/npm-args");
    std::vector<std::string> args;
    for (std::string line; std::getline(argsFile, line);) {
        args.push_back(line);
    }
    EXPECT_EQ(args, (std::vector<std::string>{"install", "--no-audit", "--no-fund", "--prefix",
                                              engine->dataDir() + "/agents/codex", "@zed-industries/codex-acp"}));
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

TEST_F(AgentInstall, WithoutNpmOrForUnknownAgentsNothingRuns)
{
    startEngine();
    for (const char* id : {"codex", "nobody"}) {
        const json response = engine->call("install_agent", {{"agentId", id}});
        ASSERT_TRUE(response.contains("error")) << response.dump();
        EXPECT_EQ(response["error"]["data"]["kind"], "validation") << id;
    }
}

} // namespace
} // namespace quillet::test
