/*
 * Tests how clicks on commits turn into a contiguous range, and how the model loads such a range's
 * diff and makes it the active one. The helpers build one fixed four-commit history with JSON
 * answers for it, and a scripted request records what the model sends until a test answers it by
 * index. Going live sends the catalog request, which takes index 0, so range requests count from
 * 1. A choice becomes the selection at once, while the active range changes when the matching
 * answer lands. Many tests therefore answer late, out of order or with a wrong scope key.
 */
#include "review/CommitRangeModel.h"

#include "ScriptedRequest.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillet;
using quillet::test::ScriptedRequest;
using quillet::test::start;

namespace {

// The first character of the sha serves as the short form, which is why commit "c" gets the label
// "c subject c". Pass std::nullopt as parent for a root commit.
ReviewCommit commit(const std::string& sha, std::optional<std::string> parent, bool baseMerge = false)
{
    return ReviewCommit{sha, sha.substr(0, 1), std::move(parent), "subject " + sha, "Ann", "2026-01-01", baseMerge};
}

// a-b-c-d, each with a parent; "r" is a root commit.
std::vector<ReviewCommit> history()
{
    return {commit("a", "p"), commit("b", "a"), commit("c", "b"), commit("d", "c")};
}

// The default head "d" is the last commit of history(), so a since-review range ends there. The
// key tells one review's answers from another's, so tests vary it to play a changed review.
ReviewScope scope(const std::string& key = "s1-key", const std::string& head = "d")
{
    return ReviewScope{key, "repo", 7, "base", head, "p"};
}

// The scope key sits inside "diff", and an answer without that object does not decode. The default
// oldRev stays "p" whatever base was asked for; a range from "b" still becomes active with it.
nlohmann::json rangeResult(const std::string& scopeKey, const std::string& oldRev = "p")
{
    return {{"diff", {{"scopeKey", scopeKey}, {"patch", ""}, {"files", nlohmann::json::array()}}},
            {"oldRev", oldRev},
            {"baseMergesRemoved", true}};
}

nlohmann::json catalogJson()
{
    nlohmann::json commits = nlohmann::json::array();
    for (const auto& c : history()) {
        commits.push_back(c.toJson());
    }
    return {{"commits", commits}};
}

// Nothing here checks that the arguments agree. Callers pass the parent of the first sha as from
// and the last sha as to, as toggling() would give them: {"b", "c"} goes with "a" and "c".
CommitRangeChoice choiceOf(std::vector<std::string> shas, std::string from, std::string to)
{
    return CommitRangeChoice{std::move(from), std::move(to), CommitRangeChoice::Kind::commits, std::move(shas)};
}

// --- Clicking commits -------------------------------------------------------

using quillet::test::PrintTo;

struct ToggleCase {
    const char* name;
    std::string clicked;
    std::vector<std::string> checked;
    // std::nullopt means that the click leaves no range, either because nothing stays checked or
    // because the clicked sha is unknown.
    std::optional<std::vector<std::string>> expected;
};

class CommitToggling : public testing::TestWithParam<ToggleCase> {};

TEST_P(CommitToggling, GivesAContiguousRange)
{
    const auto& row = GetParam();
    const auto result = CommitRangeChoice::toggling(row.clicked, history(), row.checked);
    if (!row.expected) {
        EXPECT_FALSE(result.has_value());
        return;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->shas, *row.expected);
    EXPECT_EQ(result->to, row.expected->back());
    // The base is the parent of the oldest checked commit.
    const auto commits = history();
    // The lookup and the dereferences below rely on expected holding shas from history(), where
    // each commit has a parent.
    const auto oldest = std::find_if(commits.begin(), commits.end(),
                                     [&](const ReviewCommit& c) { return c.sha == row.expected->front(); });
    EXPECT_EQ(result->from, *oldest->parent);
    EXPECT_EQ(result->kind, CommitRangeChoice::Kind::commits);
}

// The rows pin where a click moves the ends. Outside the checked run it widens the range: "a" with
// {"c"} checked gives a to c. Inside the run, the clicked commit and those after it go, so "b" in
// a-b-c leaves {"a"}. The first commit is the exception: cutting from "a" would leave nothing, so
// just that one is dropped and {"b", "c"} stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommitToggling,
    testing::Values(ToggleCase{"first_click_checks_one", "c", {}, std::vector<std::string>{"c"}},
                    ToggleCase{"click_before_widens", "a", {"c"}, std::vector<std::string>{"a", "b", "c"}},
                    ToggleCase{"click_inside_cuts_after", "b", {"a", "b", "c"}, std::vector<std::string>{"a"}},
                    ToggleCase{"click_on_only_checked_clears", "a", {"a"}, std::nullopt},
                    ToggleCase{"click_on_first_drops_it", "a", {"a", "b", "c"}, std::vector<std::string>{"b", "c"}},
                    ToggleCase{"click_after_widens", "d", {"b"}, std::vector<std::string>{"b", "c", "d"}},
                    ToggleCase{"unknown_checked_shas_skipped", "b", {"zz"}, std::vector<std::string>{"b"}},
                    ToggleCase{"unknown_click", "zz", {"a"}, std::nullopt}),
    test::rowName);

