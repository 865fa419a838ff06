// Posting through the engine's real GitHub backend: the engine runs `gh` as
// a process, and the scripted gh first on its PATH checks the exact
// arguments and input of every call and answers with recorded GitHub
// responses (success, refusal, server error, another thread, a hang).

#include "HostClient.h"
#include "ScopeFixture.h"
#include "support/ScriptedGh.h"
#include "support/Validation.h"

#include "core/MainLoop.h"

#include <gtest/gtest.h>

#include <csignal>

namespace quillet::test {
namespace {

using nlohmann::json;

const json kReviewArgs = {"api", "--method", "POST", "repos/acme/widgets/pulls/7/reviews", "--input", "-"};
// Every GraphQL call has these same arguments, so rules for them must also look at the query text
// and the variables.
const json kGraphqlArgs = {"api", "graphql", "--input", "-"};
const json kRepoVariables = {{"owner", "acme"}, {"name", "widgets"}, {"number", 7}};

// Whether the engine refused rather than failed.
bool isValidation(const json& response)
{
    // Each step has a default: an error without data, or data without a kind, gives "" and
    // therefore counts as a failure, not a refusal.
    return response.contains("error")
        && response["error"].value("data", json::object()).value("kind", "") == "validation";
}

// Runs a seeded engine whose environment leads it to the scripted gh. A test adds rules for the
// calls it expects, sends requests to the engine, then inspects the answer, the remaining drafts
// and the log of gh calls.
class GhPosting : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScriptedGh::built()) {
            // Returns from SetUp at once and leaves seed null. GoogleTest then does not run the
            // test body, which would dereference it.
            GTEST_SKIP() << "the scripted gh is not built";
        }
        // The engine takes its environment when it starts, so the scripted gh has to exist first.
        seed = std::make_unique<SeededEngine>(gh.environment());
        key = seed->fixture.scopeKey;
    }

    HostClient& engine() { return *seed->engine; }

    json createDraft(const std::string& path, int line, std::optional<int> start, const std::string& side,
                     const std::string& body)
    {
        json params = {{"scopeKey", key}, {"path", path}, {"line", line}, {"side", side}, {"body", body}};
        // A single-line draft sends no startLine at all, not a null one.
        if (start) {
            params["startLine"] = *start;
        }
        return engine().result("create_draft", params);
    }

    json drafts() { return engine().result("list_drafts", {{"scopeKey", key}}); }

    // What GitHub's review endpoint must receive for these drafts.
    json reviewInput(const std::string& event, const std::string& body, const json& comments) const
    {
        // The review is pinned to the fixture's head commit, so a post for another commit would
        // not match the rule.
        return {{"commit_id", seed->fixture.headSha}, {"event", event}, {"body", body}, {"comments", comments}};
    }

    json submit(const std::string& event, const std::string& body, const json& expected)
    {
        // Returns the whole response, error included, because several tests examine a refusal or a
        // failure.
        return engine().call("submit_review",
                             {{"scopeKey", key}, {"event", event}, {"body", body}, {"expectedDrafts", expected}});
    }

    // The three calls of a reply: the thread list, the mutation, the reload.
    void scriptReply(const std::string& reloaded)
    {
        // The rules differ in the query text they look for and in the variables they require, so
        // each of the three calls finds its own answer. Only the last recording varies between
        // tests.
        gh.addRule({{"args", kGraphqlArgs},
                    {"queryContains", "reviewThreads(first: 100)"},
                    {"variables", kRepoVariables},
                    {"stdout", ScriptedGh::recorded("gh-threads.json")}});
        gh.addRule({{"args", kGraphqlArgs},
                    {"queryContains", "addPullRequestReviewThreadReply"},
                    {"variables", {{"thread", "PRRT_1"}, {"body", "Thanks, fixed.\n"}}},
                    {"stdout", ScriptedGh::recorded("gh-reply-added.json")}});
        gh.addRule({{"args", kGraphqlArgs},
                    {"queryContains", "node(id: $id)"},
                    {"variables", {{"id", "PRRT_1"}}},
                    {"stdout", ScriptedGh::recorded(reloaded)}});
    }

    json reply()
    {
        return engine().call("reply_to_thread",
                             {{"scopeKey", key}, {"threadId", "PRRT_1"}, {"body", "Thanks, fixed.\n"}});
    }

    void expectEveryCallAnswered()
    {
        for (const auto& call : gh.calls()) {
            // A negative rule index marks a call that no rule matched.
            EXPECT_GE(call["rule"].get<int>(), 0) << "unexpected gh call: " << call.dump();
        }
    }

    // Declared before seed, so it is destroyed after the engine that uses it.
    ScriptedGh gh;
    std::unique_ptr<SeededEngine> seed;
    std::string key;
};

