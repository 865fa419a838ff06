// The diff page's comment cards through the scripted fake engine: a change
// of the drafts sends the page only the cards that changed, and whenever the
// coordinator cannot be sure which cards the page holds (the page loaded
// again, a push of the cards it failed to take) the whole list goes instead.

#include "window/ReviewPageCoordinator.h"

#include "review/FakeEngineScenario.h"
#include "PageCoordinatorHarness.h"
#include "core/MainLoop.h"
#include "core/ReviewDraft.h"
#include "review/ReviewPreferences.h"
#include "support/RowNames.h"
#include "window/PagePush.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>

using nlohmann::json;
using namespace quillet;
using namespace quillet::test;

namespace {

// The review of the fake engine's "engine-load.json".
constexpr const char* kCardsScope = "s1-fixture";
constexpr int kLongThreads = 20;
constexpr std::size_t kLongCommentBytes = 64 * 1024;

json longThread(int index)
{
    const std::string id = "t" + std::to_string(index);
    return {{"id", id},
            {"path", "README.md"},
            {"line", 1},
            {"side", "RIGHT"},
            {"isResolved", false},
            {"isOutdated", false},
            {"comments",
             json::array({{{"id", id + "-c1"},
                           {"author", "octo"},
                           {"body", std::string(kLongCommentBytes, static_cast<char>('a' + index % 26))},
                           {"createdAt", "2026-01-01T03:30:00Z"}}})}};
}

json cardDraft(const std::string& id, const std::string& body)
{
    return ReviewDraft{id,
                       kCardsScope,
                       "README.md",
                       1,
                       std::nullopt,
                       LineSelection::Side::right,
                       body,
                       "reviewer",
                       "local_draft",
                       std::nullopt,
                       "2026-01-01T00:00:00Z"}
        .toJson();
}

// The whole list as a full push sends it.
json wholeCardList(ReviewModel& model)
{
    json cards = json::array();
    for (const auto& card : model.displayedComments()) {
        cards.push_back(card.toJson());
    }
    return cards;
}

std::vector<json> messagesOfType(const std::vector<json>& messages, const std::string& type)
{
    std::vector<json> found;
    for (const auto& message : messages) {
        if (message.value("type", "") == type) {
            found.push_back(message);
        }
    }
    return found;
}

// A live review of twenty threads of a 64 KiB comment each and one draft,
// shown on the real page.
class CommentChangesReview {
public:
    // The engine answers the review's first load of the drafts with one
    // draft, "d1", and every later one with `laterDrafts`.
    CommentChangesReview(PageView where, json laterDrafts) : engine("engine-load.json")
    {
        json threads = json::array();
        for (int i = 0; i < kLongThreads; ++i) {
            threads.push_back(longThread(i));
        }
        engine.method("get_threads") = {{"result", threads}};
        engine.method("list_drafts") = json::array(
            {{{"result", json::array({cardDraft("d1", "First.")})}}, {{"result", std::move(laterDrafts)}}});
        ReviewSnapshot placeholder;
        placeholder.scope.key = "placeholder";
        model = ReviewModel::create(placeholder, engine.client(), ReviewPreferences::makeNonPersisting());
        model->setWindowKey(ReviewWindowKey{"repo-1", 7});
        blockOn(model->loadReviewWindow(ReviewWindowKey{"repo-1", 7}));
        page = std::make_unique<PageCoordinatorHarness>(model, where);
    }

    bool ready()
    {
        return model->live() && page->waitForPage(5) && runUntil([&] {
                   return model->details()->threads().size() == kLongThreads && model->details()->drafts().size() == 1;
               });
    }

    // The drafts are loaded again.
    void reloadDrafts() { blockOn(model->details()->refresh(ReviewDataModel::Resource::drafts)); }

