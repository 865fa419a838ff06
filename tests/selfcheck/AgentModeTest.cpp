// The coding-agent check runs end to end as the application against the real
// engine on the offline fixture clone, with the fixture agent
// (tests/tools/quillet-acp-fixture) asked from the diff page's composer. It
// passes when the agent answers, focuses the lines it was asked to and lets
// its second turn be cancelled, and fails with its one FAIL line on an agent
// that never focuses, an agent id nobody knows, any agent but the fixture in
// a fixture run and, outside one, an agent that is not installed, which it
// never installs itself.

#include "SelfCheckProcess.h"
#include "host/FixtureRepo.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// The fixture's pull request 7 (tests/fixtures/make-fixture-repo).
constexpr const char* kAgentFixturePR = "7";
constexpr const char* kAnnouncement = "LOCAL ACP FIXTURE ONLY \u00b7 no model service\n";
constexpr const char* kLoaded = "PASS: real PR loaded for agent";
constexpr const char* kReplied = "PASS: ACP reply streamed into native transcript";

std::string fixtureAgent()
{
    return std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-acp-fixture";
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

class AgentModeTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
    }

    // A fixture run unless `environment` says otherwise.
    ModeRun runAgent(const fs::path& quillet, std::vector<std::string> extra,
                     std::map<std::string, std::string> environment = {})
    {
        std::vector<std::string> arguments{"--agent-smoke-test", "--repo", m_fixture.repo.clone, "--pr",
                                           kAgentFixturePR};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        environment.emplace("QUILLET_AGENT_FIXTURE", fixtureAgent());
        environment["QUILLET_DATA_DIR"] = m_fixture.repo.dataDir;
        return runMode(quillet, arguments, environment);
    }

    // The worktrees the engine made for agent sessions and has not removed.
    std::vector<std::string> leftWorktrees() const
    {
        std::vector<std::string> left;
        const fs::path folder = fs::path(m_fixture.repo.dataDir) / "worktrees";
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(folder, missing)) {
            left.push_back(entry.path().string());
        }
        std::istringstream listed(m_fixture.repo.git({"worktree", "list", "--porcelain"}));
        for (std::string line; std::getline(listed, line);) {
            if (startsWith(line, "worktree ") && line.find("/worktrees/") != std::string::npos) {
                left.push_back(line);
            }
        }
        return left;
    }

    ScopedFixtureRepo m_fixture;
};

class AgentMode : public AgentModeTest, public testing::WithParamInterface<TreeCase> {};

// The session's worktree is gone once the run has ended: the stop removed it.
TEST_P(AgentMode, WritesItsLinesInOrderAndLeavesNoWorktree)
{
    std::optional<InstallTree> tree;
    const fs::path quillet = quilletIn(GetParam().tree, tree);
    ASSERT_TRUE(!tree || tree->installed()) << tree->output();
    const ModeRun run = runAgent(quillet, {"--agent", "fixture"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(run.errVerdicts().empty()) << describe(run);
    EXPECT_TRUE(startsWith(run.out.substr(run.out.find("LOCAL ACP")), kAnnouncement)) << describe(run);
    EXPECT_LT(run.out.find(kAnnouncement), run.out.find("PASS: ")) << describe(run);

    const auto lines = run.outVerdicts();
    ASSERT_EQ(lines.size(), 9u) << describe(run);
    const std::string selectedPrefix = "PASS: selected src/";
    const std::string selectedSuffix = " (new); agent used authenticated MCP focus_lines";
    const std::string& selected = lines[3];
    EXPECT_TRUE(startsWith(selected, selectedPrefix)) << selected;
    ASSERT_GT(selected.size(), selectedSuffix.size()) << selected;
    EXPECT_EQ(selected.substr(selected.size() - selectedSuffix.size()), selectedSuffix) << selected;
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  kLoaded,
                  kReplied,
                  "PASS: MCP focus reached native selection",
                  selected,
                  "PASS: inline Ask auto-started ACP and streamed its answer into WebKit and native chat",
                  "PASS: second turn started",
                  "PASS: real ACP turn cancelled",
                  "PASS: session stopped and the engine removed its PR worktree",
                  "PASS: native / engine / local ACP fixture / MCP smoke test (no real model)",
              }))
        << describe(run);
    EXPECT_TRUE(leftWorktrees().empty()) << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Trees, AgentMode, trees(), rowName);

