// The self-checks' own rules that need no page: which flag picks the mode,
// the lines the live check writes its draft and note on, and the lines the
// agent check asks about.

#include "review/ReviewSnapshot.h"
#include "selfcheck/AgentSmokeTest.h"
#include "selfcheck/LiveEngineSmokeTest.h"
#include "selfcheck/SelfCheckLauncher.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillet::test {
namespace {

using Mode = SelfCheckLauncher::Mode;

using quillet::test::PrintTo;

struct FlagRow {
    const char* name;
    std::vector<std::string> arguments;
    Mode mode;
};

class SelfCheckFlags : public testing::TestWithParam<FlagRow> {};

TEST_P(SelfCheckFlags, PickTheFirstModeInStartOrder)
{
    EXPECT_EQ(SelfCheckLauncher::modeFor(GetParam().arguments), GetParam().mode);
}

// The rows with two flags give them in the reverse of the expected precedence (sample, agent,
// live, windows), so taking the first flag on the command line would fail them. NoFlag has a
// repository path ending in smoke-test, and the last row glues a value to the flag: only a whole
// argument equal to the flag may count.
INSTANTIATE_TEST_SUITE_P(
    Rows, SelfCheckFlags,
    testing::Values(FlagRow{"NoFlag", {"quillet", "--repo", "/src/smoke-test", "--pr", "3"}, Mode::none},
                    FlagRow{"Sample", {"quillet", "--smoke-test"}, Mode::sample},
                    FlagRow{"SampleBeatsLive", {"quillet", "--live-smoke-test", "--smoke-test"}, Mode::sample},
                    FlagRow{"AgentBeatsLive", {"quillet", "--live-smoke-test", "--agent-smoke-test"}, Mode::agent},
                    FlagRow{"LiveBeatsWindows", {"quillet", "--windows-smoke-test", "--live-smoke-test"}, Mode::live},
                    FlagRow{"Windows", {"quillet", "--windows-smoke-test"}, Mode::windows},
                    FlagRow{"GluedValueIsNoFlag", {"quillet", "--smoke-test=1"}, Mode::none}),
    rowName);

// The status is "modified" for every row, the deleted file's too, so that row's empty result has
// to come from its patch.
DiffFile textFile(const std::string& path)
{
    DiffFile file;
    file.path = path;
    file.status = "modified";
    return file;
}

struct SelectionRow {
    const char* name;
    std::vector<DiffFile> files;
    std::string patch;
    std::optional<LineSelection> expected;
};

class DraftSelection : public testing::TestWithParam<SelectionRow> {};

// Only the file list and the patch are filled in. Each expected selection is a single line, the
// first one the hunk covers on the new side, even where that is an unchanged context line.
TEST_P(DraftSelection, IsTheFirstNewLineOfTheFirstTextualHunk)
{
    ReviewSnapshot snapshot;
    snapshot.diff.files = GetParam().files;
    snapshot.diff.patch = GetParam().patch;
    EXPECT_EQ(smokeDraftSelection(snapshot), GetParam().expected);
}

// The new side is +0,0 although the file still exists, so there is no new line to select.
const std::string kOnlyLoses
    = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,4 +0,0 @@\n-1\n-2\n-3\n-4\n";
const std::string kGainsAtTwelve
    = "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n@@ -10,2 +12,3 @@\n x\n+y\n x\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, DraftSelection,
    testing::Values(SelectionRow{"OnlyLostLines", {textFile("a.txt")}, kOnlyLoses, std::nullopt},
                    SelectionRow{"SkipsAnEmptyNewSide",
                                 {textFile("a.txt"), textFile("b.txt")},
                                 kOnlyLoses + kGainsAtTwelve,
                                 LineSelection{"b.txt", 12, 12, LineSelection::Side::right}},
                    SelectionRow{"HunkWithoutACount",
                                 {textFile("c.txt")},
                                 "diff --git a/c.txt b/c.txt\n--- a/c.txt\n+++ b/c.txt\n@@ -3 +3 @@\n-a\n+b\n",
                                 LineSelection{"c.txt", 3, 3, LineSelection::Side::right}},
                    SelectionRow{"MovedFileByItsNewPath",
                                 {textFile("new/name.txt")},
                                 "diff --git a/old.txt b/new/name.txt\nrename from old.txt\nrename to new/name.txt\n"
                                 "--- a/old.txt\n+++ b/new/name.txt\n@@ -1,1 +1,2 @@\n a\n+b\n",
                                 LineSelection{"new/name.txt", 1, 1, LineSelection::Side::right}},
                    SelectionRow{
                        "DeletedFileNeverQualifies",
                        {textFile("gone.txt")},
                        "diff --git a/gone.txt b/gone.txt\n--- a/gone.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n",
                        std::nullopt},
                    SelectionRow{"BinaryFileIsSkipped",
                                 {[] {
                                     DiffFile file = textFile("b.txt");
                                     file.binary = true;
                                     return file;
                                 }()},
                                 kGainsAtTwelve,
                                 std::nullopt}),
    rowName);

