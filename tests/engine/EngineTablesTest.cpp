#include "engine/EngineEvents.h"
#include "engine/EngineMethods.h"
#include "engine/EngineResults.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

using namespace quillet;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(EngineMethodCatalogueTest, HasTheFortyFiveMethodsOnce)
{
    std::set<std::string_view> names;
    for (const std::string_view method : EngineMethod::all) {
        EXPECT_TRUE(names.insert(method).second) << method;
    }
    EXPECT_EQ(names.size(), 45u);
}

using quillet::test::PrintTo;

struct TimeoutRow {
    const char* name;
    EngineRequestPath path;
    const char* method;
    std::optional<std::chrono::milliseconds> timeout;
};

class EngineTimeoutTableTest : public ::testing::TestWithParam<TimeoutRow> {};

TEST_P(EngineTimeoutTableTest, MatchesTheRequestPath)
{
    const TimeoutRow row = GetParam();
    EXPECT_EQ(engineTimeout(row.path, row.method), row.timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EngineTimeoutTableTest,
    ::testing::Values(
        TimeoutRow{"Handshake", EngineRequestPath::handshake, "hello", 10s},
        TimeoutRow{"ReviewOpenPR", EngineRequestPath::reviewModel, "open_pr", 360s},
        TimeoutRow{"ReviewSyncViewed", EngineRequestPath::reviewModel, "sync_viewed", 360s},
        TimeoutRow{"ReviewSetViewedHasNoDeadline", EngineRequestPath::reviewModel, "set_viewed", std::nullopt},
        TimeoutRow{"ReviewGetDiff", EngineRequestPath::reviewModel, "get_diff", 45s},
        TimeoutRow{"ReviewDataReplyHasNoDeadline", EngineRequestPath::reviewData, "reply_to_thread", std::nullopt},
        TimeoutRow{"ReviewDataReplyNameIsExact", EngineRequestPath::reviewData, "reply_to_threads", 45s},
        TimeoutRow{"ReviewDataDrafts", EngineRequestPath::reviewData, "list_drafts", 45s},
        TimeoutRow{"SubmissionHasNoDeadline", EngineRequestPath::submission, "submit_review", std::nullopt},
        TimeoutRow{"Feedback", EngineRequestPath::feedback, "get_review_feedback", 120s},
        TimeoutRow{"CommitRange", EngineRequestPath::commitRange, "list_commits", 360s},
        TimeoutRow{"Overview", EngineRequestPath::overview, "get_overview", 45s},
        TimeoutRow{"AgentStart", EngineRequestPath::agent, "start_agent_session", 120s},
        TimeoutRow{"AgentInstall", EngineRequestPath::agent, "install_agent", 360s},
        TimeoutRow{"AgentPromptEvenForFeedback", EngineRequestPath::agent, "summarize_rereview", 45s},
        TimeoutRow{"Browser", EngineRequestPath::browser, "list_prs", 45s},
        TimeoutRow{"PendingLinks", EngineRequestPath::pendingLinks, "list_repos", 45s},
        TimeoutRow{"SelfCheck", EngineRequestPath::selfCheck, "list_viewed", 45s}),
    test::rowName);

TEST(EngineTimeoutTableTest, TestsCanShortenTheTable)
{
    const EngineTimeouts saved = EngineTimeouts::current();
    EngineTimeouts::current().longRunning = 5ms;
    EXPECT_EQ(engineTimeout(EngineRequestPath::commitRange, "get_range_diff"), 5ms);
    EngineTimeouts::current() = saved;
    EXPECT_EQ(engineTimeout(EngineRequestPath::commitRange, "get_range_diff"), 360s);
}

// MARK: result records

TEST(EngineResultsTest, HelloReadsItsVersionAndTheSelfCheckItsPid)
{
    const json answer{{"protocolVersion", 1}, {"pid", 4242}, {"extra", true}};
    EXPECT_EQ(Hello::fromJson(answer).protocolVersion, 1);
    EXPECT_EQ(SelfCheckHello::fromJson(answer).pid, 4242);
    EXPECT_EQ(Hello::fromJson(json{{"protocolVersion", 1.0}}).protocolVersion, 1);
    EXPECT_THROW(SelfCheckHello::fromJson(json{{"protocolVersion", 1}}), DecodingError);
}

TEST(EngineResultsTest, SmallRecordsRoundTripAndRequireTheirMembers)
{
    const auto status = decodeJson<std::vector<PRReviewStatus>>(json::array(
        {{{"prNumber", 7}, {"headSha", "abc"}, {"yourReview", {{"commitSha", "def"}}}, {"reviewRequested", true}},
         {{"prNumber", 8}, {"headSha", "abd"}, {"yourReview", nullptr}, {"reviewRequested", false}}}));
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].yourReview->commitSha, "def");
    EXPECT_FALSE(status[1].yourReview);
    EXPECT_FALSE(status[1].toJson().contains("yourReview"));
    EXPECT_THROW(PRReviewStatus::fromJson(json{{"prNumber", 7}, {"headSha", "abc"}}), DecodingError);

    EXPECT_EQ(PRDraftCount::fromJson(json{{"prNumber", 3}, {"count", 2}}).count, 2);
    EXPECT_EQ(Started::fromJson(json{{"sessionId", "S"}}).sessionId, "S");
    EXPECT_TRUE(Sent::fromJson(json{{"queued", true}}).queued);
    EXPECT_THROW(Sent::fromJson(json{{"queued", nullptr}}), DecodingError);
    EXPECT_EQ(SubmissionResult::fromJson(json{{"url", "https://github.com/a/b/pull/1#r"}}).toJson()["url"],
              "https://github.com/a/b/pull/1#r");
}

