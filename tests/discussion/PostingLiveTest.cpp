// Submitting a review and replying to a thread from a live review window's
// models, through the real engine on the offline fixture repository whose
// hosting backend journals what was posted: success, a refused request that
// may be sent again, an uncertain failure that may not, and an engine that
// hangs, is killed or is reconnected in the middle of a post.

#include "discussion/ReviewSubmissionSheet.h"
#include "review/ReviewModel.h"

#include "core/MainLoop.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "support/RealEngineReview.h"
#include "support/RowNames.h"
#include "window/ReviewWindowTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <fstream>
#include <ostream>

namespace quillet::test {
namespace {

using nlohmann::json;
using Decision = ReviewSubmissionModel::Decision;

// Fixture for posts through a real engine. SetUp starts the engine and opens the fixture pull
// request, createDraft() writes straight to the engine, and the tests then post through the models
// and read journal() to learn what the hosting fixture received.
class PostingLive : public RealEngineReviewTest<> {
protected:
    void SetUp() override
    {
        // Skipping here also skips the test body, but GoogleTest still calls TearDown().
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "quillet-host is not built";
        }
        startGtk();
        startEngine();
        // The observer is registered before the pull request is opened, so the counter may have
        // moved by the time a test body starts.
        observer = client->addObserver(
            [this](const TypedEngineEvent& event) {
                if (std::holds_alternative<DraftsChangedPayload>(event.payload)) {
                    ++draftsChanged;
                }
            },
            [](const std::string&) {});
        openPullRequest();
        // The key exists only once the pull request is open. Requests sent directly to the engine
        // need it to name the review scope.
        key = model->snapshot().scope.key;
    }

    void TearDown() override
    {
        // After a skipped SetUp() no engine was started, so there may be no client. Otherwise the
        // observer must go before the fixture does, since its callback holds `this`.
        if (client) {
            client->removeObserver(observer);
        }
        RealEngineReviewTest::TearDown();
    }

    // Sends the draft past the models, then waits until the open review shows it, so a following
    // openSheet() works from a model that knows the draft. A failed assertion here ends only this
    // helper, not the calling test.
    void createDraft(const std::string& path, int line, const std::string& body)
    {
        // Counted before the request, as the model may take in the new draft before the answer is
        // back.
        const std::size_t before = model->details()->drafts().size();
        blockOn(sendEngineRequest<JSONValue>(
            client, EngineRequestPath::reviewData, EngineMethod::createDraft,
            json{{"scopeKey", key}, {"path", path}, {"line", line}, {"side", "RIGHT"}, {"body", body}}));
        ASSERT_TRUE(waitFor([&] { return model->details()->drafts().size() == before + 1; }));
    }

    // Replaces every injected rule of the hosting fixture.
    void inject(const json& rules)
    {
        // The whole hosting value is read and written back with only `inject` changed, which keeps
        // the rest of the fixture. An empty object therefore clears the rules.
        json value = fixture().hosting();
        value["inject"] = rules;
        fixture().setHosting(value);
    }
    // What the hosting service has been sent.
    json journal() const
    {
        std::ifstream in(fixture().hostingFile + ".state.json");
        // Without a state file nothing has been posted. The empty arrays let tests ask for the
        // size of `reviews` or `replies` without a special case.
        if (!in) {
            return json{{"reviews", json::array()}, {"replies", json::array()}};
        }
        return json::parse(in);
    }

    ReviewSubmissionModel& submission() { return *model->submission(); }
    void openSheet()
    {
        blockOn(model->reviewButtonTapped());
        ASSERT_TRUE(submission().preview().has_value()) << model->error().value_or("");
    }