TEST_F(GhPosting, CommentWithTwoDraftsPostsOneReviewAndClearsThem)
{
    const json one = createDraft("src/app.txt", 3, 1, "RIGHT", "Why three?");
    const json two = createDraft("added.txt", 2, std::nullopt, "RIGHT", "@/etc/passwd stays text");
    // Takes the events caused by creating the drafts, so that the one awaited below belongs to the
    // submission.
    engine().takeEvents();
    const json comments
        = {{{"path", "src/app.txt"},
            {"line", 3},
            {"side", "RIGHT"},
            {"body", "Why three?"},
            {"start_line", 1},
            {"start_side", "RIGHT"}},
           {{"path", "added.txt"}, {"line", 2}, {"side", "RIGHT"}, {"body", "@/etc/passwd stays text"}}};
    gh.addRule({{"args", kReviewArgs},
                {"input", reviewInput("COMMENT", "Two notes.", comments)},
                {"stdout", ScriptedGh::recorded("gh-review-created.json")}});

    // The drafts go along exactly as create_draft returned them, as the set the caller expects to
    // be posted.
    const json response = submit("COMMENT", "Two notes.", json{one, two});
    ASSERT_TRUE(response.contains("result")) << response.dump();
    EXPECT_EQ(response["result"], (json{{"url", "https://github.com/acme/widgets/pull/7#pullrequestreview-99"}}));
    const auto event = engine().waitEvent("drafts://changed");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["params"]["scopeKey"], key);
    // The drafts are gone once GitHub has accepted the review, and the single call shows that both
    // went out in one review.
    EXPECT_EQ(drafts(), json::array());
    EXPECT_EQ(gh.callsWith(kReviewArgs).size(), 1u);
    expectEveryCallAnswered();
}

TEST_F(GhPosting, ApprovalWithoutDraftsPostsAnEmptyBody)
{
    // With nothing to say, the body is still sent as "" and the comments as an empty list, not
    // left out.
    gh.addRule({{"args", kReviewArgs},
                {"input", reviewInput("APPROVE", "", json::array())},
                {"stdout", ScriptedGh::recorded("gh-review-created.json")}});
    const json response = submit("APPROVE", "", json::array());
    ASSERT_TRUE(response.contains("result")) << response.dump();
    EXPECT_EQ(gh.callsWith(kReviewArgs).size(), 1u);
    expectEveryCallAnswered();
}

TEST_F(GhPosting, RefusedReviewKeepsTheDraftsAndMayBeSentAgain)
{
    const json draft = createDraft("src/app.txt", 3, std::nullopt, "RIGHT", "Why?");
    const json input = reviewInput(
        "COMMENT", "", json::array({{{"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", "Why?"}}}));
    gh.addRule({{"args", kReviewArgs},
                {"input", input},
                {"times", 1},
                {"stdout", ScriptedGh::recorded("gh-review-refused.json")},
                {"stderr", "gh: Unprocessable Entity (HTTP 422)\n"},
                {"status", 1}});
    gh.addRule({{"args", kReviewArgs}, {"input", input}, {"stdout", ScriptedGh::recorded("gh-review-created.json")}});

    const json refused = submit("COMMENT", "", json{draft});
    expectValidation(refused);
    EXPECT_EQ(drafts().size(), 1u);

    // The same draft object is sent again: the refusal neither removed nor altered it, so it still
    // matches what the engine holds.
    const json posted = submit("COMMENT", "", json{draft});
    ASSERT_TRUE(posted.contains("result")) << posted.dump();
    EXPECT_EQ(drafts(), json::array());
    EXPECT_EQ(gh.callsWith(kReviewArgs).size(), 2u);
}

