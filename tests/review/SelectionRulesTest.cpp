// Which selections allow line actions under each displayed variant, what a
// selection from the diff page does to the selected file and the status
// text, and focusing lines from elsewhere in the window.

#include "LiveReviewFixture.h"
#include "support/RowNames.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillet;
using namespace quillet::test;

namespace {

// Two kinds of ReviewModel are tested here. Live ones come from LiveReviewFixture, whose engine
// gives scripted answers, and need waits after a display change before their state is read.
// Offline ones are built from a small snapshot with known texts and an unreachable engine, so
// their rules can be asked at once. Most tests note the file, status or counters first, then call
// selectionChanged or focus and compare, because a refusal shows mainly in what stays the same.
constexpr const char* kRefused
    = "Line actions require All changes, or new-side PR lines in a range ending at the head.";
constexpr const char* kRefusedForWhitespace = "Line actions are disabled while whitespace changes are hidden.";

enum class View { allChanges, whitespaceHidden, rangeToHead, rangeBeforeHead, rangeLoading };

using quillet::test::PrintTo;

// Permission and file selection are separate columns because a refused selection can still move to
// its file: with whitespace hidden, README.md becomes the selected file although its lines are
// refused.
struct RuleCase {
    const char* name;
    View view;
    const char* path;
    LineSelection::Side side;
    bool allowed;
    // The selection's file becomes the selected file.
    bool selectsFile;
    // The status the refusal sets; none leaves the status as it was.
    const char* status;
};

class SelectionRules : public testing::TestWithParam<RuleCase> {
protected:
    // The ASSERT macros need a function returning void, and a failed one leaves only show(), not
    // the test that called it.
    void show(ReviewModel& model, View view)
    {
        switch (view) {
        case View::allChanges:
            break;
        case View::whitespaceHidden:
            model.setHideWhitespace(true);
            // Waiting for the engine to go quiet lets the display change finish, so the values the
            // test notes next belong to the settled view.
            ASSERT_TRUE(fixture.engine.waitUntilQuiet());
            break;
        case View::rangeToHead:
            LiveReviewFixture::showRange(model, "head");
            break;
        case View::rangeBeforeHead:
            LiveReviewFixture::showRange(model, "c2");
            break;
        case View::rangeLoading:
            // Spawned, not blocked on, because the scripted engine never answers this range and a
            // blocking call would not return. The check below therefore needs choose() to count as
            // loading by the time spawn returns.
            spawn(model.ranges()->choose(CommitRangeChoice{"c1", "head", CommitRangeChoice::Kind::commits, {"c2"}}));
            ASSERT_TRUE(model.ranges()->loading());
            break;
        }
    }

