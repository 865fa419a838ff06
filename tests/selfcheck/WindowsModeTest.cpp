// The several-windows check runs end to end as the application against the
// real engine on the offline fixture clone: two pull requests of one
// repository side by side, closed and reopened, the browser closed and
// brought back, one engine process throughout. It fails with its one FAIL
// line when the second pull request is missing or not asked for properly.

#include "SelfCheckProcess.h"
#include "host/FixtureRepo.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillet::test {
namespace {

// Two open pull requests of the fixture's acme/widgets
// (tests/fixtures/make-fixture-repo).
constexpr const char* kFirstPR = "7";
constexpr const char* kSecondPR = "8";

const std::vector<std::string> kStartLines = {
    "PASS: launch opened the PR browser without a review window",
    "CHECK: browser opening PR #7",
    "CHECK: renderer attached to first PR window",
    "PASS: first PR loaded in its review window",
};

class WindowsModeTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
    }

    ModeRun runWindows(std::vector<std::string> secondPR, const std::filesystem::path& quillet = builtQuillet())
    {
        std::vector<std::string> arguments{"--windows-smoke-test", "--repo", m_fixture.repo.clone, "--pr", kFirstPR};
        arguments.insert(arguments.end(), secondPR.begin(), secondPR.end());
        return runMode(quillet, arguments, {{"QUILLET_DATA_DIR", m_fixture.repo.dataDir}});
    }

    ScopedFixtureRepo m_fixture;
};

class WindowsMode : public WindowsModeTest, public testing::WithParamInterface<TreeCase> {};

// Both engine probes name the same process, the one the first probe met.
TEST_P(WindowsMode, WritesItsLinesInOrderWithOneEngineAndEndsWithStatusZero)
{
    std::optional<InstallTree> tree;
    const auto quillet = quilletIn(GetParam().tree, tree);
    ASSERT_TRUE(!tree || tree->installed()) << tree->output();
    const ModeRun run = runWindows({"--second-pr", kSecondPR}, quillet);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(run.errVerdicts().empty()) << describe(run);
    const auto lines = run.outVerdicts();
    ASSERT_EQ(lines.size(), 13u) << describe(run);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), kStartLines);

    const std::string closedPrefix = "PASS: both PR windows used engine PID ";
    const std::string closedSuffix = "; closing one preserved the other";
    const std::string& closed = lines[8];
    ASSERT_EQ(closed.rfind(closedPrefix, 0), 0u) << closed;
    ASSERT_GT(closed.size(), closedPrefix.size() + closedSuffix.size()) << closed;
    ASSERT_EQ(closed.substr(closed.size() - closedSuffix.size()), closedSuffix) << closed;
    const std::string pid
        = closed.substr(closedPrefix.size(), closed.size() - closedPrefix.size() - closedSuffix.size());
    EXPECT_GT(std::stoll(pid), 0);

    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{
                  "PASS: second PR opened in an independent native window",
                  "PASS: existing PR focused without duplicating its window",
                  "PASS: closed PR browser reopened independently of reviews",
                  "PASS: second PR window closed without closing the first",
                  closed,
                  "PASS: closed PR reopened with fresh review state",
                  "PASS: application reopen restored the browser after all windows closed",
                  "PASS: browser and review close/reopen lifecycle preserved engine PID " + pid,
                  "PASS: native multiple PR windows smoke test",
              }))
        << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Trees, WindowsMode, trees(), rowName);

// A pull request the clone does not have opens a window whose load fails;
// the wait for it ends at once with that review's error rather than after
// its whole cap.
TEST_F(WindowsModeTest, ASecondPullRequestTheCloneLacksFailsOnceWithItsLoadError)
{
    const ModeRun run = runWindows({"--second-pr", "99"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.outVerdicts(), kStartLines) << describe(run);
    EXPECT_EQ(run.errVerdicts(),
              std::vector<std::string>{"FAIL: multiple PR windows: Pull request #99 was not found in acme/widgets."})
        << describe(run);
}

using quillet::test::PrintTo;

struct SecondPRRow {
    const char* name;
    std::vector<std::string> arguments;
};

class WindowsModeSecondPR : public WindowsModeTest, public testing::WithParamInterface<SecondPRRow> {};

TEST_P(WindowsModeSecondPR, IsRefusedOnceTheFirstPullRequestHasLoaded)
{
    const ModeRun run = runWindows(GetParam().arguments);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.outVerdicts(), kStartLines) << describe(run);
    EXPECT_EQ(run.errVerdicts(),
              std::vector<std::string>{
                  "FAIL: multiple PR windows: Window check needs --second-pr with a different PR number"})
        << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowsModeSecondPR,
                         testing::Values(SecondPRRow{"Missing", {}},
                                         SecondPRRow{"LastOnTheCommandLine", {"--second-pr"}},
                                         SecondPRRow{"NotANumber", {"--second-pr", "eight"}},
                                         SecondPRRow{"Zero", {"--second-pr", "0"}},
                                         SecondPRRow{"SameAsTheFirst", {"--second-pr", kFirstPR}}),
                         rowName);

} // namespace
} // namespace quillet::test
