/*
 * Checks how a command line is turned into a run mode, on two levels that have to agree. NativeRun
 * decides from the raw argument list whether a run is a verification and finds the value after a
 * flag, while RunMode::fromArguments turns the same list into separate flags, values and a
 * watchdog limit. Two tables drive most of it, one row per command line. The last test replaces
 * the argument list of the whole process, so it has to put the real one back before it ends.
 */
#include "app/RunMode.h"
#include "core/NativeRun.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using quillet::RunMode;
namespace NativeRun = quillet::NativeRun;

namespace {

using Arguments = std::vector<std::string>;

using quillet::test::PrintTo;

// A command line, program name included where there is one, and whether it counts as a
// verification run.
struct VerificationRow {
    const char* name;
    Arguments arguments;
    bool verification;
};

class IsVerification : public testing::TestWithParam<VerificationRow> {};

TEST_P(IsVerification, FollowsTheArgumentList)
{
    // The list is passed in, so these rows do not depend on how the test program itself was
    // started.
    EXPECT_EQ(NativeRun::isVerification(GetParam().arguments), GetParam().verification);
}

// A flag counts only as a whole argument in its exact case. "--smoke-test=1", "--extra-smoke-test"
// and "--Smoke-Test" are therefore ordinary runs, and so is a path that merely contains the words,
// whether it is the program's own or the value of --repo. An empty list must be accepted too.
// "--verify-package" alone is not a verification run, while "--screenshot" is.
INSTANTIATE_TEST_SUITE_P(
    Rows, IsVerification,
    testing::Values(VerificationRow{"NoArguments", {"/usr/bin/quillet"}, false},
                    VerificationRow{"EmptyList", {}, false},
                    VerificationRow{"ReviewArguments", {"/usr/bin/quillet", "--repo", "/src/a", "--pr", "3"}, false},
                    VerificationRow{"SmokeTest", {"quillet", "--smoke-test"}, true},
                    VerificationRow{"LiveSmokeTest", {"quillet", "--live-smoke-test"}, true},
                    VerificationRow{"WindowsSmokeTest", {"quillet", "--windows-smoke-test"}, true},
                    VerificationRow{"AgentSmokeTest", {"quillet", "--agent-smoke-test"}, true},
                    VerificationRow{"ValueGluedToSmokeFlag", {"quillet", "--smoke-test=1"}, false},
                    VerificationRow{"LongerWordEndingInSmokeTest", {"quillet", "--extra-smoke-test"}, false},
                    VerificationRow{"SmokeTestAsAValue", {"quillet", "--repo", "/src/smoke-test"}, false},
                    VerificationRow{"RepoFolderNamedAfterChecks", {"quillet", "--repo", "/src/smoke-tests/x"}, false},
                    VerificationRow{"ProgramPathWithSmokeTest", {"/opt/smoke-test/bin/quillet"}, false},
                    VerificationRow{"ProgramPathWithXctest", {"/tmp/Runner.xctest/Contents/quillet"}, false},
                    VerificationRow{"Screenshot", {"quillet", "--screenshot"}, true},
                    VerificationRow{"ScreenshotWithValueGlued", {"quillet", "--screenshot=out.png"}, false},
                    VerificationRow{"ScreenshotOtherCase", {"quillet", "--Screenshot"}, false},
                    VerificationRow{"SmokeTestOtherCase", {"quillet", "--Smoke-Test"}, false},
                    VerificationRow{"VerifyPackageAlone", {"quillet", "--verify-package"}, false}),
    quillet::test::rowName);

// The expected reading of one command line, in the order the test compares it. The flags are
// independent, so several can be true in one row.
struct FlagRow {
    const char* name;
    Arguments arguments;
    bool verifyPackage;
    bool smokeTest;
    bool liveSmokeTest;
    bool windowsSmokeTest;
    bool agentSmokeTest;
    bool screenshot;
    // Seconds until the watchdog ends the run, or no value when none is to be started.
    std::optional<int> watchdogLimit;
};

class RunModeFlags : public testing::TestWithParam<FlagRow> {};

TEST_P(RunModeFlags, ReadsWholeArgumentsOnly)
{
    const auto& row = GetParam();
    const auto mode = RunMode::fromArguments(row.arguments);
    EXPECT_EQ(mode.verifyPackage, row.verifyPackage);
    EXPECT_EQ(mode.smokeTest, row.smokeTest);
    EXPECT_EQ(mode.liveSmokeTest, row.liveSmokeTest);
    EXPECT_EQ(mode.windowsSmokeTest, row.windowsSmokeTest);
    EXPECT_EQ(mode.agentSmokeTest, row.agentSmokeTest);
    EXPECT_EQ(mode.screenshot, row.screenshot);
    EXPECT_EQ(mode.watchdogLimitSeconds(), row.watchdogLimit);
    // The mode's own verification flag is compared with NativeRun's answer for the same list and
    // not with a column of the table, so the two readings cannot drift apart.
    EXPECT_EQ(mode.verification, NativeRun::isVerification(row.arguments));
}

// When several checks are given, each flag stays set and the limit follows an order: agent with
// 900 comes before windows and live with 420, and those before the sample check with 45. So
// "--smoke-test --agent-smoke-test" sets both flags and gives 900. Screenshot and verify-package
// bring no limit of their own, but a self-check beside verify-package keeps its 45. In the last
// row the flag stands where the value of --repo would be and is still read as a flag.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunModeFlags,
    testing::Values(
        FlagRow{"NormalRun", {"quillet"}, false, false, false, false, false, false, std::nullopt},
        FlagRow{"SampleCheck", {"quillet", "--smoke-test"}, false, true, false, false, false, false, 45},
        FlagRow{"LiveCheck", {"quillet", "--live-smoke-test"}, false, false, true, false, false, false, 420},
        FlagRow{"WindowsCheck", {"quillet", "--windows-smoke-test"}, false, false, false, true, false, false, 420},
        FlagRow{"AgentCheck", {"quillet", "--agent-smoke-test"}, false, false, false, false, true, false, 900},
        FlagRow{"AgentBeatsSample",
                {"quillet", "--smoke-test", "--agent-smoke-test"},
                false,
                true,
                false,
                false,
                true,
                false,
                900},
        FlagRow{"LiveBeatsSample",
                {"quillet", "--smoke-test", "--live-smoke-test"},
                false,
                true,
                true,
                false,
                false,
                false,
                420},
        FlagRow{"AgentBeatsWindows",
                {"quillet", "--windows-smoke-test", "--agent-smoke-test"},
                false,
                false,
                false,
                true,
                true,
                false,
                900},
        FlagRow{"GluedValueStartsNoWatchdog",
                {"quillet", "--smoke-test=1"},
                false,
                false,
                false,
                false,
                false,
                false,
                std::nullopt},
        FlagRow{"LongerWordStartsNoWatchdog",
                {"quillet", "--my-smoke-test"},
                false,
                false,
                false,
                false,
                false,
                false,
                std::nullopt},
        FlagRow{"ScreenshotHasNoWatchdog",
                {"quillet", "--screenshot"},
                false,
                false,
                false,
                false,
                false,
                true,
                std::nullopt},
        FlagRow{
            "VerifyPackage", {"quillet", "--verify-package"}, true, false, false, false, false, false, std::nullopt},
        FlagRow{"VerifyPackageWithSelfCheck",
                {"quillet", "--smoke-test", "--verify-package"},
                true,
                true,
                false,
                false,
                false,
                false,
                45},
        FlagRow{"FlagsAreCaseSensitive",
                {"quillet", "--Verify-Package", "--SMOKE-TEST"},
                false,
                false,
                false,
                false,
                false,
                false,
                std::nullopt},
        FlagRow{"FlagAsRepoValue", {"quillet", "--repo", "--smoke-test"}, false, true, false, false, false, false, 45}),
    quillet::test::rowName);