// Where hasNewText is false the lines are expected on the left, numbered by the old file.
struct AgentLinesRow {
    const char* name;
    std::string patch;
    std::string path;
    bool hasNewText;
    std::optional<LineSelection> expected;
};

class AgentSelection : public testing::TestWithParam<AgentLinesRow> {};

TEST_P(AgentSelection, IsUpToThreeLinesOfTheFirstHunkInTheFilesOwnSection)
{
    EXPECT_EQ(agentSmokeSelection(GetParam().patch, GetParam().path, GetParam().hasNewText), GetParam().expected);
}

// Both ends are inclusive: 12 to 14 is three lines.
LineSelection lines(const char* path, std::int64_t start, std::int64_t end,
                    LineSelection::Side side = LineSelection::Side::right)
{
    return LineSelection{path, start, end, side};
}

// The header claims ten lines while the body has two, so the expected 4 to 6 can only come from
// the header's count. The sides start at 1 and 4, which makes a mix-up of the two visible.
const std::string kTenLines
    = "diff --git a/ten.txt b/ten.txt\n--- a/ten.txt\n+++ b/ten.txt\n@@ -1,10 +4,10 @@\n-a\n+b\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, AgentSelection,
    testing::Values(AgentLinesRow{"TheFilesOwnSectionNotTheFirstHunk", kTenLines + kGainsAtTwelve, "b.txt", true,
                                  lines("b.txt", 12, 14)},
                    AgentLinesRow{"CountOfTenIsThreeLines", kTenLines, "ten.txt", true, lines("ten.txt", 4, 6)},
                    AgentLinesRow{"HeaderWithoutACountIsOneLine",
                                  "diff --git a/c.txt b/c.txt\n--- a/c.txt\n+++ b/c.txt\n@@ -3 +5 @@\n-a\n+b\n",
                                  "c.txt", true, lines("c.txt", 5, 5)},
                    AgentLinesRow{
                        "DeletedFileOnTheOldSideWithItsCountOfTwo",
                        "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n"
                        "@@ -7,2 +0,0 @@\n-a\n-b\n",
                        "gone.txt", false, lines("gone.txt", 7, 8, LineSelection::Side::left)},
                    AgentLinesRow{"MovedFileByItsNewPath",
                                  "diff --git a/old.txt b/new/name.txt\nrename from old.txt\nrename to new/name.txt\n"
                                  "--- a/old.txt\n+++ b/new/name.txt\n@@ -1,1 +2,2 @@\n a\n+b\n",
                                  "new/name.txt", true, lines("new/name.txt", 2, 3)},
                    AgentLinesRow{"EmptiedNewSideHasNoLine", kOnlyLoses, "a.txt", true, std::nullopt},
                    AgentLinesRow{"FileWithoutAHunk",
                                  "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n" + kGainsAtTwelve,
                                  "run.sh", true, std::nullopt},
                    AgentLinesRow{"FileOutsideThePatch", kGainsAtTwelve, "elsewhere.txt", true, std::nullopt}),
    rowName);

} // namespace
} // namespace quillet::test
