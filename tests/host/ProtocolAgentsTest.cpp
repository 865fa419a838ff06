// "discover_agents": the built-in registry and the fixture agent.

#include "HostClient.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace quillet::test {
namespace {

using nlohmann::json;

const json* findAgent(const json& agents, const std::string& id)
{
    for (const auto& agent : agents) {
        if (agent["id"] == id) {
            return &agent;
        }
    }
    return nullptr;
}

void expectNativeAgentShape(const json& agent)
{
    EXPECT_TRUE(agent["id"].is_string());
    EXPECT_TRUE(agent["name"].is_string());
    EXPECT_TRUE(agent["available"].is_boolean());
    EXPECT_TRUE(agent["installable"].is_boolean());
    if (agent.contains("command")) {
        EXPECT_TRUE(agent["command"].is_string());
    }
}

TEST(ProtocolAgentsTest, KnownAgentsWithoutFixture)
{
    HostClient::Options options;
    options.env["QUILLET_AGENT_FIXTURE"] = "";
    options.env["PATH"] = "/nonexistent";
    HostClient engine(options);
    const json agents = engine.result("discover_agents");
    ASSERT_TRUE(agents.is_array());
    const json* codex = findAgent(agents, "codex");
    ASSERT_NE(codex, nullptr);
    expectNativeAgentShape(*codex);
    EXPECT_EQ((*codex)["available"], false);   // nothing on PATH
    EXPECT_EQ((*codex)["installable"], false); // no npm either
    EXPECT_EQ(findAgent(agents, "fixture"), nullptr);
}

TEST(ProtocolAgentsTest, FixtureAgentFromTheEnvironment)
{
    const std::string dir = HostClient::makeTempDir();
    // A path with a space: it is one program path, never split.
    const std::string program = dir + "/my agent";
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    ::chmod(program.c_str(), 0755);

    HostClient::Options options;
    options.env["QUILLET_AGENT_FIXTURE"] = program;
    HostClient engine(options);
    const json* fixture = nullptr;
    const json agents = engine.result("discover_agents");
    fixture = findAgent(agents, "fixture");
    ASSERT_NE(fixture, nullptr) << agents.dump();
    expectNativeAgentShape(*fixture);
    EXPECT_EQ((*fixture)["name"], "Local ACP fixture");
    EXPECT_EQ((*fixture)["command"], program);
    EXPECT_EQ((*fixture)["available"], true);
    EXPECT_EQ((*fixture)["installable"], false);

    ::chmod(program.c_str(), 0644);
    const json again = engine.result("discover_agents");
    EXPECT_EQ((*findAgent(again, "fixture"))["available"], false);
    HostClient::removeTree(dir);
}

} // namespace
} // namespace quillet::test