TEST(RunModeValues, RepoAndPrTakeTheNextArgumentInAnyOrder)
{
    // Each value is the argument right after its flag, wherever the pair stands. The number stays
    // text: "42" is not converted here.
    const auto mode = RunMode::fromArguments({"quillet", "--pr", "42", "--repo", "/src/clone"});
    EXPECT_EQ(mode.repo, std::optional<std::string>("/src/clone"));
    EXPECT_EQ(mode.pr, std::optional<std::string>("42"));
}

TEST(RunModeValues, FlagGivenLastHasNoValue)
{
    // With nothing after it, --repo gives no value, the same as if it were missing, and the --pr
    // before it is still read.
    const auto mode = RunMode::fromArguments({"quillet", "--pr", "7", "--repo"});
    EXPECT_EQ(mode.repo, std::nullopt);
    EXPECT_EQ(mode.pr, std::optional<std::string>("7"));
}

TEST(RunModeValues, FirstOccurrenceWins)
{
    // The search stops at the first match, so "--pr 1 --pr 2" gives "1". A flag that is not in the
    // list gives no value.
    EXPECT_EQ(NativeRun::valueAfter({"quillet", "--pr", "1", "--pr", "2"}, "--pr"), std::optional<std::string>("1"));
    EXPECT_EQ(NativeRun::valueAfter({"quillet", "--pr", "1"}, "--repo"), std::nullopt);
}

TEST(NativeRunArguments, ReadsTheProcessArgumentListUnlessOverridden)
{
    // The real list is kept to compare with after the override is lifted. Its first entry is the
    // program, recognized here by the test binary's name.
    const auto own = NativeRun::arguments();
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.front().find("test_app"), std::string::npos);

    // From here on, the calls without a list, isVerification() and RunMode::current(), see the
    // replaced arguments. For the smoke test flag that means a limit of 45.
    NativeRun::overrideArgumentsForTesting(Arguments{"/usr/bin/quillet", "--smoke-test"});
    EXPECT_TRUE(NativeRun::isVerification());
    EXPECT_EQ(RunMode::current().watchdogLimitSeconds(), std::optional<int>(45));

    // No value lifts the override. It is shared by the whole process, so a later test would
    // otherwise run as a verification. The checks before this line are not fatal, so it is reached
    // even when one of them fails.
    NativeRun::overrideArgumentsForTesting(std::nullopt);
    EXPECT_EQ(NativeRun::arguments(), own);
}

} // namespace
