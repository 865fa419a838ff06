/*
 * Checks the engine link's fixed tables and its JSON decoding: the method names, the deadline for
 * a request path and method, the records read from answers, and the events turned into typed
 * payloads. Deadlines and events are table-driven: a row holds an input and the expected result,
 * one parameterised body runs per row, and the row's name ends up in the test's name. An event
 * goes from raw name and JSON to a typed record, then back through its encoded form to an equal
 * record. The deadlines sit in mutable state shared by the process, so a test that changes them
 * has to put them back before it ends.
 */
#include "core/EngineEvents.h"
#include "engine/EngineMethods.h"
#include "engine/EngineResults.h"
#include "support/RowNames.h"
#include "support/WarningCatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <string>
#include <string_view>

using namespace quillet;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(EngineMethodCatalogueTest, HasTheFortyFiveMethodsOnce)
{
    std::set<std::string_view> names;
    // insert() reports false for a name already in the set, so a repeated entry fails here under
    // its own name. With 45 entries of which two are equal, the set ends at 44 and the count below
    // fails as well.
    for (const std::string_view method : EngineMethod::all) {
        EXPECT_TRUE(names.insert(method).second) << method;
    }
    // Adding or removing a method means changing this number too.
    EXPECT_EQ(names.size(), 45u);
}

using quillet::test::PrintTo;

struct TimeoutRow {
    const char* name;
    EngineRequestPath path;
    const char* method;
    // An empty value is an expected result of its own, no deadline at all, and is not the same as
    // a deadline of zero.
    std::optional<std::chrono::milliseconds> timeout;
};

class EngineTimeoutTableTest : public ::testing::TestWithParam<TimeoutRow> {};

TEST_P(EngineTimeoutTableTest, MatchesTheRequestPath)
{
    const TimeoutRow row = GetParam();
    // Compares optionals: an unexpected deadline fails a row that expects none, and the reverse.
    // Rows may be written in seconds because chrono converts them exactly, 360s being 360000 ms.
    EXPECT_EQ(engineTimeout(row.path, row.method), row.timeout);
}

// The path alone does not settle the deadline. Under reviewModel, open_pr gets 360 s, get_diff 45
// s and set_viewed none; under agent, start_agent_session gets 120 s and install_agent 360 s.
// Method names are compared whole: reply_to_thread on reviewData has no deadline, while
// reply_to_threads, one letter longer, gets 45 s.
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

// Plain and parameterised tests can share this suite name because googletest registers the
// parameterised ones under the instantiation's prefix, as "Rows/EngineTimeoutTableTest".
TEST(EngineTimeoutTableTest, TestsCanShortenTheTable)
{
    // Has to be a copy. A reference would follow the change made on the next line, and the restore
    // would then assign the table to itself.
    const EngineTimeouts saved = EngineTimeouts::current();
    EngineTimeouts::current().longRunning = 5ms;
    // EXPECT rather than ASSERT, so that a failure still reaches the restore below and the 5 ms
    // does not leak into later tests of the same process.
    EXPECT_EQ(engineTimeout(EngineRequestPath::commitRange, "get_range_diff"), 5ms);
    EngineTimeouts::current() = saved;
    EXPECT_EQ(engineTimeout(EngineRequestPath::commitRange, "get_range_diff"), 360s);
}

// MARK: result records

TEST(EngineResultsTest, HelloReadsItsVersionAndTheSelfCheckItsPid)
{
    // One object serves both records: each picks the member it needs and passes over the others,
    // the unknown "extra" included.
    const json answer{{"protocolVersion", 1}, {"pid", 4242}, {"extra", true}};
    EXPECT_EQ(Hello::fromJson(answer).protocolVersion, 1);
    EXPECT_EQ(SelfCheckHello::fromJson(answer).pid, 4242);
    // A whole number written as a floating-point value, 1.0, is accepted for an integer member.
    EXPECT_EQ(Hello::fromJson(json{{"protocolVersion", 1.0}}).protocolVersion, 1);
    // A missing pid is an error and does not become 0.
    EXPECT_THROW(SelfCheckHello::fromJson(json{{"protocolVersion", 1}}), DecodingError);
}

