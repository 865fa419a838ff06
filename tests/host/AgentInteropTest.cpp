// The engine's ACP client and review tools against peers no one here
// wrote: an agent on the official ACP library (@agentclientprotocol/sdk)
// that calls the tools through `quillet-host --mcp-bridge` with the official
// MCP client (@modelcontextprotocol/sdk). See tests/interop/sdk-agent.mjs.

#include "AgentEngine.h"

namespace quillet::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class SdkAgent : public AgentEngine {
protected:
    // Swapping only the program keeps the session, prompt and event helpers of AgentEngine in use,
    // so this agent goes through the same calls as the fixture agent.
    std::string agentProgram() const override { return std::string(QUILLET_TEST_INTEROP_DIR) + "/sdk-agent.mjs"; }
};

TEST_F(SdkAgent, AnswersAndFocusesThroughTheBridge)
{
    const std::string session = startSession();
    EXPECT_EQ((*lastConfig)["payload"], json({{"options", json::array()}})) << "no settings still marks it ready";
    send(session, "P1", "Use the review MCP focus_lines tool to focus src/app.txt, lines 2-3, side RIGHT.");
    const auto events = eventsUntilTurnEnd("P1");
    const json* focus = find(events, "agent://focus");
    ASSERT_NE(focus, nullptr);
    // The whole payload is compared: the line numbers must arrive as JSON numbers, with no extra
    // field beside them.
    EXPECT_EQ((*focus)["payload"],
              json({{"path", "src/app.txt"}, {"startLine", 2}, {"endLine", 3}, {"side", "RIGHT"}}));
    EXPECT_EQ(answerOf(events), "SDK_AGENT_OK tools=11");
    // An exact match again, so a normal end that carried a stop reason or an error would fail
    // here.
    EXPECT_EQ(events.back()["payload"]["data"], json({{"promptId", "P1"}}));
}

TEST_F(SdkAgent, AsksPermissionAndStopsWhenCancelled)
{
    const std::string session = startSession();
    send(session, "P1", "ASK_PERMISSION");
    // The turn stays open until the request is answered, so its id has to be taken from this event
    // before the turn's end is awaited.
    const auto asked = engine->waitEvent("agent://permission");
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["params"]["payload"]["kind"], "edit");
    engine->result("respond_permission",
                   {{"requestId", (*asked)["params"]["payload"]["requestId"]}, {"optionId", "yes"}});
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1")), "PERMISSION yes");

    send(session, "P2", "Talk for a long time. Do not use tools.");
    // The first update shows that P2 is running; without this wait the cancel could arrive before
    // there is a turn to stop.
    ASSERT_TRUE(engine->waitEvent("agent://update"));
    engine->result("cancel_agent_turn", {{"sessionId", session}});
    EXPECT_EQ(eventsUntilTurnEnd("P2").back()["payload"]["data"]["stopReason"], "cancelled");

    EXPECT_EQ(engine->result("stop_agent_session", {{"sessionId", session}}), true);
    // Checked without polling: the worktree must be gone by the time the stop is answered.
    EXPECT_TRUE(worktrees().empty());
}

} // namespace
} // namespace quillet::test
