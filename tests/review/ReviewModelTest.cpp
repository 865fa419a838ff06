// The review model's own rules, without an engine: file navigation and the
// explorer, snapshot replacement, viewed marks (with a scripted sender),
// displayed variants of an offline review, file contents and titles.

#include "review/ReviewModel.h"

#include "ReviewModelTestSupport.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// Drives a review model from outside and checks the selection, marks, filter and texts it then
// reports. No engine answers here: the client cannot connect, and viewed changes go to a scripted
// sender that parks each request in a shared list until the test settles it. A test therefore
// acts, drains the main loop so queued coroutines run, settles a parked request if there is one,
// drains again and checks. The live tests first replace an offline snapshot with a live one,
// because an offline review refuses mark changes. Parameterised tests keep their inputs and
// expected results in row tables.
const std::vector<std::string> kPaths = {"src/a.cpp", "src/b.cpp", "src/c.cpp", "README.md"};

class ReviewModelTest : public testing::Test {
protected:
    // Gives each model a preference store of its own, so a display setting changed through one
    // model cannot show up in another. Tests about shared preferences call create themselves.
    std::shared_ptr<ReviewModel> make(ReviewSnapshot snapshot, ReviewModel::ViewedRequest sender = nullptr)
    {
        return ReviewModel::create(std::move(snapshot), engine, ReviewPreferences::makeNonPersisting(),
                                   std::move(sender));
    }

    // A viewed sender whose answers the test gives.
    ReviewModel::ViewedRequest scriptedSender()
    {
        // The closure holds its own reference to the list, so requests stay reachable however long
        // the model keeps the sender.
        auto answers = pending;
        return [answers](std::string, std::string path, bool) -> Task<void> {
            auto answer = std::make_shared<OneShot<void>>();
            // Recorded when the sender is called, before the returned task is awaited, so the list
            // size counts the requests that got past the model's checks.
            answers->push_back({path, answer});
            // The one-shot is passed as a parameter because a coroutine copies its parameters into
            // its frame. A capture would live in the temporary lambda object, which is gone once
            // this statement ends.
            return [](std::shared_ptr<OneShot<void>> a) -> Task<void> {
                co_await a->wait();
            }(answer);
        };
    }

    // Starts a viewed change and records how it ended.
    void startSetViewed(const std::shared_ptr<ReviewModel>& model, std::string key, std::string path, bool viewed,
                        std::shared_ptr<std::string> outcome)
    {
        // The outcome string stays empty while the request is unanswered, then holds "ok",
        // "cancelled" or the error's message. Task and string are parameters, not captures, so
        // both live in the coroutine frame until the change ends.
        spawn([](Task<void> change, std::shared_ptr<std::string> outcome) -> Task<void> {
            try {
                co_await std::move(change);
                *outcome = "ok";
            } catch (const CancellationError&) {
                *outcome = "cancelled";
            } catch (const Error& e) {
                *outcome = e.message();
            }
        }(model->setViewed(std::move(key), std::move(path), viewed), outcome));
        // Runs the work that is ready now, so on return a refused change has its message in the
        // outcome and an accepted one has reached the sender.
        drainMainLoop();
    }

    std::shared_ptr<EngineClient> engine = unreachableEngine();
    // Path and answer of each request in call order: at(0) is the oldest. Settle an answer with
    // setValue or setException, then drain the main loop before checking the model.
    std::shared_ptr<std::vector<std::pair<std::string, std::shared_ptr<OneShot<void>>>>> pending
        = std::make_shared<std::vector<std::pair<std::string, std::shared_ptr<OneShot<void>>>>>();
};

TEST_F(ReviewModelTest, StartsOfflineOnTheFirstFileInTreeOrder)
{
    // The diff order is deliberately not the tree order. The tree puts folders ahead of root files
    // and sorts names, so src/a.cpp comes first although the diff lists it last.
    auto model = make(snapshotWith({"README.md", "src/b.cpp", "src/a.cpp"}));
    EXPECT_EQ(model->selectedPath(), "src/a.cpp");
    EXPECT_FALSE(model->live());
    EXPECT_EQ(model->status(), "Select line numbers in the diff to capture context.");
    EXPECT_EQ(model->environmentMessage(), "Engine has not connected yet.");
    EXPECT_EQ(model->title(), "PR #7 · Sample review");
    EXPECT_EQ(model->commentMode(), "full");
    EXPECT_TRUE(model->engineObserver().has_value());
}