TEST(EngineResultsTest, SmallRecordsRoundTripAndRequireTheirMembers)
{
    const auto status = decodeJson<std::vector<PRReviewStatus>>(json::array(
        {{{"prNumber", 7}, {"headSha", "abc"}, {"yourReview", {{"commitSha", "def"}}}, {"reviewRequested", true}},
         {{"prNumber", 8}, {"headSha", "abd"}, {"yourReview", nullptr}, {"reviewRequested", false}}}));
    // ASSERT, because the lines below index both elements.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].yourReview->commitSha, "def");
    EXPECT_FALSE(status[1].yourReview);
    // The second record came in with an explicit null and goes out without the member, so the
    // written JSON can differ from what was read even though the record means the same.
    EXPECT_FALSE(status[1].toJson().contains("yourReview"));
    // An object cut short, here without yourReview and reviewRequested, is refused instead of
    // being filled with defaults.
    EXPECT_THROW(PRReviewStatus::fromJson(json{{"prNumber", 7}, {"headSha", "abc"}}), DecodingError);

    EXPECT_EQ(PRDraftCount::fromJson(json{{"prNumber", 3}, {"count", 2}}).count, 2);
    EXPECT_EQ(Started::fromJson(json{{"sessionId", "S"}}).sessionId, "S");
    EXPECT_TRUE(Sent::fromJson(json{{"queued", true}}).queued);
    // Null is not read as false for a required flag.
    EXPECT_THROW(Sent::fromJson(json{{"queued", nullptr}}), DecodingError);
    EXPECT_EQ(SubmissionResult::fromJson(json{{"url", "https://github.com/a/b/pull/1#r"}}).toJson()["url"],
              "https://github.com/a/b/pull/1#r");
}

// MARK: event payloads

struct EventRow {
    const char* name;
    // Serves as input and as expectation: it is the raw event's name, the text a drop warning has
    // to mention, and what name() has to return after decoding.
    const char* event;
    json payload;
    // None: the event does not decode and reaches no observer.
    std::optional<EngineEventPayload> expected;
};

class EngineEventDecodingTest : public ::testing::TestWithParam<EventRow> {};

// Each row takes one of two routes. Without an expected record, decoding has to give nothing and
// log one warning that names the event. With one, it has to be silent and yield that record, and
// two further decodes, from the record's own encoding and from a whole JSON line, have to agree
// with the first. Those compare records, not JSON, since decoding may discard parts of the
// payload.
TEST_P(EngineEventDecodingTest, ReadsEachNameAsItsRecord)
{
    const EventRow& row = GetParam();
    const EngineEvent raw{"s1-abc", "sess", row.event, JSONValue(row.payload)};
    // Has to exist before decode() runs, or a warning logged there would be missed.
    quillet::test::WarningCatcher warnings;
    const auto decoded = TypedEngineEvent::decode(raw);
    if (!row.expected) {
        EXPECT_FALSE(decoded);
        // ASSERT, because the failure text of the next check reads messages[0].
        ASSERT_EQ(warnings.messages.size(), 1u) << "a dropped event is logged once";
        EXPECT_TRUE(warnings.mention(row.event)) << warnings.messages[0];
        return;
    }
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(warnings.messages.empty());
    EXPECT_EQ(decoded->scopeKey, "s1-abc");
    EXPECT_EQ(decoded->sessionId, "sess");
    EXPECT_EQ(decoded->payload, *row.expected);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(decoded->name(), row.event);
    // What the record writes reads back as the same record.
    EXPECT_EQ(TypedEngineEvent::decode(decoded->encoded()), decoded);
    // The event's line handed over, as the link reads it, decodes alike.
    json line{{"scopeKey", "s1-abc"}, {"sessionId", "sess"}, {"event", row.event}, {"payload", row.payload}};
    EXPECT_EQ(TypedEngineEvent::decode(EngineEvent::fromJson(std::move(line))), decoded);
}

// A chunk of an answer may be megabytes: the link hands the event's line
// over, and its text reaches the record without a copy.
TEST(EngineEventDecodingTest, AChunkHandedOverKeepsItsBytes)
{
    // The text is 4096 characters long so that it lives on the heap. A short string may be stored
    // inside the string object itself, and its address would change even when it is moved.
    json line{
        {"scopeKey", "s1-abc"},
        {"sessionId", "sess"},
        {"event", "agent://update"},
        {"payload", {{"kind", "message_chunk"}, {"data", {{"promptId", "P1"}, {"text", std::string(4096, 'a')}}}}}};
    // Taken before the move, and through get_ref, which refers to the string inside the JSON;
    // get<std::string>() would return a temporary copy with another address.
    const char* bytes = line["payload"]["data"]["text"].get_ref<const std::string&>().data();
    const auto decoded = TypedEngineEvent::decode(EngineEvent::fromJson(std::move(line)));
    ASSERT_TRUE(decoded);
    const auto& update = std::get<AgentUpdatePayload>(decoded->payload);
    ASSERT_TRUE(update.text);
    EXPECT_EQ(*update.text, std::string(4096, 'a'));
    // The equality above would hold for a copy as well. Only the unchanged address shows that each
    // step from line to record moved the string.
    EXPECT_EQ(update.text->data(), bytes);
}