TEST(CommitRangeChoiceTest, RootCommitCannotStartARange)
{
    std::vector<ReviewCommit> commits = {commit("r", std::nullopt), commit("s", "r")};
    // Both indexes are inclusive, and the first commit must have a parent to serve as the base. 0
    // to 1 starts at the root "r" and fails, while 1 to 1 is just "s", whose base is "r".
    EXPECT_FALSE(CommitRangeChoice::interval(commits, 0, 1).has_value());
    EXPECT_FALSE(CommitRangeChoice::toggling("r", commits, {}).has_value());
    EXPECT_TRUE(CommitRangeChoice::interval(commits, 1, 1).has_value());
    // Reversed ends are refused, and so is an end equal to the size: with two commits the last
    // valid index is 1.
    EXPECT_FALSE(CommitRangeChoice::interval(commits, 1, 0).has_value());
    EXPECT_FALSE(CommitRangeChoice::interval(commits, 1, 2).has_value());
}

// --- The previous review --------------------------------------------------

struct StatusCase {
    const char* name;
    bool available;
    // std::nullopt is not the same as 0: it gives the force-pushed status, while 0 reads as no new
    // commits.
    std::optional<std::int64_t> newCommits;
    std::string commitSha;
    const char* status;
    bool offersSinceReview;
};

class PreviousReviewRows : public testing::TestWithParam<StatusCase> {};

// The status is read from the review itself, but the offer comes from the model after the review
// has gone through the catalog's JSON, so it also depends on toJson() and the decoding agreeing.
TEST_P(PreviousReviewRows, StatusAndSinceReviewOffer)
{
    const auto& row = GetParam();
    PreviousReview review{row.commitSha, "2026-01-02T10:00:00Z", "APPROVED", row.available, row.newCommits};
    EXPECT_EQ(review.status(), row.status);

    ScriptedRequest request;
    auto model = CommitRangeModel::create(scope(), request.function());
    model->reviewChanged(scope(), true);
    ScriptedRequest::settle();
    ASSERT_EQ(request.count(), 1u);
    auto catalog = catalogJson();
    catalog["lastReview"] = review.toJson();
    request.succeed(0, catalog);
    const auto offer = model->sinceReview();
    EXPECT_EQ(offer.has_value(), row.offersSinceReview);
    if (offer) {
        EXPECT_EQ(offer->from, row.commitSha);
        EXPECT_EQ(offer->to, "d");
        EXPECT_EQ(offer->kind, CommitRangeChoice::Kind::sinceReview);
        // The two ends alone describe this range, so no commit shows as checked for it.
        EXPECT_TRUE(offer->shas.empty());
    }
}