    std::string observer;
    std::string key;
    // Never reset during a test, so a test compares it with a value it took earlier.
    int draftsChanged = 0;
};

TEST_F(PostingLive, CommentWithTwoDraftsAndASummaryBecomesOneReview)
{
    createDraft("src/app.txt", 3, "Why three?");
    createDraft("src/app.txt", 5, "And five?");
    openSheet();
    ASSERT_EQ(submission().preview()->drafts.size(), 2u);
    submission().setSummary("Two things.\n");
    // Creating the two drafts may already have raised the counter, so only a rise after this point
    // counts as news of the submission.
    const int changedBefore = draftsChanged;
    blockOn(submission().submitButtonTapped());

    ASSERT_TRUE(submission().resultURL().has_value()) << submission().error().value_or("");
    // rfind() with position 0 tests for a prefix: the link must point into pull request 7,
    // whatever follows the `#`.
    EXPECT_EQ(submission().resultURL()->rfind("https://github.com/acme/widgets/pull/7#", 0), 0u);
    EXPECT_FALSE(submission().canSubmit());
    EXPECT_TRUE(waitFor([&] { return draftsChanged > changedBefore; })) << "no drafts://changed for the browser";
    // The drafts leave the model through the engine's change event, which may arrive after the
    // submission has finished, hence the wait.
    EXPECT_TRUE(waitFor([&] { return model->details()->drafts().empty(); }));
    const json reviews = journal()["reviews"];
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0]["review"]["state"], "COMMENTED");
    EXPECT_EQ(reviews[0]["review"]["body"], "Two things.\n");
    EXPECT_EQ(reviews[0]["threads"].size(), 2u);
}

TEST_F(PostingLive, ApprovalWithoutDrafts)
{
    openSheet();
    submission().setDecision(Decision::approve);
    blockOn(submission().submitButtonTapped());
    ASSERT_TRUE(submission().resultURL().has_value()) << submission().error().value_or("");
    const json reviews = journal()["reviews"];
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0]["review"]["state"], "APPROVED");
    // An approval needs neither drafts nor a summary. The missing summary is posted as an empty
    // string, not as null.
    EXPECT_EQ(reviews[0]["review"]["body"], "");
    EXPECT_TRUE(reviews[0]["threads"].empty());
}

TEST_F(PostingLive, RefusedReviewKeepsEverythingAndMayBeSentAgain)
{
    createDraft("src/app.txt", 3, "Why three?");
    openSheet();
    // The kind `validation` is what marks the failure as a refusal. The same rule without a kind
    // leaves the review uncertain, as the server error test shows.
    inject({{"submitReview", {{"message", "GitHub refused the review."}, {"kind", "validation"}}}});
    blockOn(submission().submitButtonTapped());
    EXPECT_EQ(submission().error(), "GitHub refused the review.");
    EXPECT_FALSE(submission().uncertain());
    EXPECT_TRUE(submission().canSubmit());
    EXPECT_EQ(model->details()->drafts().size(), 1u);
    EXPECT_TRUE(journal()["reviews"].empty());

    // With the rule gone, the same model is submitted again without being reopened, which shows
    // that the refusal cost it nothing.
    inject(json::object());
    blockOn(submission().submitButtonTapped());
    EXPECT_TRUE(submission().resultURL().has_value()) << submission().error().value_or("");
    EXPECT_EQ(journal()["reviews"].size(), 1u);
}

TEST_F(PostingLive, ServerErrorIsUncertainKeepsTheDraftsAndIsNotSentTwice)
{
    createDraft("src/app.txt", 3, "Why three?");
    openSheet();
    inject({{"submitReview", {{"message", "GitHub answered 502 Bad Gateway."}}}});
    blockOn(submission().submitButtonTapped());
    EXPECT_TRUE(submission().uncertain());
    EXPECT_EQ(submission().error(), "GitHub answered 502 Bad Gateway.");
    // The rule is cleared first so that a second post would succeed and appear in the journal.
    // Were it still in place, an empty journal would prove nothing.
    inject(json::object());
    blockOn(submission().submitButtonTapped());
    // The first repeat went through the model. This one goes through a sheet built on the already
    // uncertain model, so both ways in are covered.
    ReviewSubmissionSheet sheet(model->submission(), *submission().preview());
    sheet.submitButtonTapped();
    EXPECT_FALSE(submission().submitting()) << "an uncertain review was sent again";
    EXPECT_FALSE(sheet.submitButton().get_visible());
    EXPECT_TRUE(sheet.uncertainNotice().get_visible());
    EXPECT_EQ(model->details()->drafts().size(), 1u);
    // The engine is asked as well as the model, because the model's list alone could be out of
    // date.
    const json drafts = blockOn(sendEngineRequest<JSONValue>(client, EngineRequestPath::reviewData,
                                                             EngineMethod::listDrafts, json{{"scopeKey", key}}))
                            .json();
    EXPECT_EQ(drafts.size(), 1u);
    EXPECT_TRUE(journal()["reviews"].empty());
}