// Builds expected records for the rows. Members not set here stay at their defaults, so comparing
// with a decoded record also shows that decoding filled in nothing extra.
AgentUpdatePayload updateOf(AgentUpdatePayload::Kind kind, std::optional<std::string> promptId)
{
    AgentUpdatePayload update;
    update.kind = kind;
    update.promptId = std::move(promptId);
    return update;
}

AgentUpdatePayload withText(AgentUpdatePayload update, std::string text)
{
    update.text = std::move(text);
    return update;
}

// Brace depth decides the JSON type: a list made up of pairs that start with a string becomes an
// object, and one more pair of braces around it makes an array. "options" is thus an array holding
// one object. This constant and the two below are each used as a row's payload and, through
// fromJson, for its expected record.
const json kSetting = {
    {"id", "model"}, {"name", "Model"}, {"currentValue", "fast"}, {"options", {{{"value", "fast"}, {"name", "Fast"}}}}};
const json kPermission = {
    {"requestId", "r1"}, {"title", "Run?"}, {"kind", "execute"}, {"options", {{{"id", "allow"}, {"label", "Allow"}}}}};
const json kVerdict = {{"scopeKey", "s1-abc"}, {"threadId", "t1"}, {"verdict", "partly_addressed"}, {"note", "n"}};

// Has to match the data of the UpdateToolCall row member by member: P1, c1, Read and completed.
AgentUpdatePayload toolUpdate()
{
    auto update = updateOf(AgentUpdatePayload::Kind::toolCallUpdate, "P1");
    update.toolCallId = "c1";
    update.title = "Read";
    update.status = "completed";
    return update;
}

// A turn's end may carry a stop reason and an error together; the UpdateTurnEnd row expects both
// to be kept.
AgentUpdatePayload turnEnd()
{
    auto update = updateOf(AgentUpdatePayload::Kind::turnEnd, "P1");
    update.stopReason = "cancelled";
    update.error = "timed out";
    return update;
}