// Unavailability wins over the count: the first row has 2 new commits, yet gets neither a count
// nor an offer. The force-pushed sha "x" is not in the catalog and is still offered as a base. In
// the last row 3 commits are new, but the reviewed sha is the head, so the range would run from
// "d" to "d" and is not offered.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreviousReviewRows,
    testing::Values(StatusCase{"unavailable", false, 2, "b", "Your reviewed commit is no longer available", false},
                    StatusCase{"force_pushed", true, std::nullopt, "x", "Force-pushed since your review", true},
                    StatusCase{"no_new_commits", true, 0, "b", "No new commits since your review", false},
                    StatusCase{"one_new_commit", true, 1, "c", "1 new commit since your review", true},
                    StatusCase{"several_new_commits", true, 4, "a", "4 new commits since your review", true},
                    StatusCase{"reviewed_at_head", true, 3, "d", "3 new commits since your review", false}),
    test::rowName);

// --- The model ------------------------------------------------------------

class CommitRangeModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        model = CommitRangeModel::create(scope(), request.function());
        // Reads the flag on each call, so a test can flip allowChange midway without installing
        // another callback.
        model->canChange = [this] {
            return allowChange;
        };
        model->onLoading = [this] {
            ++loadingCalls;
        };
        model->onChanged = [this] {
            ++changedCalls;
        };
    }

    // Goes live and answers the catalog load.
    void goLive()
    {
        model->reviewChanged(scope(), true);
        // Comes before the answer so that the catalog request has been sent by then; count() - 1
        // below picks the newest request and needs at least one.
        ScriptedRequest::settle();
        request.succeed(request.count() - 1, catalogJson());
    }

    // Declared before the model, so it is destroyed after this handle on the model, which was
    // created with its function().
    ScriptedRequest request;
    std::shared_ptr<CommitRangeModel> model;
    bool allowChange = true;
    int loadingCalls = 0;
    int changedCalls = 0;
};

TEST_F(CommitRangeModelTest, OfflineModelSendsNothing)
{
    start(model->choose(choiceOf({"c"}, "b", "c")));
    start(model->refreshButtonTapped());
    EXPECT_EQ(request.count(), 0u);
    EXPECT_FALSE(model->selection().has_value());
    EXPECT_EQ(model->label(), "All changes");
}

TEST_F(CommitRangeModelTest, LiveReviewChangeLoadsTheCatalog)
{
    model->reviewChanged(scope(), true);
    ScriptedRequest::settle();
    ASSERT_EQ(request.count(), 1u);
    EXPECT_EQ(request.at(0).method, "list_commits");
    EXPECT_EQ(request.at(0).params, (nlohmann::json{{"scopeKey", "s1-key"}}));
    EXPECT_TRUE(model->loadingCatalog());
    request.succeed(0, catalogJson());
    EXPECT_FALSE(model->loadingCatalog());
    ASSERT_TRUE(model->catalog().has_value());
    EXPECT_EQ(model->catalog()->commits.size(), 4u);
}

// Both calls report the same offline state, so the scope key alone decides whether the dismissal
// is kept.
TEST_F(CommitRangeModelTest, BannerDismissalSurvivesOnlyTheSameScope)
{
    model->setBannerDismissed(true);
    model->reviewChanged(scope(), false);
    EXPECT_TRUE(model->bannerDismissed());
    model->reviewChanged(scope("s1-other"), false);
    EXPECT_FALSE(model->bannerDismissed());
}

TEST_F(CommitRangeModelTest, CatalogFailureKeepsThePreviousCatalog)
{
    goLive();
    start(model->refreshButtonTapped());
    request.fail(1, std::make_exception_ptr(EngineFailure("Engine operation list_commits timed out.")));
    EXPECT_EQ(model->catalogError(), "Engine operation list_commits timed out.");
    EXPECT_TRUE(model->catalog().has_value());
    EXPECT_FALSE(model->loadingCatalog());
}