    FakeEngineScenario engine;
    std::shared_ptr<ReviewModel> model;
    std::unique_ptr<PageCoordinatorHarness> page;
};

#ifndef REQUIRE_PAGE
#define REQUIRE_PAGE()                                                                                                 \
    if (!realPageIsBuilt()) {                                                                                          \
        GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;                                  \
    }
#endif

TEST(ReviewPageCommentChanges, ADraftChangeSendsOnlyTheChangedCards)
{
    REQUIRE_PAGE();
    CommentChangesReview review(PageView::shared,
                                json::array({cardDraft("d1", "First, edited."), cardDraft("d2", "Second.")}));
    ASSERT_TRUE(review.ready());
    auto& page = *review.page;
    page.settle();
    page.forgetReceived();

    review.reloadDrafts();
    page.settle();
    const auto received = messagesOfType(page.received(), "reviewCommentChanges");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(messagesOfType(page.received(), "reviewComments").empty());
    const json& changes = received.front();
    const json whole = wholeCardList(*review.model);
    ASSERT_EQ(whole.size(), kLongThreads + 2u);
    json keys = json::array();
    for (const auto& card : whole) {
        keys.push_back(card.at("kind").get<std::string>() + ":" + card.at("id").get<std::string>());
    }
    EXPECT_EQ(changes.at("keys"), keys);
    EXPECT_TRUE(changes.at("comments") == json::array({whole[kLongThreads], whole[kLongThreads + 1]}))
        << changes.at("comments").size() << " cards sent";

    const std::size_t sent = changes.dump().size();
    const std::size_t full = PagePush::reviewComments(kCardsScope, whole).dump().size();
    std::printf("a drafts change beside %d comments of %zu KiB: %zu bytes sent, %zu for the whole list\n", kLongThreads,
                kLongCommentBytes / 1024, sent, full);
    EXPECT_LT(sent * 100, full);
}

struct CardFallbackRow {
    const char* name;
    PageView where;
    // What happens to the page just before the drafts change.
    std::function<void(CommentChangesReview& review)> before;
    // The message that brings the page the whole list.
    const char* wholeIn;
};

using quillet::test::PrintTo;

class WholeListAfter : public testing::TestWithParam<CardFallbackRow> {};

// The page ends with the cards a full push gives, the whole list having
// come in the row's message.
TEST_P(WholeListAfter, TheDraftsChange)
{
    REQUIRE_PAGE();
    const auto& row = GetParam();
    CommentChangesReview review(row.where, json::array({cardDraft("d2", "Second.")}));
    ASSERT_TRUE(review.ready());
    auto& page = *review.page;
    page.settle();
    page.forgetReceived();
    row.before(review);

    review.reloadDrafts();
    const json whole = wholeCardList(*review.model);
    ASSERT_EQ(whole.size(), kLongThreads + 1u);
    EXPECT_TRUE(runUntil([&] {
        if (!review.model->rendererReady()) {
            return false;
        }
        const auto received = page.received();
        return !messagesOfType(received, row.wholeIn).empty() && PageCoordinatorHarness::cardsAfter(received) == whole;
    })) << json(page.receivedTypes()).dump();
    page.settle();
    // Compared by size first: a failure prints no megabyte of cards.
    const json held = PageCoordinatorHarness::cardsAfter(page.received());
    ASSERT_EQ(held.size(), whole.size());
    EXPECT_TRUE(held == whole);
}

// The page refuses the next message it is sent.
void refuseNextPush(CommentChangesReview& review)
{
    ASSERT_TRUE(callInPage(review.page->webView(), R"JS(
      const receive = window.nativeReview.receive;
      let refusals = 1;
      window.nativeReview.receive = function (message) {
        if (refusals > 0) { refusals -= 1; throw new Error('refused ' + message.type); }
        return receive.apply(this, arguments);
      };
      return true;
    )JS")
                    .value.has_value());
}

const CardFallbackRow kCardFallbackRows[] = {
    {"ARefusedChange", PageView::shared, refuseNextPush, "reviewComments"},
    {"APageLoadingAgain", PageView::own,
     [](CommentChangesReview& review) {
         webkit_web_view_terminate_web_process(review.page->webView());
         ASSERT_TRUE(runUntil([&] { return !review.model->rendererReady(); }));
     },
     "snapshot"},
};

INSTANTIATE_TEST_SUITE_P(Comments, WholeListAfter, testing::ValuesIn(kCardFallbackRows), test::rowName);

} // namespace