// How strict decoding is depends on the event. Config and exit reports still decode when their
// content is unreadable, with that content left empty, whereas a permission without options or a
// focus without endLine is dropped. In an update, a promptId of 4 is merely left out, but an
// unknown kind or data that is no object drops the event. Navigation uses a path only when the
// type is "file": path b.c with thread T9 and no type yields T9 alone, and a target that yields
// neither path nor thread is dropped.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineEventDecodingTest,
    ::testing::Values(
        EventRow{"DraftsChangedPayloadUnread", "drafts://changed", json::array({1}), DraftsChangedPayload{}},
        EventRow{"OverviewChanged", "overview://changed", nullptr, OverviewChangedPayload{}},
        EventRow{"ConfigSettings",
                 "agent://config",
                 {{"options", {kSetting}}},
                 AgentConfigPayload{{AgentSetting::fromJson(kSetting)}}},
        EventRow{
            "ConfigUnreadableOptionsAreNone", "agent://config", {{"options", {{{"id", 1}}}}}, AgentConfigPayload{}},
        EventRow{"ConfigWithoutObjectIsStillAReport", "agent://config", "x", AgentConfigPayload{}},
        EventRow{"Permission", "agent://permission", kPermission,
                 AgentPermissionPayload{AgentPermission::fromJson(kPermission)}},
        EventRow{"PermissionWithoutOptions",
                 "agent://permission",
                 {{"requestId", "r1"}, {"title", "t"}, {"kind", "k"}},
                 std::nullopt},
        EventRow{"ExitedWithError", "agent://exited", {{"error", "crashed"}}, AgentExitedPayload{"crashed"}},
        EventRow{"ExitedErrorNotTextIsNone", "agent://exited", {{"error", 3}}, AgentExitedPayload{}},
        EventRow{"ExitedWithoutObjectStillEnds", "agent://exited", nullptr, AgentExitedPayload{}},
        EventRow{"UpdatePromptStarted",
                 "agent://update",
                 {{"kind", "prompt_started"}, {"data", {{"promptId", "P1"}}}},
                 updateOf(AgentUpdatePayload::Kind::promptStarted, "P1")},
        EventRow{"UpdateMessageChunk",
                 "agent://update",
                 {{"kind", "message_chunk"}, {"data", {{"promptId", "P1"}, {"text", "Hi"}}}},
                 withText(updateOf(AgentUpdatePayload::Kind::messageChunk, "P1"), "Hi")},
        EventRow{"UpdateThoughtChunkWithoutPrompt",
                 "agent://update",
                 {{"kind", "thought_chunk"}, {"data", {{"text", "Hm"}}}},
                 withText(updateOf(AgentUpdatePayload::Kind::thoughtChunk, std::nullopt), "Hm")},
        EventRow{"UpdateToolCall",
                 "agent://update",
                 {{"kind", "tool_call_update"},
                  {"data", {{"promptId", "P1"}, {"toolCallId", "c1"}, {"title", "Read"}, {"status", "completed"}}}},
                 toolUpdate()},
        EventRow{
            "UpdateTurnEnd",
            "agent://update",
            {{"kind", "turn_end"}, {"data", {{"promptId", "P1"}, {"stopReason", "cancelled"}, {"error", "timed out"}}}},
            turnEnd()},
        EventRow{"UpdateMembersNotTextAreNone",
                 "agent://update",
                 {{"kind", "turn_end"}, {"data", {{"promptId", 4}}}},
                 updateOf(AgentUpdatePayload::Kind::turnEnd, std::nullopt)},
        EventRow{"UpdateDataNotAnObject", "agent://update", {{"kind", "turn_end"}, {"data", "x"}}, std::nullopt},
        EventRow{"UpdateUnknownKind", "agent://update", {{"kind", "plan"}, {"data", json::object()}}, std::nullopt},
        EventRow{"UpdateWithoutKind", "agent://update", {{"data", json::object()}}, std::nullopt},
        EventRow{"Focus",
                 "agent://focus",
                 {{"path", "a.c"}, {"startLine", 1}, {"endLine", 3}, {"side", "LEFT"}},
                 AgentFocusPayload{LineSelection{"a.c", 1, 3, LineSelection::Side::left}}},
        EventRow{
            "FocusWithoutEnd", "agent://focus", {{"path", "a.c"}, {"startLine", 1}, {"side", "LEFT"}}, std::nullopt},
        EventRow{"NavigateFile",
                 "agent://navigate",
                 {{"target", {{"type", "file"}, {"path", "src/a.c"}}}},
                 AgentNavigatePayload{"src/a.c", std::nullopt}},
        EventRow{"NavigateThread",
                 "agent://navigate",
                 {{"target", {{"threadId", "T9"}}}},
                 AgentNavigatePayload{std::nullopt, "T9"}},
        EventRow{"NavigateFileWithItsThread",
                 "agent://navigate",
                 {{"target", {{"type", "file"}, {"path", "b.c"}, {"threadId", "T9"}}}},
                 AgentNavigatePayload{"b.c", "T9"}},
        EventRow{"NavigatePathWithoutFileType",
                 "agent://navigate",
                 {{"target", {{"path", "b.c"}, {"threadId", "T9"}}}},
                 AgentNavigatePayload{std::nullopt, "T9"}},
        EventRow{"NavigateFileWithoutPath", "agent://navigate", {{"target", {{"type", "file"}}}}, std::nullopt},
        EventRow{"NavigateNumericThread", "agent://navigate", {{"target", {{"threadId", 1}}}}, std::nullopt},
        EventRow{"NavigateTargetNotAnObject", "agent://navigate", {{"target", "x"}}, std::nullopt},
        EventRow{"Annotation",
                 "agent://annotation",
                 {{"path", "a.c"}, {"line", 4}, {"side", "LEFT"}, {"note", "check"}, {"extra", 1}},
                 AgentAnnotationPayload{"a.c", 4, LineSelection::Side::left, "check"}},
        EventRow{"AnnotationSideLowercase",
                 "agent://annotation",
                 {{"path", "a.c"}, {"line", 4}, {"side", "left"}, {"note", "x"}},
                 std::nullopt},
        EventRow{"Feedback", "agent://feedback", kVerdict, AgentFeedbackPayload{FeedbackVerdict::fromJson(kVerdict)}},
        EventRow{"FeedbackUnknownVerdict",
                 "agent://feedback",
                 {{"scopeKey", "s"}, {"threadId", "t"}, {"verdict", "fixed"}, {"note", ""}},
                 std::nullopt},
        EventRow{"UnknownName", "x://deep", json::object(), std::nullopt},
        EventRow{"NameIsExact", "drafts://changed/", nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineEventDecodingTest, EveryRecordHasItsOwnName)
{
    std::set<std::string> names;
    // The tuple's values are not used; apply only unpacks its types so that the fold can insert
    // each one's eventName.
    std::apply([&](auto... records) { (names.insert(decltype(records)::eventName), ...); },
               std::tuple<DraftsChangedPayload, OverviewChangedPayload, AgentConfigPayload, AgentPermissionPayload,
                          AgentExitedPayload, AgentUpdatePayload, AgentFocusPayload, AgentNavigatePayload,
                          AgentAnnotationPayload, AgentFeedbackPayload>{});
    // Fails when two records share a name, since the set then comes out smaller, and also when a
    // type is added to the variant but not to the tuple above.
    EXPECT_EQ(names.size(), std::variant_size_v<EngineEventPayload>);
}