TEST_F(CommitRangeModelTest, ChosenRangeBecomesActive)
{
    goLive();
    // Set before choosing, since the flag travels with the request and is then recorded on the
    // active range.
    model->ignoreWhitespace = true;
    const auto choice = choiceOf({"b", "c"}, "a", "c");
    start(model->choose(choice));
    ASSERT_EQ(request.count(), 2u);
    EXPECT_EQ(request.at(1).method, "get_range_diff");
    EXPECT_EQ(request.at(1).params,
              (nlohmann::json{{"scopeKey", "s1-key"},
                              {"from", "a"},
                              {"to", "c"},
                              {"includeBaseMerges", false},
                              {"ignoreWhitespace", true}}));
    EXPECT_TRUE(model->loading());
    EXPECT_EQ(loadingCalls, 1);
    // The label follows the selection, which is set before the answer arrives.
    EXPECT_EQ(model->label(), "2 commits");
    request.succeed(1, rangeResult("s1-key", "a"));
    ASSERT_TRUE(model->active().has_value());
    EXPECT_EQ(model->active()->choice, choice);
    EXPECT_TRUE(model->active()->ignoreWhitespace);
    EXPECT_EQ(model->active()->id.size(), 36u);
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(changedCalls, 1);
}

TEST_F(CommitRangeModelTest, OnlyTheLatestOfTwoQuickChoicesLands)
{
    goLive();
    start(model->choose(choiceOf({"b"}, "a", "b")));
    start(model->choose(choiceOf({"c"}, "b", "c")));
    ASSERT_EQ(request.count(), 3u);
    request.succeed(2, rangeResult("s1-key", "b"));
    EXPECT_EQ(model->active()->choice.to, "c");
    EXPECT_FALSE(model->loading());
    // Request 1 belongs to the choice that was replaced. Its late answer changes nothing, so
    // onChanged stays at one call.
    request.succeed(1, rangeResult("s1-key", "a"));
    EXPECT_EQ(model->active()->choice.to, "c");
    EXPECT_EQ(changedCalls, 1);
}

// The replaced choice answers first here. It must neither become active nor clear the loading
// state, as request 2 is still in flight.
TEST_F(CommitRangeModelTest, FirstAnswerOfTwoDoesNotEndLoading)
{
    goLive();
    start(model->choose(choiceOf({"b"}, "a", "b")));
    start(model->choose(choiceOf({"c"}, "b", "c")));
    request.succeed(1, rangeResult("s1-key", "a"));
    EXPECT_FALSE(model->active().has_value());
    EXPECT_TRUE(model->loading());
}

// The key in the answer has to match the model's own. On a mismatch the selection falls back to
// empty, because no range was active, and the refused choice is kept for a retry.
TEST_F(CommitRangeModelTest, ForeignScopeKeyIsRefused)
{
    goLive();
    start(model->choose(choiceOf({"c"}, "b", "c")));
    request.succeed(1, rangeResult("s1-someone-else"));
    EXPECT_FALSE(model->active().has_value());
    EXPECT_EQ(model->error(), "The range response belongs to another review.");
    EXPECT_FALSE(model->selection().has_value());
    EXPECT_EQ(model->retryChoice()->to, "c");
}

TEST_F(CommitRangeModelTest, FailureRestoresTheShownRangesChoice)
{
    goLive();
    const auto shown = choiceOf({"b"}, "a", "b");
    start(model->choose(shown));
    request.succeed(1, rangeResult("s1-key", "a"));
    // During this load the selection is already the new choice while active() is still the old
    // one, which gives the failure below something to go back to.
    start(model->choose(choiceOf({"c", "d"}, "b", "d")));
    EXPECT_EQ(model->selection()->to, "d");
    request.fail(2, std::make_exception_ptr(EngineFailure("Engine connection closed.")));
    EXPECT_EQ(model->selection(), shown);
    EXPECT_EQ(model->active()->choice, shown);
    EXPECT_EQ(model->error(), "Engine connection closed.");
    EXPECT_FALSE(model->loading());
}

// The answer lacks "diff". That has to end as an error on the model, just like a failed request.
TEST_F(CommitRangeModelTest, UndecodableRangeIsAFailure)
{
    goLive();
    start(model->choose(choiceOf({"c"}, "b", "c")));
    request.succeed(1, nlohmann::json{{"oldRev", "b"}});
    EXPECT_FALSE(model->active().has_value());
    EXPECT_TRUE(model->error().has_value());
}