TEST_F(GhPosting, ServerErrorIsUncertainAndKeepsTheDrafts)
{
    const json draft = createDraft("src/app.txt", 3, std::nullopt, "RIGHT", "Why?");
    gh.addRule({{"args", kReviewArgs}, {"stderr", "gh: Server Error (HTTP 502)\n"}, {"status", 1}});
    const json failed = submit("COMMENT", "", json{draft});
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    // A 502 does not tell whether the review was created, so it must not look like a refusal that
    // can simply be repeated.
    EXPECT_FALSE(isValidation(failed));
    EXPECT_NE(failed["error"]["message"].get<std::string>().find("HTTP 502"), std::string::npos);
    EXPECT_EQ(drafts().size(), 1u);
    // One call shows that the engine did not retry by itself, which might have posted the review
    // twice.
    EXPECT_EQ(gh.callsWith(kReviewArgs).size(), 1u);
}

TEST_F(GhPosting, HungPostKeepsTheDraftsThroughSigkill)
{
    const json one = createDraft("src/app.txt", 3, std::nullopt, "RIGHT", "Why?");
    const json two = createDraft("added.txt", 1, std::nullopt, "RIGHT", "And this?");
    gh.addRule({{"args", kReviewArgs}, {"hang", true}});
    // send does not wait for the response, which would not come while gh hangs.
    engine().send("submit_review",
                  {{"scopeKey", key}, {"event", "COMMENT"}, {"body", ""}, {"expectedDrafts", json{one, two}}});
    // Waits until gh has logged the call, so that the kill below falls in the middle of the post
    // and not before it.
    ASSERT_TRUE(runMainLoopUntil([&] { return !gh.callsWith(kReviewArgs).empty(); }, std::chrono::seconds(30)));
    // The engine still answers while the post hangs.
    EXPECT_EQ(drafts().size(), 2u);

    // SIGKILL cannot be caught, so the engine has no chance to save anything on the way out. The
    // drafts found after the restart must have been stored already.
    engine().kill(SIGKILL);
    engine().waitExit();
    engine().start();
    EXPECT_EQ(drafts().size(), 2u);
}

TEST_F(GhPosting, ReplyPostsWithVariablesAndAnswersTheReloadedThread)
{
    scriptReply("gh-reply-thread.json");
    const json response = reply();
    ASSERT_TRUE(response.contains("result")) << response.dump();
    EXPECT_EQ(response["result"]["id"], "PRRT_1");
    EXPECT_EQ(response["result"]["comments"].size(), 2u);
    // Exactly three calls: the thread list, the mutation and the reload. The two comments come
    // from the reloaded thread.
    EXPECT_EQ(gh.calls().size(), 3u);
    expectEveryCallAnswered();
}

TEST_F(GhPosting, ReplyAnsweredForAnotherThreadIsPassedOnForTheApplicationToRefuse)
{
    scriptReply("gh-reply-other-thread.json");
    const json response = reply();
    ASSERT_TRUE(response.contains("result")) << response.dump();
    // The request named PRRT_1. The engine hands on the id that came back and reports no error, so
    // the caller has to compare the two.
    EXPECT_EQ(response["result"]["id"], "PRRT_2");
}

TEST_F(GhPosting, ThreadListFailureBeforeAReplyMayBeRetried)
{
    // Here a 502 does count as a validation error, unlike in the review post: it hits the read
    // that comes before the mutation, so no reply can have been posted.
    gh.addRule({{"args", kGraphqlArgs},
                {"queryContains", "reviewThreads(first: 100)"},
                {"stderr", "gh: Server Error (HTTP 502)\n"},
                {"status", 1}});
    const json response = reply();
    expectValidation(response);
    for (const auto& call : gh.calls()) {
        // Looks through the input of every logged call to show that the mutation was never
        // attempted.
        EXPECT_EQ(call["stdin"].get<std::string>().find("addPullRequestReviewThreadReply"), std::string::npos);
    }
}

} // namespace
} // namespace quillet::test