TEST_F(ReviewModelTest, EmptyDiffSelectsNothing)
{
    auto model = make(snapshotWith({}));
    EXPECT_FALSE(model->selectedPath().has_value());
    EXPECT_TRUE(model->fileTree().orderedPaths().empty());
    // With no files, a step has nowhere to land and gives an empty result.
    EXPECT_FALSE(model->adjacentFile(1).has_value());
}

TEST_F(ReviewModelTest, TitleOfAReviewWindowBeforeItsLoad)
{
    auto model = make(snapshotWith(kPaths));
    // The window key's number wins over the loaded snapshot's: the snapshot is for #7, yet the
    // title shows 42 and a generic name.
    model->setWindowKey(ReviewWindowKey{"repo-1", 42});
    EXPECT_EQ(model->title(), "PR #42 · Review");
}

using quillet::test::PrintTo;

struct NavigationCase {
    const char* name;
    std::optional<std::string> selected;
    int offset;
    // Empty means the selection must stay as it was, not that nothing is selected.
    std::optional<std::string> expected;
};

class Navigation : public ReviewModelTest, public testing::WithParamInterface<NavigationCase> {};

TEST_P(Navigation, MovesWithoutWrapping)
{
    const auto& row = GetParam();
    auto model = make(snapshotWith(kPaths));
    model->setSelectedPath(row.selected);
    // Read back after the write, so rows without an expected path compare with what the model
    // really held before the step.
    const auto before = model->selectedPath();
    model->navigateFile(row.offset);
    EXPECT_EQ(model->selectedPath(), row.expected ? row.expected : before);
}

// In tree order README.md is last, so +1 from it and -1 from src/a.cpp stay put. With no
// selection, or one that is not in the tree, a step enters from the end it moves away from: +1
// gives the first file, -1 the last.
INSTANTIATE_TEST_SUITE_P(Rows, Navigation,
                         testing::Values(NavigationCase{"next", "src/a.cpp", 1, "src/b.cpp"},
                                         NavigationCase{"previous", "src/b.cpp", -1, "src/a.cpp"},
                                         NavigationCase{"past_the_last", "README.md", 1, std::nullopt},
                                         NavigationCase{"before_the_first", "src/a.cpp", -1, std::nullopt},
                                         NavigationCase{"nothing_selected_next", std::nullopt, 1, "src/a.cpp"},
                                         NavigationCase{"nothing_selected_previous", std::nullopt, -1, "README.md"},
                                         NavigationCase{"unknown_selected_next", "gone.txt", 1, "src/a.cpp"}),
                         test::rowName);

TEST_F(ReviewModelTest, EverySelectionWriteCountsAndOpensParents)
{
    auto model = make(snapshotWith({"a/b/one.txt", "c/two.txt"}));
    model->setCollapsedFolders({"a", "a/b", "c"});
    // Taken after the folders are collapsed, so only the two selection writes below can account
    // for the difference of 2.
    const auto sequence = model->fileNavigationSequence();
    model->setSelectedPath("a/b/one.txt");
    EXPECT_EQ(model->collapsedFolders(), (std::set<std::string>{"c"}));
    // Writing the same path again still counts, so the sequence can signal a repeated choice that
    // a comparison of paths would miss.
    model->setSelectedPath("a/b/one.txt");
    EXPECT_EQ(model->fileNavigationSequence(), sequence + 2);
}

// Under the Unviewed filter a file that leaves the list hands the selection
// to the next listed file, or the last one at the end of the list.
struct UnviewedCase {
    const char* name;
    std::vector<std::string> viewed;
    std::string selected;
    // Empty here means nothing may be selected, unlike in NavigationCase, where it means no
    // change.
    std::optional<std::string> expected;
};

class UnviewedFilter : public ReviewModelTest, public testing::WithParamInterface<UnviewedCase> {};

TEST_P(UnviewedFilter, SelectionFollowsTheList)
{
    const auto& row = GetParam();
    auto model = make(snapshotWith(kPaths));
    // The selection and filter are set while no file is viewed, so it is the sync that removes
    // files from the list and moves the selection.
    model->setSelectedPath(row.selected);
    model->setFileFilter(FileReviewFilter::unviewed);
    model->applyViewedSync(ViewedSync{row.viewed, {}, std::nullopt});
    EXPECT_EQ(model->selectedPath(), row.expected);
    EXPECT_EQ(model->fileFilter(), FileReviewFilter::unviewed);
}