TEST_F(PostingLive, ReplyUpdatesTheThreadInTheInspectorAndOnThePage)
{
    model->replyButtonTapped("T_current");
    ThreadReplyModel& reply = model->details()->reply();
    ASSERT_TRUE(reply.preview().has_value());
    EXPECT_EQ(reply.preview()->url, "https://github.com/acme/widgets/pull/7/files");
    reply.setBody("Fixed in the next push.");
    blockOn(reply.postButtonTapped());
    ASSERT_TRUE(reply.posted()) << reply.error().value_or("");
    // The threads are kept in a local variable because the iterator found below points into it.
    auto threads = model->details()->threads();
    auto thread
        = std::find_if(threads.begin(), threads.end(), [](const ReviewThread& t) { return t.id == "T_current"; });
    ASSERT_NE(thread, threads.end());
    ASSERT_EQ(thread->comments.size(), 3u);
    EXPECT_EQ(thread->comments.back().body, "Fixed in the next push.");
    EXPECT_EQ(model->details()->selectedThreadID(), "T_current");
    // The page's cards are a second view of the same thread, so one reply must raise both counts
    // to 3.
    const auto cards = model->displayedComments();
    auto card
        = std::find_if(cards.begin(), cards.end(), [](const ReviewCommentCard& c) { return c.id == "T_current"; });
    ASSERT_NE(card, cards.end());
    EXPECT_EQ(card->commentCount, 3);
    EXPECT_EQ(journal()["replies"].size(), 1u);
}

// How a post that hangs in the engine ends: the engine is killed, or the
// browser's "Reconnect to Engine" stops it (with the observers told).
enum class Ending { sigkill, reconnect };

struct EndingRow {
    const char* name;
    Ending ending;
};

using quillet::test::PrintTo;

// Adds the way the post ends as a parameter, so both endings must meet the same expectations.
class HungSubmission : public PostingLive, public ::testing::WithParamInterface<EndingRow> {};

TEST_P(HungSubmission, EndsUncertainWithEveryDraftKept)
{
    createDraft("src/app.txt", 3, "Why three?");
    createDraft("src/app.txt", 5, "And five?");
    openSheet();
    ReviewSubmissionSheet sheet(model->submission(), *submission().preview());
    // 600000 ms is ten minutes, so the post is still unanswered when the test ends it.
    inject({{"submitReview", {{"delayMs", 600000}}}});
    sheet.submitButtonTapped();
    // The engine may be ended only once the request is pending. Any earlier, the test would not
    // cover a post cut off halfway.
    ASSERT_TRUE(waitFor([&] { return client->pendingCount() > 0; }));
    // Still running: nothing but waiting is possible.
    EXPECT_TRUE(sheet.progress().get_visible());
    EXPECT_FALSE(sheet.cancelButton().get_sensitive());
    EXPECT_FALSE(sheet.form().get_sensitive());

    if (GetParam().ending == Ending::sigkill) {
        // Checked first because the next line dereferences the optional process id.
        ASSERT_TRUE(client->processId().has_value());
        ::kill(*client->processId(), SIGKILL);
    } else {
        client->stop(true);
    }
    // Both endings reach the model as a failed request, which may take some turns of the main
    // loop.
    ASSERT_TRUE(waitFor([&] { return !submission().submitting(); }));
    EXPECT_TRUE(submission().uncertain());
    EXPECT_TRUE(sheet.uncertainNotice().get_visible());
    EXPECT_TRUE(sheet.errorLabel().get_visible());
    EXPECT_FALSE(sheet.submitButton().get_visible());
    EXPECT_EQ(sheet.cancelButton().get_label(), "Close");

    // The next request starts the engine again: nothing was lost. (The
    // hang stays injected: the stopped engine may read the post only now,
    // and must not post it then.)
    const json drafts = blockOn(sendEngineRequest<JSONValue>(client, EngineRequestPath::reviewData,
                                                             EngineMethod::listDrafts, json{{"scopeKey", key}}))
                            .json();
    EXPECT_EQ(drafts.size(), 2u);
    EXPECT_TRUE(journal()["reviews"].empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, HungSubmission,
                         ::testing::Values(EndingRow{"engine_killed", Ending::sigkill},
                                           EndingRow{"engine_reconnected", Ending::reconnect}),
                         rowName);

} // namespace
} // namespace quillet::test
