// The live engine check and the coding-agent check review the fixture's pull
// request end to end, as the application, in the clones people make of large
// repositories: a blob-less partial clone and a shallow clone whose history
// stops short of the pull request's merge base, each of the fixture origin
// served over file://.

#include "SelfCheckProcess.h"
#include "host/FixtureRepo.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

struct CloneKind {
    const char* name;
    std::vector<std::string> options;
};

using quillet::test::PrintTo;

class ClonesMode : public testing::TestWithParam<CloneKind> {
protected:
    void SetUp() override
    {
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
        clone = m_fixture.repo.cloneOrigin("kind", GetParam().options);
    }

    ModeRun run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {})
    {
        arguments.insert(arguments.end(), {"--repo", clone, "--pr", "7"});
        environment["QUILLET_DATA_DIR"] = m_fixture.repo.dataDir;
        return runMode(builtQuillet(), arguments, environment);
    }

    ScopedFixtureRepo m_fixture;
    std::string clone;
};

TEST_P(ClonesMode, TheLiveCheckWritesItsThirteenPassLines)
{
    const ModeRun live = run({"--live-smoke-test"});
    EXPECT_EQ(live.status, 0) << describe(live);
    const auto passes = live.outVerdicts();
    ASSERT_EQ(passes.size(), 13u) << describe(live);
    EXPECT_EQ(passes.back(), "PASS: live native/engine/GitHub/WebKit smoke test");
    EXPECT_TRUE(live.errVerdicts().empty()) << describe(live);
}

TEST_P(ClonesMode, TheAgentCheckWritesItsNinePassLines)
{
    const ModeRun agent
        = run({"--agent-smoke-test", "--agent", "fixture"},
              {{"QUILLET_AGENT_FIXTURE", std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-acp-fixture"}});
    EXPECT_EQ(agent.status, 0) << describe(agent);
    const auto passes = agent.outVerdicts();
    ASSERT_EQ(passes.size(), 9u) << describe(agent);
    EXPECT_EQ(passes.back(), "PASS: native / engine / local ACP fixture / MCP smoke test (no real model)");
    EXPECT_TRUE(agent.errVerdicts().empty()) << describe(agent);
}

INSTANTIATE_TEST_SUITE_P(Clones, ClonesMode,
                         testing::Values(CloneKind{"BlobLess", {"--filter=blob:none"}},
                                         CloneKind{"ShallowBeyondTheMergeBase", {"--depth=1", "--no-single-branch"}}),
                         rowName);

} // namespace
} // namespace quillet::test