// MARK: event payloads

TEST(EngineEventsTest, PayloadRecordsReadTheirShapes)
{
    EXPECT_EQ(AgentExitedPayload::fromJson(json{{"error", "crashed"}}).error, "crashed");
    EXPECT_FALSE(AgentExitedPayload::fromJson(json{{"error", 3}}).error) << "non-text error reads as none";
    EXPECT_FALSE(AgentExitedPayload::fromJson(json::object()).error);

    const auto update = AgentUpdatePayload::fromJson(
        json{{"kind", "message_chunk"}, {"data", {{"promptId", "P1"}, {"text", "Hi"}}}});
    EXPECT_EQ(update.kind, AgentUpdateKind::messageChunk);
    EXPECT_EQ(update.promptId(), "P1");
    EXPECT_FALSE(AgentUpdatePayload::fromJson(json{{"kind", "turn_end"}, {"data", {{"promptId", 4}}}}).promptId());
    EXPECT_THROW(AgentUpdatePayload::fromJson(json{{"kind", "turn_end"}, {"data", "x"}}), DecodingError);

    const auto file = AgentNavigatePayload::fromJson(json{{"target", {{"type", "file"}, {"path", "src/a.c"}}}});
    EXPECT_EQ(file.filePath, "src/a.c");
    EXPECT_FALSE(file.threadId);
    const auto thread = AgentNavigatePayload::fromJson(json{{"target", {{"threadId", "T9"}}}});
    EXPECT_EQ(thread.threadId, "T9");
    EXPECT_THROW(AgentNavigatePayload::fromJson(json{{"target", {{"type", "file"}}}}), DecodingError);
    EXPECT_THROW(AgentNavigatePayload::fromJson(json{{"target", "x"}}), DecodingError);

    const auto note = AgentAnnotationPayload::fromJson(
        json{{"path", "a.c"}, {"line", 4}, {"side", "LEFT"}, {"note", "check this"}});
    EXPECT_EQ(note.side, LineSelection::Side::left);
    EXPECT_EQ(note.line, 4);
    EXPECT_THROW(
        AgentAnnotationPayload::fromJson(json{{"path", "a.c"}, {"line", 4}, {"side", "left"}, {"note", "x"}}),
        DecodingError);

    EXPECT_TRUE(AgentConfigPayload::fromJson(json{{"options", json::array()}}).options.isArray());
    EXPECT_STREQ(EngineEventName::draftsChanged, "drafts://changed");
}