// Followers are looked up in the list as it is after the sync. With b and c viewed, the list is a
// and README.md, so b hands over to README.md. With README.md and c viewed, nothing follows
// README.md, so the new last file, b, is taken.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnviewedFilter,
    testing::Values(UnviewedCase{"next_listed_after_it", {"src/b.cpp"}, "src/b.cpp", "src/c.cpp"},
                    UnviewedCase{"skips_viewed_followers", {"src/b.cpp", "src/c.cpp"}, "src/b.cpp", "README.md"},
                    UnviewedCase{"last_goes_to_new_last", {"README.md", "src/c.cpp"}, "README.md", "src/b.cpp"},
                    UnviewedCase{"all_viewed_selects_nothing", kPaths, "src/a.cpp", std::nullopt},
                    UnviewedCase{"unviewed_selection_stays", {"src/a.cpp"}, "src/b.cpp", "src/b.cpp"}),
    test::rowName);

TEST_F(ReviewModelTest, TheListedFilesKeepTheirTreeUntilTheyChange)
{
    auto model = make(snapshotWith(kPaths));
    model->applyViewedSync(ViewedSync{{"src/b.cpp"}, {}, std::nullopt});
    // The tree's id stands for its identity: a rebuild that lists the same files must keep it, and
    // a changed list must give a new one.
    const auto allFiles = model->fileTree().id;
    model->rebuildExplorer();
    EXPECT_EQ(model->fileTree().id, allFiles);

    model->setFileFilter(FileReviewFilter::unviewed);
    const auto unviewed = model->fileTree().id;
    EXPECT_NE(unviewed, allFiles);
    EXPECT_EQ(model->fileTree().orderedPaths(), (std::vector<std::string>{"src/a.cpp", "src/c.cpp", "README.md"}));
    model->rebuildExplorer();
    // The same marks arriving again leave the list at a, c and README.md, so the tree must survive
    // the sync as well as the rebuild.
    model->applyViewedSync(ViewedSync{{"src/b.cpp"}, {}, std::nullopt});
    EXPECT_EQ(model->fileTree().id, unviewed);

    model->applyViewedSync(ViewedSync{{"src/b.cpp", "README.md"}, {}, std::nullopt});
    EXPECT_NE(model->fileTree().id, unviewed);
    EXPECT_EQ(model->fileTree().orderedPaths(), (std::vector<std::string>{"src/a.cpp", "src/c.cpp"}));
}

TEST_F(ReviewModelTest, ChoosingAViewedFileUnderUnviewedShowsAll)
{
    auto model = make(snapshotWith(kPaths));
    model->applyViewedSync(ViewedSync{{"src/a.cpp"}, {}, std::nullopt});
    model->setFileFilter(FileReviewFilter::unviewed);
    // The chosen file is not in the unviewed list, so the filter gives way to the explicit choice.
    // Contrast a file that becomes viewed while selected: there the filter stays and the selection
    // moves.
    model->setSelectedPath("src/a.cpp");
    EXPECT_EQ(model->fileFilter(), FileReviewFilter::all);
    EXPECT_EQ(model->selectedPath(), "src/a.cpp");
}

TEST_F(ReviewModelTest, SameScopeReplacementKeepsSelectionAndFolders)
{
    auto model = make(snapshotWith({"a/one.txt", "b/two.txt", "c/three.txt"}));
    model->setSelectedPath("b/two.txt");
    model->setCollapsedFolders({"a", "c"});
    model->setFileFilter(FileReviewFilter::unviewed);
    const auto revision = model->snapshotRevision();
    // Both snapshots use the default key, which makes this a reload of the same scope. Folder c
    // has no files in the new diff, so it drops out of the collapsed set while a stays.
    model->replaceSnapshot(snapshotWith({"a/one.txt", "b/two.txt"}), "Again", false);
    EXPECT_EQ(model->selectedPath(), "b/two.txt");
    EXPECT_EQ(model->collapsedFolders(), (std::set<std::string>{"a"}));
    EXPECT_EQ(model->fileFilter(), FileReviewFilter::unviewed);
    EXPECT_NE(model->snapshotRevision(), revision);
    EXPECT_EQ(model->status(),
              "Loaded 2 files. Agent annotations last until another snapshot is loaded or the app closes.");
    EXPECT_EQ(model->title(), "PR #7 · Again");
}

