// The commit-range banner over a review and its commit-range model: when it
// is empty, the since-your-review offer, a loading or failed range, the shown
// range's title and line-action sentence, and the base-merge warning.

#include "review/CommitRangeBanner.h"

#include "CommitWidgetTestSupport.h"
#include "support/RowNames.h"

#include <gtkmm/spinner.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// Checks what a commit-range banner shows as its review's range model moves between no range,
// loading, failed and loaded. A scripted fake engine answers the live model's requests, the model
// changes state, and the tests read the result back from the banner's visible labels, in tree
// order. A test that needs its own "get_range_diff" answer must script it before calling
// liveReview, which otherwise fills in a successful one. Waiting runs the main loop, because the
// engine's answers arrive asynchronously.
const char* const kNewSideText = "Line actions are available on new-side lines belonging to the full PR diff.";
const char* const kHistoricalText
    = "Historical range: line actions are unavailable. Use All changes to comment or ask about code.";
const char* const kWarning = "Git could not remove base merges; this range includes their changes.";

// Builds a run of commits given oldest first. The last one becomes the end of the range, so the
// list must not be empty. For example, {"c3", "head"} from "merge-full-sha" ends at "head" and
// carries the shas "c3-full-sha" and "head".
CommitRangeChoice commitsChoice(std::vector<std::string> shortShas, const std::string& from)
{
    std::vector<std::string> shas;
    for (const auto& sha : shortShas) {
        shas.push_back(fullSha(sha));
    }
    return CommitRangeChoice{from, shas.back(), CommitRangeChoice::Kind::commits, shas};
}

// An engine answer with an "error" object where rangeDiff has its "result", so the request it
// answers fails.
nlohmann::json failure(const std::string& message)
{
    return {{"error", {{"code", -32000}, {"message", message}}}};
}

class CommitRangeBannerTest : public CommitWidgetTest {
protected:
    // Margins count as well as visibility: a hidden banner that kept its top margin of 10 would
    // not pass as empty.
    static bool empty(CommitRangeBanner& banner)
    {
        return !banner.hasContent() && !banner.get_visible() && banner.get_margin_top() == 0
            && banner.get_margin_start() == 0 && shownTexts(banner).empty();
    }

    // Returns once loading has ended, whether the range arrived or failed, so callers check
    // active() or error() themselves.
    static void choose(const std::shared_ptr<CommitRangeModel>& ranges, std::optional<CommitRangeChoice> choice)
    {
        spawn(ranges->choose(std::move(choice)));
        // This relies on loading() being true as soon as spawn returns; otherwise the wait would
        // end before the request did. A timeout is recorded as a failure inside waitFor, but the
        // calling test still runs on.
        waitFor([&] { return !ranges->loading(); });
    }
};

TEST_F(CommitRangeBannerTest, OfflineReviewLeavesTheBannerEmpty)
{
    auto review = offlineReview();
    CommitRangeBanner banner(review, review->ranges());
    EXPECT_TRUE(empty(banner));
}

using quillet::test::PrintTo;

// An empty lastReview leaves that key out of the catalog altogether.
struct NoOfferCase {
    const char* name;
    std::optional<nlohmann::json> lastReview;
};

// Adds WithParamInterface rather than TestWithParam, because the base fixture already derives from
// testing::Test and a second copy of it would be ambiguous.
class BannerWithoutOffer : public CommitRangeBannerTest, public testing::WithParamInterface<NoOfferCase> {};

TEST_P(BannerWithoutOffer, StaysEmpty)
{
    auto review = liveReview(catalogJson(GetParam().lastReview));
    CommitRangeBanner banner(review, review->ranges());
    EXPECT_TRUE(empty(banner));
}

// The third case has 3 new commits but an unavailable reviewed commit, so a positive count alone
// must not bring up the offer. The last one gives no count at all, with the review made at the
// head itself.
INSTANTIATE_TEST_SUITE_P(Catalogs, BannerWithoutOffer,
                         testing::Values(NoOfferCase{"no_previous_review", std::nullopt},
                                         NoOfferCase{"no_new_commits", previousReview(0)},
                                         NoOfferCase{"reviewed_commit_gone", previousReview(3, false)},
                                         NoOfferCase{"reviewed_at_head", previousReview(std::nullopt, true, "head")}),
                         test::rowName);

