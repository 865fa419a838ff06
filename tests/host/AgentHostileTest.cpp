// An agent is outside input. Whatever it writes, however deeply nested,
// whatever ids it answers under and however it ignores a cancel, the engine
// stays up, answers, and either serves the session on or ends it with a
// reason the reviewer can read.

#include "AgentEngine.h"
#include "support/RowNames.h"

namespace quillet::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using quillet::test::PrintTo;

const char* const kTooDeep = "more than 512 levels deep";

struct DeepCase {
    const char* name;
    const char* prompt;
    // The agent broke the protocol: the session ends with `text` in its
    // reason. Otherwise the turn ends and its answer holds `text`.
    bool ends;
    const char* text;
};

class DeepMessages : public AgentEngine, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(DeepMessages, LeaveTheEngineUpAndTheSessionServedOrEndedWithAReason)
{
    const DeepCase& row = GetParam();
    const std::string session = startSession();
    send(session, "P1", row.prompt);
    if (row.ends) {
        const auto exited = engine->waitEvent("agent://exited", 30s);
        ASSERT_TRUE(exited) << "agent://exited";
        EXPECT_EQ((*exited)["params"]["sessionId"], session);
        const std::string reason = (*exited)["params"]["payload"]["error"];
        EXPECT_NE(reason.find(row.text), std::string::npos) << reason;
        expectValidation(
            engine->call("send_agent_message", {{"sessionId", session}, {"promptId", "P2"}, {"text", "hi"}}));
    } else {
        const auto events = eventsUntilTurnEnd("P1");
        ASSERT_FALSE(events.empty());
        const std::string answer = answerOf(events);
        EXPECT_NE(answer.find(row.text), std::string::npos) << answer;
        EXPECT_FALSE(events.back()["payload"]["data"].contains("error")) << events.back().dump();
        send(session, "P2", "hello");
        EXPECT_NE(answerOf(eventsUntilTurnEnd("P2")).find("NATIVE_AGENT_OK"), std::string::npos)
            << "the session goes on";
    }
    EXPECT_EQ(engine->result("hello", {{"protocolVersion", 1}})["protocolVersion"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeepMessages,
    ::testing::Values(
        DeepCase{"update_at_the_bound", "DEEP_UPDATE 512", false, "DEEP_SENT"},
        DeepCase{"update_one_past_the_bound", "DEEP_UPDATE 513", true, kTooDeep},
        DeepCase{"update_of_200000_levels", "DEEP_UPDATE 200000", true, kTooDeep},
        DeepCase{"answer_at_the_bound", "DEEP_RESULT 512", false, "DEEP_ANSWERED"},
        DeepCase{"answer_one_past_the_bound", "DEEP_RESULT 513", true, kTooDeep},
        DeepCase{"answer_of_200000_levels", "DEEP_RESULT 200000", true, kTooDeep},
        // A tool call that is too deep is refused under its id; the
        // session, which only asked, goes on.
        DeepCase{"tool_call_at_the_bound", "DEEP_TOOL 512", false, "TOOL_RESULT true \"path\" must be text."},
        DeepCase{"tool_call_one_past_the_bound", "DEEP_TOOL 513", false,
                 "TOOL_RESULT true The request nests arrays and objects more than 512 levels deep."},
        DeepCase{"tool_call_of_200000_levels", "DEEP_TOOL 200000", false,
                 "TOOL_RESULT true The request nests arrays and objects more than 512 levels deep."},
        DeepCase{"overview_text_at_the_bound", "DEEP_OVERVIEW 512", false, "TOOL_RESULT true The overview needs"},
        DeepCase{"overview_text_one_past_the_bound", "DEEP_OVERVIEW 513", false,
                 "TOOL_RESULT true The overview text is not a JSON object: The data nests arrays and objects "
                 "more than 512 levels deep."},
        DeepCase{"overview_text_of_200000_levels", "DEEP_OVERVIEW 200000", false,
                 "TOOL_RESULT true The overview text is not a JSON object: The data nests arrays and objects "
                 "more than 512 levels deep."}),
    rowName);

TEST_F(AgentEngine, AnAnswerUnderItsIdAsTextEndsTheTurnAndOthersAreIgnored)
{
    const std::string session = startSession();
    send(session, "P1", "TEXT_ID");
    const auto events = eventsUntilTurnEnd("P1");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(answerOf(events), "TEXT_ID_OK");
    EXPECT_EQ(events.back()["payload"]["data"], json({{"promptId", "P1"}})) << "a normal end, not a refusal";
    send(session, "P2", "hello");
    EXPECT_NE(answerOf(eventsUntilTurnEnd("P2")).find("NATIVE_AGENT_OK"), std::string::npos);
    for (const auto& event : engine->takeEvents()) {
        EXPECT_NE(event["params"]["event"], "agent://exited") << event.dump();
    }
}

TEST_F(AgentEngine, ATurnTheAgentKeepsOpenAfterACancelEndsCancelledWithoutIt)
{
    const std::string session = startSession();
    EXPECT_EQ(send(session, "P1", "IGNORE_CANCEL"), json({{"queued", false}}));
    ASSERT_TRUE(engine->waitEvent("agent://update"));
    EXPECT_EQ(send(session, "P2", "second"), json({{"queued", true}}));
    EXPECT_EQ(engine->result("cancel_agent_turn", {{"sessionId", session}}), true);

    const auto first = eventsUntilTurnEnd("P1", 60s);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back()["payload"]["data"], json({{"promptId", "P1"}, {"stopReason", "cancelled"}}));
    EXPECT_NE(answerOf(first).find("The agent did not stop when asked; the turn was ended without it."),
              std::string::npos)
        << answerOf(first);
    // The queued prompt runs; the agent's late answer to the first one
    // answers nothing any more.
    const auto second = eventsUntilTurnEnd("P2");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front()["payload"], json({{"kind", "prompt_started"}, {"data", {{"promptId", "P2"}}}}));
    EXPECT_NE(answerOf(second).find("NATIVE_AGENT_OK"), std::string::npos);
    EXPECT_EQ(second.back()["payload"]["data"], json({{"promptId", "P2"}}));
}