TEST_F(ReviewModelTest, NewScopeReplacementStartsOver)
{
    auto model = make(snapshotWith({"a/one.txt", "b/two.txt"}));
    model->setSelectedPath("b/two.txt");
    model->setCollapsedFolders({"a"});
    model->setFileFilter(FileReviewFilter::unviewed);
    // The paths are identical and only the scope key differs, so the key alone decides that
    // selection, folders and filter start over.
    model->replaceSnapshot(snapshotWith({"a/one.txt", "b/two.txt"}, "s1-other"), "Other", false);
    EXPECT_EQ(model->selectedPath(), "a/one.txt");
    EXPECT_TRUE(model->collapsedFolders().empty());
    EXPECT_EQ(model->fileFilter(), FileReviewFilter::all);
}

TEST_F(ReviewModelTest, OfflineFileContents)
{
    auto snapshot = snapshotWith(kPaths);
    // Only this file has texts, so the request for src/b.cpp below must fail: offline there is
    // nowhere to load them from.
    snapshot.contents["src/a.cpp"] = FileContents{"src/a.cpp", "old\n", "new\n"};
    auto model = make(snapshot);
    auto contents = blockOn(model->fileContents("s1-key", "src/a.cpp"));
    EXPECT_EQ(contents.newText, "new\n");
    try {
        blockOn(model->fileContents("s1-key", "src/b.cpp"));
        FAIL();
    } catch (const EngineFailure& e) {
        EXPECT_EQ(e.message(), "Full file contents are missing from this snapshot.");
    }
    try {
        // The texts of src/a.cpp are present, so this failure comes from the stale key alone. A
        // caller holding an old key must not be handed texts of the current review.
        blockOn(model->fileContents("s1-stale", "src/a.cpp"));
        FAIL();
    } catch (const EngineFailure& e) {
        EXPECT_EQ(e.message(), "This review changed. Select the file again.");
    }
}

TEST_F(ReviewModelTest, HiddenWhitespaceInAnOfflineReview)
{
    auto model = make(snapshotWith(kPaths));
    const auto revision = model->snapshotRevision();
    model->setHideWhitespace(true);
    drainMainLoop();
    EXPECT_TRUE(model->whitespaceHidden());
    // Comments are switched off while whitespace is hidden, even though the full diff is still the
    // one displayed.
    EXPECT_EQ(model->commentMode(), "none");
    EXPECT_EQ(model->displayedScopeKey(), "s1-key") << "nothing to load offline: the full diff stays";
    // The revision moves although the scope key does not, so a view that watches only the key
    // would miss this change.
    EXPECT_NE(model->snapshotRevision(), revision);
    EXPECT_TRUE(model->ranges()->ignoreWhitespace);
    blockOn(model->showWhitespaceButtonTapped());
    EXPECT_FALSE(model->hideWhitespace());
    EXPECT_FALSE(model->whitespaceHidden());
    EXPECT_EQ(model->commentMode(), "full");
}

TEST_F(ReviewModelTest, SettingTheSameDisplayValueStartsNothing)
{
    auto preferences = ReviewPreferences::makeNonPersisting();
    auto model = ReviewModel::create(snapshotWith(kPaths), engine, preferences);
    int changes = 0;
    preferences->signalChanged().connect([&](const ReviewPreferenceValues&) { ++changes; });
    const auto revision = model->snapshotRevision();
    model->setDiffStyle(model->diffStyle());
    model->setHideWhitespace(false);
    drainMainLoop();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(model->snapshotRevision(), revision);
    // A real change must signal exactly once, which also proves the handler was connected while
    // the count stayed at zero.
    model->setDiffStyle(DiffStyle::unified);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model->diffStyle(), DiffStyle::unified);
}

TEST_F(ReviewModelTest, ModelsOfOneRunShareTheirPreferences)
{
    auto preferences = ReviewPreferences::makeNonPersisting();
    auto first = ReviewModel::create(snapshotWith(kPaths), engine, preferences);
    // The second model has another scope key, so the setting can reach it only through the shared
    // preferences.
    auto second = ReviewModel::create(snapshotWith(kPaths, "s1-two"), engine, preferences);
    first->setHideWhitespace(true);
    drainMainLoop();
    EXPECT_TRUE(second->whitespaceHidden());
    auto own = ReviewModel::create(snapshotWith(kPaths), engine, ReviewPreferences::makeNonPersisting());
    EXPECT_FALSE(own->whitespaceHidden());
}