TEST_F(CommitRangeBannerTest, OfferShowsTheChangesSinceTheReview)
{
    // The count in the offer follows the catalog's newCommits value, here 2, and not the length of
    // the commit list: the same five commits with a value of 1 read "1 new commit".
    auto review = liveReview(catalogJson(previousReview(2)));
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);

    EXPECT_TRUE(banner.get_visible());
    EXPECT_EQ(banner.get_margin_top(), 10);
    EXPECT_EQ(
        shownTexts(banner),
        (std::vector<std::string>{"2 new commits since your review", "Show changes since your review", "Dismiss"}));

    click(*shownButton(banner, "Show changes since your review"));
    waitFor([&] { return ranges->active().has_value() && !ranges->loading(); });
    EXPECT_EQ(ranges->active()->choice.kind, CommitRangeChoice::Kind::sinceReview);
    // The range ends at the head, so new-side lines take comments.
    EXPECT_EQ(shownTexts(banner), (std::vector<std::string>{"Since your last review", kNewSideText, "All changes"}));

    click(*shownButton(banner, "All changes"));
    // Checked without a wait: going back to all changes needs no answer from the engine, and the
    // offer returns at once.
    EXPECT_FALSE(ranges->active().has_value());
    EXPECT_TRUE(showsText(banner, "Show changes since your review"));
}

TEST_F(CommitRangeBannerTest, DismissHidesTheOfferUntilAnotherScope)
{
    auto review = liveReview(catalogJson(previousReview(1)));
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);
    EXPECT_TRUE(showsText(banner, "1 new commit since your review"));

    click(*shownButton(banner, "Dismiss"));
    EXPECT_TRUE(ranges->bannerDismissed());
    EXPECT_TRUE(empty(banner));

    // A reload of the same pull request keeps it dismissed.
    ranges->reviewChanged(ranges->scope(), true);
    waitFor([&] { return ranges->catalog().has_value() && !ranges->loadingCatalog(); });
    EXPECT_TRUE(empty(banner));

    // Only the key differs from the current scope, which is enough to count as another scope and
    // end the dismissal.
    ReviewScope other = ranges->scope();
    other.key = "s2-other";
    ranges->reviewChanged(other, true);
    waitFor([&] { return ranges->catalog().has_value() && !ranges->loadingCatalog(); });
    EXPECT_FALSE(ranges->bannerDismissed());
    EXPECT_TRUE(showsText(banner, "1 new commit since your review"));
}

TEST_F(CommitRangeBannerTest, LoadingRangeShowsProgress)
{
    // The request stays unanswered, which holds the model in its loading state while the banner is
    // examined.
    engine.method("get_range_diff") = {{"noAnswer", true}};
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);
    ASSERT_TRUE(empty(banner));

    // Spawned directly, because the fixture's choose would wait for a load that never ends.
    spawn(ranges->choose(commitsChoice({"c1"}, "root-full-sha")));
    EXPECT_TRUE(ranges->loading());
    EXPECT_TRUE(banner.get_visible());
    EXPECT_EQ(banner.get_margin_top(), 10);
    EXPECT_EQ(shownTexts(banner), (std::vector<std::string>{"Loading commit range…"}));
    // Starts false so that a banner without a spinner fails. The spinner must also be visible all
    // the way up to the banner, not merely spinning.
    bool spinning = false;
    for (Gtk::Widget* w : descendants(banner)) {
        if (auto* spinner = dynamic_cast<Gtk::Spinner*>(w)) {
            spinning = shown(*spinner, banner) && spinner->get_spinning();
        }
    }
    EXPECT_TRUE(spinning);
}

TEST_F(CommitRangeBannerTest, FailedFirstLoadOffersRetryAndTheWayBack)
{
    // The array is used up one answer per request: the first load fails and a second would
    // succeed.
    engine.method("get_range_diff") = nlohmann::json::array({failure("Range is unavailable."), rangeDiff(true)});
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);

    choose(ranges, commitsChoice({"c1"}, "root-full-sha"));
    ASSERT_TRUE(ranges->error().has_value());
    // The model's own text is read back because the engine's message need only be part of it,
    // while the label must match it exactly.
    const std::string message = *ranges->error();
    EXPECT_NE(message.find("Range is unavailable."), std::string::npos);
    EXPECT_EQ(shownTexts(banner), (std::vector<std::string>{message, "Retry range", "All changes"}));
    Gtk::Label* error = labelWithText(banner, message);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->has_css_class("error"));
    EXPECT_TRUE(error->get_selectable());

    // The way back clears the error and empties the banner.
    click(*shownButton(banner, "All changes"));
    EXPECT_FALSE(ranges->error().has_value());
    // Empty only because this catalog has no previous review; with one, the offer would be back.
    EXPECT_TRUE(empty(banner));
}

TEST_F(CommitRangeBannerTest, RetryLoadsTheFailedChoiceAgain)
{
    engine.method("get_range_diff") = nlohmann::json::array({failure("Range is unavailable."), rangeDiff(true)});
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);
    // Ends at c3, one commit before the head, which is why the retried range shows the historical
    // sentence.
    choose(ranges, commitsChoice({"c1", "merge", "c3"}, "root-full-sha"));
    ASSERT_TRUE(ranges->error().has_value());

    click(*shownButton(banner, "Retry range"));
    waitFor([&] { return ranges->active().has_value() && !ranges->loading(); });
    const auto sent = engine.paramsOf("get_range_diff");
    ASSERT_EQ(sent.size(), 2u);
    // Equal parameters show that the retry repeats the failed request rather than building a
    // different one.
    EXPECT_EQ(sent[0], sent[1]);
    // A range before the head: no line actions there.
    EXPECT_EQ(shownTexts(banner), (std::vector<std::string>{"Selected commit range", kHistoricalText, "All changes"}));
}