// The composer focuses the lines itself before it asks; an agent that never
// calls the focus tool must not pass for it. Its finished turn ends the
// wait for a focus at once instead of after the wait's whole cap.
TEST_F(AgentModeTest, AnAgentThatNeverFocusesFailsOnceWhenItsTurnHasEnded)
{
    const ModeRun run = runAgent(builtQuillet(), {"--agent", "fixture"}, {{"QUILLET_ACP_FIXTURE_NO_FOCUS", "1"}});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.outVerdicts(), (std::vector<std::string>{kLoaded, kReplied})) << describe(run);
    const auto failures = run.errVerdicts();
    ASSERT_EQ(failures.size(), 1u) << describe(run);
    EXPECT_TRUE(startsWith(failures[0], "FAIL: native agent: The agent finished its turn without focusing src/"))
        << failures[0];
    EXPECT_TRUE(leftWorktrees().empty()) << describe(run);
}

using quillet::test::PrintTo;

struct RefusedAgentRow {
    const char* name;
    std::vector<std::string> arguments;
    const char* failure;
};

class AgentModeRefusal : public AgentModeTest, public testing::WithParamInterface<RefusedAgentRow> {};

// Refused once the pull request has loaded, before any session starts.
TEST_P(AgentModeRefusal, FailsOnceBeforeStartingASession)
{
    const ModeRun run = runAgent(builtQuillet(), GetParam().arguments);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.outVerdicts(), std::vector<std::string>{kLoaded}) << describe(run);
    EXPECT_EQ(run.errVerdicts(), std::vector<std::string>{std::string("FAIL: native agent: ") + GetParam().failure})
        << describe(run);
}

constexpr const char* kNotTheFixture = "Expected the local ACP fixture; refusing to start any other agent.";

INSTANTIATE_TEST_SUITE_P(Rows, AgentModeRefusal,
                         testing::Values(RefusedAgentRow{"UnknownAgent", {"--agent", "nobody"}, "Unknown agent nobody"},
                                         RefusedAgentRow{
                                             "AnotherAgentInAFixtureRun", {"--agent", "gemini"}, kNotTheFixture},
                                         RefusedAgentRow{"AgentFlagLastMeansCodex", {"--agent"}, kNotTheFixture}),
                         rowName);

// Outside a fixture run a missing agent is the reviewer's to install: the
// run says how and leaves the engine's agent folder alone. npm is kept
// offline, so a regression could not reach the network either.
TEST_F(AgentModeTest, AMissingAgentOutsideAFixtureRunFailsWithHowToInstallItAndInstallsNothing)
{
    const std::string path = "/usr/bin:/bin";
    if (fs::exists("/usr/bin/codex-acp") || fs::exists("/bin/codex-acp")) {
        GTEST_SKIP() << "codex-acp is installed on this machine";
    }
    ScratchFolder npmCache;
    const ModeRun run = runAgent(builtQuillet(), {"--agent", "codex"},
                                 {{"QUILLET_AGENT_FIXTURE", ""},
                                  {"PATH", path},
                                  {"npm_config_offline", "true"},
                                  {"npm_config_cache", npmCache.path().string()}});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.out.find("LOCAL ACP"), std::string::npos) << describe(run);
    EXPECT_EQ(run.outVerdicts(), std::vector<std::string>{kLoaded}) << describe(run);
    const auto failures = run.errVerdicts();
    ASSERT_EQ(failures.size(), 1u) << describe(run);
    EXPECT_TRUE(
        startsWith(failures[0], "FAIL: native agent: Codex is not installed; this check never installs agents. "))
        << failures[0];
    EXPECT_NE(failures[0].find(" then run the check again."), std::string::npos) << failures[0];
    EXPECT_FALSE(fs::exists(fs::path(m_fixture.repo.dataDir) / "agents/codex")) << describe(run);
}

} // namespace
} // namespace quillet::test