    LiveReviewFixture fixture;
};

TEST_P(SelectionRules, DecideTheSelectionTheFileAndTheStatus)
{
    const RuleCase& row = GetParam();
    if (row.view == View::rangeLoading) {
        // Scripted before the model loads and before show() asks for the range, so the request
        // stays open and the range is still loading when the selection arrives.
        fixture.engine.method("get_range_diff") = {{"noAnswer", true}};
    }
    auto model = fixture.loaded();
    show(*model, row.view);
    // Noted after show(), since changing the view may itself touch the file, the status or the
    // number of reports. Only the effect of the selection is then compared.
    const auto fileBefore = model->selectedPath();
    const std::string statusBefore = model->status();
    const auto reportsBefore = fixture.engine.count("report_view_state");
    const LineSelection selection = LiveReviewFixture::lines(row.path, 1, 1, row.side);

    EXPECT_EQ(model->allowsLineActions(selection), row.allowed);
    model->selectionChanged(selection);

    // A refused selection is stored as none, while an allowed one is stored unchanged.
    EXPECT_EQ(model->selection(), row.allowed ? std::optional<LineSelection>(selection) : std::nullopt);
    // For src/size.cpp, which lies outside the range, the earlier file stays selected; the
    // expected path is then the one noted before.
    EXPECT_EQ(model->selectedPath(), row.selectsFile ? std::optional<std::string>(row.path) : fileBefore);
    EXPECT_EQ(model->status(), row.status != nullptr ? std::string(row.status) : statusBefore);
    // The report reaches the engine later, so it is polled for. Refused selections are reported
    // too, as this check runs for every row.
    EXPECT_TRUE(waitUntil("the selection reported the view",
                          [&] { return fixture.engine.count("report_view_state") > reportsBefore; }));
}

using Side = LineSelection::Side;

// The old side of README.md is allowed under All changes but refused in a range to the head, where
// only the new side counts. While a range loads, the selection is refused without a status, so the
// earlier text must survive.
INSTANTIATE_TEST_SUITE_P(
    ByVariantAndSide, SelectionRules,
    testing::Values(
        RuleCase{"all_changes_new_side", View::allChanges, "README.md", Side::right, true, true, nullptr},
        RuleCase{"all_changes_old_side", View::allChanges, "README.md", Side::left, true, true, nullptr},
        RuleCase{"file_not_in_the_diff", View::allChanges, "missing.cpp", Side::right, false, false, kRefused},
        RuleCase{"whitespace_hidden", View::whitespaceHidden, "README.md", Side::right, false, true,
                 kRefusedForWhitespace},
        RuleCase{"range_to_head_new_side", View::rangeToHead, "README.md", Side::right, true, true, nullptr},
        RuleCase{"range_to_head_old_side", View::rangeToHead, "README.md", Side::left, false, true, kRefused},
        RuleCase{"range_to_head_file_outside_range", View::rangeToHead, "src/size.cpp", Side::right, false, false,
                 kRefused},
        RuleCase{"range_before_head_new_side", View::rangeBeforeHead, "README.md", Side::right, false, true, kRefused},
        RuleCase{"range_loading_keeps_the_status", View::rangeLoading, "README.md", Side::right, false, true, nullptr}),
    test::rowName);

// Why lines were refused holds for the display it was said of: once
// whitespace changes are shown again the status no longer blames them, nor
// the commit range.
TEST(SelectionRefusalHint, GoesWhenWhitespaceChangesAreShownAgain)
{
    LiveReviewFixture fixture;
    auto model = fixture.loaded();
    const std::string statusBefore = model->status();
    model->setHideWhitespace(true);
    ASSERT_TRUE(fixture.engine.waitUntilQuiet());
    model->selectionChanged(LiveReviewFixture::lines("README.md", 1, 1, LineSelection::Side::right));
    ASSERT_EQ(model->status(), kRefusedForWhitespace);

    model->setHideWhitespace(false);
    // The display switches back some time after the call, so the test first polls for the switch
    // and then lets the remaining engine traffic end before it reads the status.
    ASSERT_TRUE(waitUntil("the whitespace changes are shown", [&] { return !model->whitespaceHidden(); }));
    ASSERT_TRUE(fixture.engine.waitUntilQuiet());
    EXPECT_EQ(model->status(), statusBefore);
}

// --- Offline snapshots: acceptance, clearing, focus -------------------------

ReviewSnapshot snapshotWithTexts()
{
    auto snapshot = snapshotWith({"a.txt", "b.bin"});
    // Index 1 is b.bin, following the order of the names above. It gets no contents, only the
    // binary mark.
    snapshot.diff.files[1].binary = true;
    // The old text has one line and the new text two. The line numbers in the offline cases are
    // chosen around these two ends.
    snapshot.contents["a.txt"] = FileContents{"a.txt", std::string("x\n"), std::string("1\n2\n")};
    return snapshot;
}

std::shared_ptr<ReviewModel> offlineModel()
{
    // Preferences that do not persist keep a setting such as hidden whitespace from leaking into
    // the next test.
    return ReviewModel::create(snapshotWithTexts(), unreachableEngine(), ReviewPreferences::makeNonPersisting());
}

struct AcceptanceCase {
    const char* name;
    LineSelection selection;
    bool allowed;
};

class OfflineAcceptance : public testing::TestWithParam<AcceptanceCase> {};

TEST_P(OfflineAcceptance, FollowsTheKnownTexts)
{
    auto model = offlineModel();
    EXPECT_EQ(model->allowsLineActions(GetParam().selection), GetParam().allowed);
}

// Lines count from 1 and both ends are included, so 2 to 2 fits the two-line new text but 2 to 3
// does not; the final newline starts no third line. On the old side 2 to 2 is already past the
// single line.
INSTANTIATE_TEST_SUITE_P(Lines, OfflineAcceptance,
                         testing::Values(AcceptanceCase{"last_new_line", {"a.txt", 2, 2, Side::right}, true},
                                         AcceptanceCase{"past_the_new_text", {"a.txt", 2, 3, Side::right}, false},
                                         AcceptanceCase{"past_the_old_text", {"a.txt", 2, 2, Side::left}, false},
                                         AcceptanceCase{"line_zero", {"a.txt", 0, 1, Side::right}, false},
                                         AcceptanceCase{"end_before_start", {"a.txt", 2, 1, Side::right}, false},
                                         AcceptanceCase{"binary_file", {"b.bin", 1, 1, Side::right}, false}),
                         test::rowName);

TEST(SelectionChangedTest, NoSelectionClearsItAndLeavesTheStatus)
{
    auto model = offlineModel();
    model->selectionChanged(LineSelection{"a.txt", 1, 2, Side::right});
    ASSERT_TRUE(model->selection().has_value());
    model->selectionChanged(LineSelection{"a.txt", 9, 9, Side::right});
    EXPECT_FALSE(model->selection().has_value());
    EXPECT_EQ(model->status(), kRefused);

    // An accepted selection comes first so that there is something to clear. The refusal text
    // outlives both this selection and the clearing.
    model->selectionChanged(LineSelection{"a.txt", 1, 1, Side::right});
    model->selectionChanged(std::nullopt);
    EXPECT_FALSE(model->selection().has_value());
    EXPECT_EQ(model->status(), kRefused) << "clearing is no refusal and changes no status";
}

TEST(SelectionChangedTest, WhitespaceHiddenRefusesEverySelection)
{
    auto model = offlineModel();
    model->setHideWhitespace(true);
    drainMainLoop();
    EXPECT_EQ(model->commentMode(), "none");
    EXPECT_FALSE(model->allowsLineActions(LineSelection{"a.txt", 1, 1, Side::right}));
    EXPECT_FALSE(model->allowsLineActions(LineSelection{"a.txt", 1, 1, Side::left}));
}

TEST(FocusTest, LinesTheSnapshotRefusesChangeNothing)
{
    auto model = offlineModel();
    // Shown first so that a focus that wrongly got through would be noticed by the overview
    // closing.
    model->overview()->setVisible(true);
    const auto file = model->selectedPath();
    model->focus(LineSelection{"a.txt", 3, 3, Side::right});
    model->focus(LineSelection{"b.bin", 1, 1, Side::right});
    EXPECT_TRUE(model->overview()->visible());
    EXPECT_EQ(model->focusSequence(), 0);
    EXPECT_FALSE(model->agentFocus().has_value());
    EXPECT_EQ(model->selectedPath(), file);
}

TEST(FocusTest, SameLinesTwiceAreShownTwice)
{
    auto model = offlineModel();
    model->overview()->setVisible(true);
    const LineSelection lines{"a.txt", 1, 2, Side::right};
    model->focus(lines);
    model->focus(lines);
    // The lines are equal both times, so agentFocus alone could not tell a second request from the
    // first; the counter rises with each accepted focus.
    EXPECT_EQ(model->focusSequence(), 2);
    EXPECT_EQ(model->agentFocus(), lines);
    EXPECT_EQ(model->selection(), lines);
    EXPECT_FALSE(model->overview()->visible());
}

struct FocusCase {
    const char* name;
    const char* rangeEnd;
    LineSelection::Side side;
};

class FocusLeavesARange : public testing::TestWithParam<FocusCase> {
protected:
    LiveReviewFixture fixture;
};

TEST_P(FocusLeavesARange, ThatRefusesTheLines)
{
    auto model = fixture.loaded();
    LiveReviewFixture::showRange(*model, GetParam().rangeEnd);
    ASSERT_TRUE(model->ranges()->active().has_value());
    const auto lines = LiveReviewFixture::lines("README.md", 1, 1, GetParam().side);
    // Precondition: the range itself must refuse the lines, or focus would have no reason to leave
    // it.
    ASSERT_FALSE(model->allowsLineActions(lines));

    model->focus(lines);
    EXPECT_FALSE(model->ranges()->active().has_value()) << "back to All changes";
    // The same lines that were refused a moment ago are now the selection, because All changes
    // accepts both sides.
    EXPECT_EQ(model->selection(), lines);
    EXPECT_EQ(model->agentFocus(), lines);
    EXPECT_EQ(model->focusSequence(), 1);
    EXPECT_EQ(model->selectedPath(), "README.md");
}

// The two rows are refused for different reasons: a range ending at c2 refuses even the new side,
// while one ending at the head refuses only the old side.
INSTANTIATE_TEST_SUITE_P(Ranges, FocusLeavesARange,
                         testing::Values(FocusCase{"range_before_head", "c2", Side::right},
                                         FocusCase{"old_side_in_range_to_head", "head", Side::left}),
                         test::rowName);

TEST(FocusRefusedTest, RangeThatCannotChangeKeepsTheOverview)
{
    LiveReviewFixture fixture;
    auto model = fixture.loaded();
    LiveReviewFixture::showRange(*model, "c2");
    model->overview()->setVisible(true);
    // Must follow showRange, because a closing window refuses range changes and the range could
    // not be put up any more.
    model->setWindowIsClosing(true);
    // The range cannot be left, so the lines stay refused and the focus counter remains at 0,
    // though the overview has already been hidden by then.
    model->focus(LiveReviewFixture::lines("README.md", 1, 1));
    EXPECT_TRUE(model->ranges()->active().has_value()) << "a closing window refuses range changes";
    EXPECT_FALSE(model->overview()->visible()) << "the overview is hidden before the rules are asked";
    EXPECT_EQ(model->focusSequence(), 0);
    EXPECT_FALSE(model->agentFocus().has_value());
}

} // namespace