TEST_F(ReviewModelTest, OfflineReviewCannotChangeMarks)
{
    // A working sender is supplied, so the refusal comes from the review being offline, and the
    // empty list shows the request never left the model.
    auto model = make(snapshotWith(kPaths), scriptedSender());
    EXPECT_FALSE(model->canSetViewed());
    auto outcome = std::make_shared<std::string>();
    startSetViewed(model, "s1-key", "src/a.cpp", true, outcome);
    EXPECT_EQ(*outcome, "Viewed state can only be changed in the current All changes view.");
    EXPECT_TRUE(pending->empty());
    blockOn(model->refreshViewedButtonTapped());
    EXPECT_FALSE(model->syncingViewed());
}

class LiveViewedTest : public ReviewModelTest {
protected:
    void SetUp() override
    {
        model = make(snapshotWith(kPaths), scriptedSender());
        // The last argument makes the review live. Draining afterwards runs what the replacement
        // queued before the marks below are put in place.
        model->replaceSnapshot(snapshotWith(kPaths), "Live", true);
        drainMainLoop();
        // The fields are viewed paths, paths changed since viewed, and the sync error. Every live
        // test starts with c both viewed and changed, a only changed, b and README.md unmarked,
        // and a selected as the first file.
        model->applyViewedSync(ViewedSync{{"src/c.cpp"}, {"src/a.cpp", "src/c.cpp"}, std::nullopt});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a model
        // that cannot change marks.
        ASSERT_TRUE(model->canSetViewed());
    }

    std::shared_ptr<ReviewModel> model;
};

TEST_F(LiveViewedTest, MarkChangesAtOnceAndRollsBackOnRefusal)
{
    auto outcome = std::make_shared<std::string>();
    startSetViewed(model, "s1-key", "src/a.cpp", true, outcome);
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_TRUE(model->viewedPaths().count("src/a.cpp"));
    // Marking a file viewed also clears its changed mark, so the rollback after a refusal has two
    // sets to restore, not one.
    EXPECT_FALSE(model->changedSinceViewed().count("src/a.cpp"));
    EXPECT_TRUE(model->savingViewed().count("src/a.cpp"));
    EXPECT_FALSE(model->canToggleSelectedViewed()) << "the selected file is being saved";

    pending->at(0).second->setException(
        std::make_exception_ptr(EngineFailure("Path is not in the diff.", "validation")));
    drainMainLoop();
    EXPECT_EQ(*outcome, "Path is not in the diff.");
    EXPECT_FALSE(model->viewedPaths().count("src/a.cpp"));
    EXPECT_TRUE(model->changedSinceViewed().count("src/a.cpp"));
    EXPECT_TRUE(model->savingViewed().empty());
}

TEST_F(LiveViewedTest, ClearingKeepsTheChangedMark)
{
    auto outcome = std::make_shared<std::string>();
    startSetViewed(model, "s1-key", "src/c.cpp", false, outcome);
    pending->at(0).second->setValue();
    drainMainLoop();
    EXPECT_EQ(*outcome, "ok");
    EXPECT_FALSE(model->viewedPaths().count("src/c.cpp"));
    // Only marking a file viewed removes the changed mark. Clearing the viewed mark leaves it,
    // even after the request succeeds.
    EXPECT_TRUE(model->changedSinceViewed().count("src/c.cpp"));
    EXPECT_TRUE(model->savingViewed().empty());
}

struct ViewedRefusalCase {
    const char* name;
    std::string key;
    std::string path;
};

class ViewedRefusals : public LiveViewedTest, public testing::WithParamInterface<ViewedRefusalCase> {};