struct TurnEndCase {
    const char* name;
    const char* prompt;
    // The field of the turn's end that says how it ended, how it starts and
    // its most bytes.
    const char* field;
    const char* start;
    std::size_t mostBytes;
};

class TurnEndTexts : public AgentEngine, public ::testing::WithParamInterface<TurnEndCase> {};

// How a turn ended reaches the application on one line: what the agent
// gave is cut, whatever its length.
TEST_P(TurnEndTexts, AreCutToALine)
{
    const std::string session = startSession();
    send(session, "P1", GetParam().prompt);
    const auto events = eventsUntilTurnEnd("P1", 60s);
    ASSERT_FALSE(events.empty());
    const json& end = events.back()["payload"]["data"];
    ASSERT_TRUE(end.contains(GetParam().field)) << end.dump().substr(0, 200);
    const std::string text = end[GetParam().field];
    EXPECT_TRUE(text.starts_with(GetParam().start)) << text.substr(0, 200);
    EXPECT_LE(text.size(), GetParam().mostBytes);
    send(session, "P2", "hello");
    EXPECT_NE(answerOf(eventsUntilTurnEnd("P2")).find("NATIVE_AGENT_OK"), std::string::npos) << "the session goes on";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TurnEndTexts,
    ::testing::Values(TurnEndCase{"a_stop_reason_of_a_word", "STOP_REASON 10", "stopReason", "refusal012", 10},
                      TurnEndCase{"a_stop_reason_of_ten_megabytes", "STOP_REASON 10000000", "stopReason", "refusal0123",
                                  64},
                      TurnEndCase{"a_refusal_of_a_sentence", "REFUSE_PROMPT 40", "error",
                                  "The agent refused session/prompt: refused0123456789abcdef0123456789abcdef0", 200},
                      TurnEndCase{"a_refusal_of_a_megabyte", "REFUSE_PROMPT 1048576", "error",
                                  "The agent refused session/prompt: refused0123", 1200}),
    rowName);

// The agent refuses to start with a message of a megabyte: the session's
// start fails with the start of it.
class RefusedStart : public AgentEngine {
protected:
    std::vector<std::string> engineLauncher() const override
    {
        return {"/usr/bin/env", "QUILLET_ACP_FIXTURE_REFUSE_INITIALIZE=1048576"};
    }
};

TEST_F(RefusedStart, SaysTheStartOfTheAgentsMessage)
{
    const auto answer = engine->call(
        "start_agent_session",
        {{"scopeKey", key}, {"agentId", "fixture"}, {"sessionId", newId()}, {"config", json::array()}}, 60s);
    ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
    const std::string message = answer["error"]["message"];
    EXPECT_NE(message.find("The agent refused initialize: refused0123"), std::string::npos) << message.substr(0, 200);
    EXPECT_LE(message.size(), 1200u);
}

// A tool call, named by the tool.
struct ToolRow {
    const char* name;
    json arguments;
};

// Pull request 9 moves a submodule pointer.
class SubmoduleTools : public AgentEngine, public ::testing::WithParamInterface<ToolRow> {
protected:
    int pullRequest() const override { return 9; }
};

TEST_P(SubmoduleTools, RefuseWithASentence)
{
    const std::string session = startSession();
    send(session, "P1", std::string("MCP_TOOL ") + GetParam().name + " " + GetParam().arguments.dump());
    const std::string answer = answerOf(eventsUntilTurnEnd("P1"));
    EXPECT_EQ(answer, "TOOL_RESULT true h-module is a submodule; it has no lines.");
}

INSTANTIATE_TEST_SUITE_P(
    Tools, SubmoduleTools,
    ::testing::Values(
        ToolRow{"focus_lines", {{"path", "h-module"}, {"startLine", 1}, {"endLine", 1}, {"side", "RIGHT"}}},
        ToolRow{"annotate_line", {{"path", "h-module"}, {"line", 1}, {"side", "LEFT"}, {"note", "Moved."}}},
        ToolRow{"create_draft_comment", {{"path", "h-module"}, {"line", 1}, {"side", "RIGHT"}, {"body", "Why?"}}}),
    rowName);

} // namespace
} // namespace quillet::test