TEST_F(CommitRangeModelTest, AllChangesDuringALoadDropsTheLateResult)
{
    goLive();
    start(model->choose(choiceOf({"c"}, "b", "c")));
    // Gives up the choice while request 1 is in flight. Its later answer is then stale, even
    // though the scope key matches.
    model->showAllChanges();
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(changedCalls, 0) << "no range was active";
    request.succeed(1, rangeResult("s1-key"));
    EXPECT_FALSE(model->active().has_value());
    EXPECT_EQ(changedCalls, 0);
}

// The veto works in both directions: a choice sends nothing, so the count stays at the catalog's
// 1, and a return to all changes leaves the active range in place.
TEST_F(CommitRangeModelTest, RefusedChangesDoNothing)
{
    goLive();
    allowChange = false;
    start(model->choose(choiceOf({"c"}, "b", "c")));
    EXPECT_EQ(request.count(), 1u);
    allowChange = true;
    start(model->choose(choiceOf({"c"}, "b", "c")));
    request.succeed(1, rangeResult("s1-key"));
    allowChange = false;
    model->showAllChanges();
    EXPECT_TRUE(model->active().has_value());
}

TEST_F(CommitRangeModelTest, ChoosingNothingReturnsToAllChanges)
{
    goLive();
    start(model->choose(choiceOf({"c"}, "b", "c")));
    request.succeed(1, rangeResult("s1-key"));
    start(model->choose(std::nullopt));
    EXPECT_FALSE(model->active().has_value());
    // One call for the range that landed and one for leaving it.
    EXPECT_EQ(changedCalls, 2);
}

// Unlike a failed load, one made stale by invalidate() leaves no error behind.
TEST_F(CommitRangeModelTest, InvalidateMakesLoadsStale)
{
    goLive();
    start(model->choose(choiceOf({"c"}, "b", "c")));
    model->invalidate();
    EXPECT_FALSE(model->live());
    EXPECT_FALSE(model->loading());
    request.succeed(1, rangeResult("s1-key"));
    EXPECT_FALSE(model->active().has_value());
    EXPECT_FALSE(model->error().has_value());
}

TEST_F(CommitRangeModelTest, BaseMergesAreListedOnRequest)
{
    model->reviewChanged(scope(), true);
    ScriptedRequest::settle();
    auto catalog = catalogJson();
    catalog["commits"].push_back(commit("m", "d", true).toJson());
    request.succeed(0, catalog);
    EXPECT_EQ(model->visibleCommits().size(), 4u);
    // The merge "m" has been in the catalog since the load and was only filtered from view, so 4
    // commits become 5 without a request.
    model->setIncludeBaseMerges(true);
    EXPECT_EQ(model->visibleCommits().size(), 5u);
    start(model->baseMergesChanged());
    EXPECT_EQ(request.count(), 1u) << "nothing selected, nothing to reload";
}

TEST_F(CommitRangeModelTest, Labels)
{
    EXPECT_EQ(model->label(), "All changes");
    goLive();
    start(model->choose(choiceOf({"c"}, "b", "c")));
    EXPECT_EQ(model->label(), "c subject c");
    // The load for "c" is still unanswered, so this choice replaces it; the label and the checked
    // commits follow the newer selection.
    start(model->choose(CommitRangeChoice{"a", "d", CommitRangeChoice::Kind::sinceReview, {}}));
    EXPECT_EQ(model->label(), "Since your last review");
    EXPECT_TRUE(model->checked().empty());
}

// The catalog request stays unanswered. The label counts chosen shas that the catalog knows, so
// one chosen sha still reads as 0 commits.
TEST_F(CommitRangeModelTest, LabelWithoutCatalogCountsNothing)
{
    model->reviewChanged(scope(), true);
    ScriptedRequest::settle();
    start(model->choose(choiceOf({"c"}, "b", "c")));
    EXPECT_EQ(model->label(), "0 commits");
}

} // namespace