TEST_P(ViewedRefusals, ChangeNothing)
{
    const auto& row = GetParam();
    auto first = std::make_shared<std::string>();
    // Leaves a request for src/b.cpp unanswered. It sets up the same-path row, and the other rows
    // use different paths, so their refusals come from the key or the diff instead.
    startSetViewed(model, "s1-key", "src/b.cpp", true, first);
    const auto viewed = model->viewedPaths();
    auto outcome = std::make_shared<std::string>();
    startSetViewed(model, row.key, row.path, true, outcome);
    EXPECT_EQ(*outcome, "Viewed state can only be changed in the current All changes view.");
    EXPECT_EQ(model->viewedPaths(), viewed);
    // Still the first request alone: a refused change must not reach the sender.
    EXPECT_EQ(pending->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ViewedRefusals,
                         testing::Values(ViewedRefusalCase{"same_path_in_flight", "s1-key", "src/b.cpp"},
                                         ViewedRefusalCase{"stale_scope_key", "s1-old", "src/a.cpp"},
                                         ViewedRefusalCase{"path_not_in_diff", "s1-key", "elsewhere.txt"}),
                         test::rowName);

TEST_F(LiveViewedTest, AnotherPathIsAccepted)
{
    auto first = std::make_shared<std::string>();
    auto second = std::make_shared<std::string>();
    startSetViewed(model, "s1-key", "src/a.cpp", true, first);
    startSetViewed(model, "s1-key", "src/b.cpp", true, second);
    // Saving blocks a single path, not the whole review, so two files can be in flight together.
    EXPECT_EQ(pending->size(), 2u);
    EXPECT_EQ(model->savingViewed().size(), 2u);
}

TEST_F(LiveViewedTest, LateAnswerAfterReplacementIsDropped)
{
    auto outcome = std::make_shared<std::string>();
    startSetViewed(model, "s1-key", "src/a.cpp", true, outcome);
    // Same key and paths as before, so neither can tell the old request from the new one. The
    // model has to tie each request to the snapshot it was started on.
    model->replaceSnapshot(snapshotWith(kPaths), "Reloaded", true);
    drainMainLoop();
    auto again = std::make_shared<std::string>();
    startSetViewed(model, "s1-key", "src/a.cpp", true, again);
    // A second request for the same path is accepted, so the replacement released the saving mark
    // of the first.
    ASSERT_EQ(pending->size(), 2u);
    // Fails the first request while the second is still open. Its caller sees a cancellation
    // instead of this message, and the new request's marks stay untouched.
    pending->at(0).second->setException(std::make_exception_ptr(EngineFailure("Engine connection closed.")));
    drainMainLoop();
    EXPECT_EQ(*outcome, "cancelled");
    EXPECT_TRUE(model->viewedPaths().count("src/a.cpp")) << "no rollback into the new snapshot";
    EXPECT_TRUE(model->savingViewed().count("src/a.cpp")) << "the new request still owns the mark";
}

TEST_F(LiveViewedTest, ButtonShowsRefusalsButNotCancellations)
{
    // Hiding whitespace leaves the All changes view, which blocks mark changes even in a live
    // review.
    model->setHideWhitespace(true);
    drainMainLoop();
    EXPECT_FALSE(model->canSetViewed());
    EXPECT_FALSE(model->canToggleSelectedViewed());
    // The button stores the refusal in error() instead of throwing it, so blockOn returns normally
    // here.
    blockOn(model->viewedButtonTapped("src/a.cpp"));
    EXPECT_EQ(model->error(), "Viewed state can only be changed in the current All changes view.");
}

class ViewedRollbackSelection : public LiveViewedTest, public testing::WithParamInterface<bool> {};

// Under Unviewed, marking the selected file moves the selection on; a refusal
// brings it back only when the reviewer has not moved since.
TEST_P(ViewedRollbackSelection, FollowsTheReviewer)
{
    const bool reviewerMoves = GetParam();
    // With c already viewed the list is a, b and README.md, so marking a moves the selection to b.
    model->setFileFilter(FileReviewFilter::unviewed);
    model->setSelectedPath("src/a.cpp");
    auto outcome = std::make_shared<std::string>();
    startSetViewed(model, "s1-key", "src/a.cpp", true, outcome);
    EXPECT_EQ(model->selectedPath(), "src/b.cpp");
    if (reviewerMoves) {
        model->setSelectedPath("README.md");
    }
    pending->at(0).second->setException(std::make_exception_ptr(EngineFailure("Refused.", "validation")));
    drainMainLoop();
    // The file is unviewed and listed again after the refusal. The selection returns to it from b,
    // where the model had put it, but never overrides the reviewer's own move to README.md.
    EXPECT_EQ(model->selectedPath(), reviewerMoves ? "README.md" : "src/a.cpp");
}

INSTANTIATE_TEST_SUITE_P(Rows, ViewedRollbackSelection, testing::Values(false, true),
                         test::flagRowNames("reviewer_moved", "reviewer_stayed"));

TEST_F(LiveViewedTest, DisplayedViewedCountCountsDisplayedFiles)
{
    EXPECT_EQ(model->displayedViewedCount(), 1u);
    model->applyViewedSync(ViewedSync{{"src/a.cpp", "elsewhere.txt"}, {}, std::string("GitHub sync failed")});
    // The count is 1 for two reasons: elsewhere.txt is not in the diff, and the sync replaces the
    // marks instead of adding to them, so c no longer counts. The marks apply even though the sync
    // carries an error.
    EXPECT_EQ(model->displayedViewedCount(), 1u);
    EXPECT_EQ(model->viewedSyncError(), "GitHub sync failed");
}

} // namespace