TEST_F(CommitRangeBannerTest, OfferTakesThePlaceOfTheWayBackAfterAFailure)
{
    engine.method("get_range_diff") = failure("Range is unavailable.");
    auto review = liveReview(catalogJson(previousReview(2)));
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);

    choose(ranges, commitsChoice({"c1"}, "root-full-sha"));
    const std::string message = ranges->error().value_or("");
    // No range is active and the catalog has a previous review, so the offer follows the error and
    // there is no "All changes" button.
    EXPECT_EQ(shownTexts(banner),
              (std::vector<std::string>{message, "Retry range", "2 new commits since your review",
                                        "Show changes since your review", "Dismiss"}));
}

TEST_F(CommitRangeBannerTest, FailureWhileARangeIsShownKeepsIt)
{
    // The opposite order to the retry tests: the first range loads and the second one fails.
    engine.method("get_range_diff") = nlohmann::json::array({rangeDiff(true), failure("Range is unavailable.")});
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);

    choose(ranges, commitsChoice({"c3", "head"}, "merge-full-sha"));
    ASSERT_TRUE(ranges->active().has_value());
    choose(ranges, commitsChoice({"c1"}, "root-full-sha"));
    const std::string message = ranges->error().value_or("");
    ASSERT_FALSE(message.empty());
    // The error comes first, then the range that is still active. The new-side sentence belongs to
    // c3 to head; the failed choice of c1 alone would end before the head.
    EXPECT_EQ(shownTexts(banner),
              (std::vector<std::string>{message, "Retry range", "Selected commit range", kNewSideText, "All changes"}));
}

// The first flag is the user's toggle, the second is the engine's answer. A warning is due only
// when both are false: removal was wanted but did not happen.
struct WarningCase {
    const char* name;
    bool includeBaseMerges;
    bool baseMergesRemoved;
    bool warned;
};

class BaseMergeWarning : public CommitRangeBannerTest, public testing::WithParamInterface<WarningCase> {};

TEST_P(BaseMergeWarning, FollowsTheRangesOwnSettings)
{
    engine.method("get_range_diff") = rangeDiff(GetParam().baseMergesRemoved);
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);
    // Must come before the choice, since the range keeps the setting it was loaded with.
    ranges->setIncludeBaseMerges(GetParam().includeBaseMerges);

    choose(ranges, commitsChoice({"c1", "merge", "c3"}, "root-full-sha"));
    // Without an active range there would be no warning either, so the cases that expect none
    // would pass for the wrong reason.
    ASSERT_TRUE(ranges->active().has_value());
    EXPECT_EQ(showsText(banner, kWarning), GetParam().warned);
    if (GetParam().warned) {
        EXPECT_TRUE(labelWithText(banner, kWarning)->has_css_class("warning"));
    }
    // Changing the toggle afterwards does not change what the shown range was.
    ranges->setIncludeBaseMerges(!GetParam().includeBaseMerges);
    // In "merges_asked_for" the toggle is now false and the merges were not removed. A banner that
    // read the current toggle would start to warn here; one that reads the range's own setting
    // stays quiet.
    EXPECT_EQ(showsText(banner, kWarning), GetParam().warned);
}

INSTANTIATE_TEST_SUITE_P(Ranges, BaseMergeWarning,
                         testing::Values(WarningCase{"merges_left_in", false, false, true},
                                         WarningCase{"merges_removed", false, true, false},
                                         WarningCase{"merges_asked_for", true, false, false},
                                         WarningCase{"merges_asked_for_and_removed", true, true, false}),
                         test::rowName);

TEST_F(CommitRangeBannerTest, LineActionSentenceFollowsTheCommentMode)
{
    auto review = liveReview(catalogJson(previousReview(2)));
    auto ranges = review->ranges();
    CommitRangeBanner banner(review, ranges);

    // A run of commits up to the head allows new-side line actions.
    choose(ranges, commitsChoice({"c3", "head"}, "merge-full-sha"));
    EXPECT_EQ(review->commentMode(), "new-side");
    EXPECT_TRUE(showsText(banner, "Selected commit range"));
    EXPECT_TRUE(showsText(banner, kNewSideText));

    // Hiding whitespace allows none, whatever the range.
    review->setHideWhitespace(true);
    // Waits for the range and display loads as well as the mode, so that the banner is read after
    // the change has settled.
    waitFor([&] { return review->commentMode() == "none" && !ranges->loading() && !review->displayLoading(); });
    // The range still ends at the head, yet the historical sentence appears: the comment mode
    // picks the sentence, not the position of the range.
    EXPECT_TRUE(showsText(banner, kHistoricalText));
}

} // namespace
