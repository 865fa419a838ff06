// The agent and overview models the review model owns: a session's prompt
// statuses and transcript updates, disconnects, preparing a session for an
// inline prompt, and the overview's generation states.

#include "agent/AgentModel.h"
#include "agent/OverviewModel.h"

#include "FakeEngineScenario.h"
#include "ReviewModelTestSupport.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// Goes through TypedEngineEvent::decode, so the model receives what decoding makes of the raw
// payload. A payload that does not decode makes value() throw, which fails the test at that call.
// The default scope is the key that SetUp passes to reviewChanged; another scope makes an event
// the model has to drop.
TypedEngineEvent update(const std::string& session, nlohmann::json payload, const char* scope = "s1-key")
{
    return TypedEngineEvent::decode(EngineEvent{scope, session, "agent://update", JSONValue(std::move(payload))})
        .value();
}

class AgentModelTest : public testing::Test {
protected:
    // Leaves a session started but no prompt sent. The callbacks go in before reviewChanged, so
    // nothing the model reports during set-up is missed.
    void SetUp() override
    {
        // The reply names a session ID that must not be adopted: the model makes its own ID and
        // sends it with the request. Were the reply used, session below would be "ignored" and
        // would no longer match the sessionId sent.
        engine.method("start_agent_session") = {{"result", {{"sessionId", "ignored"}}}};
        model = AgentModel::create(engine.client(), ReviewPreferences::makeNonPersisting());
        // A prompt that ends without an error is recorded as "-", so expected lists can be written
        // as plain pairs of strings.
        model->onPromptFinished = [this](const std::string& id, const std::optional<std::string>& error) {
            finished.emplace_back(id, error.value_or("-"));
        };
        model->onReviewEvent = [this](const TypedEngineEvent& e) {
            handedBack.push_back(e.name());
        };
        model->reviewChanged(std::string("s1-key"));
        blockOn(model->discoverAgents());
        EXPECT_EQ(model->selectedAgentID(), "fixture") << "the first available agent";
        // Waits for changing() to clear before start is tapped, so the start does not overlap a
        // change still under way.
        ASSERT_TRUE(runMainLoopUntil([&] { return !model->changing(); }, std::chrono::seconds(10)));
        blockOn(model->startButtonTapped());
        // A fatal failure in SetUp makes GoogleTest skip the test body, and it also returns before
        // the dereference on the next line.
        ASSERT_TRUE(model->sessionID().has_value());
        session = *model->sessionID();
    }

    FakeEngineScenario engine{"engine-agent.json"};
    std::shared_ptr<AgentModel> model;
    std::string session;
    std::vector<std::pair<std::string, std::string>> finished;
    std::vector<std::string> handedBack;
};

TEST_F(AgentModelTest, StartSendsTheChosenAgentAndItsOwnSessionID)
{
    // The start request has been answered, yet the status still says connecting, since no event of
    // the session has arrived. The prompt test sees "Agent ready" after a turn has ended.
    EXPECT_EQ(model->status(), "Connecting to agent…");
    EXPECT_FALSE(model->changing());
    const auto params = engine.paramsOf("start_agent_session").at(0);
    EXPECT_EQ(params["scopeKey"], "s1-key");
    EXPECT_EQ(params["agentId"], "fixture");
    EXPECT_EQ(params["sessionId"], session);
    EXPECT_EQ(params["config"], nlohmann::json::array());
}

TEST_F(AgentModelTest, PromptRunsThroughItsStatuses)
{
    // Text of nothing but whitespace is refused and leaves no message behind, so p1 is the message
    // at index 0 from here on.
    EXPECT_FALSE(blockOn(model->send(" \n ", std::nullopt, "p0", "send_agent_message")));
    EXPECT_TRUE(model->messages().empty());
    ASSERT_TRUE(blockOn(model->send("Why?", std::nullopt, "p1", "send_agent_message")));
    EXPECT_EQ(model->messages().at(0).status, "Starting");

    model->receive(update(session, {{"kind", "prompt_started"}, {"data", {{"promptId", "p1"}}}}));
    EXPECT_EQ(model->activePrompt(), "p1");
    EXPECT_EQ(model->messages()[0].status, "Working");
    // This chunk names no prompt and goes to the active one, p1. The next names p1 itself. Both
    // are appended to one answer: "Because " and "reasons." give "Because reasons."
    model->receive(update(session, {{"kind", "message_chunk"}, {"data", {{"text", "Because "}}}}));
    model->receive(update(session, {{"kind", "message_chunk"}, {"data", {{"promptId", "p1"}, {"text", "reasons."}}}}));
    model->receive(update(
        session,
        {{"kind", "tool_call"}, {"data", {{"toolCallId", "t"}, {"title", "Read file"}, {"status", "pending"}}}}));
    // The update repeats the tool call's ID but not its title, so the title has to be kept from
    // the first event while the status is replaced.
    model->receive(
        update(session, {{"kind", "tool_call_update"}, {"data", {{"toolCallId", "t"}, {"status", "completed"}}}}));
    // First the right session under another scope, then the right scope with another session. A
    // mismatch in either one is enough to drop the event.
    model->receive(update(session, {{"kind", "message_chunk"}, {"data", {{"text", "ignored"}}}}, "s1-other"));
    model->receive(update("another-session", {{"kind", "message_chunk"}, {"data", {{"text", "ignored"}}}}));
    EXPECT_EQ(model->messages()[0].answer, "Because reasons.");
    EXPECT_EQ(model->messages()[0].tools.at("t"), "Read file · completed");

    // A turn end without a prompt ID closes the active prompt. Its stop reason becomes the
    // message's status word for word, and onPromptFinished runs once, without an error.
    model->receive(update(session, {{"kind", "turn_end"}, {"data", {{"stopReason", "end_turn"}}}}));
    EXPECT_EQ(model->messages()[0].status, "end_turn");
    EXPECT_FALSE(model->activePrompt().has_value());
    EXPECT_EQ(model->status(), "Agent ready");
    EXPECT_EQ(finished, (std::vector<std::pair<std::string, std::string>>{{"p1", "-"}}));
}

TEST_F(AgentModelTest, OtherEventsOfTheSessionAreHandedBack)
{
    const AgentFocusPayload focus{LineSelection{"a.c", 1, 1, LineSelection::Side::right}};
    model->receive(TypedEngineEvent{"s1-key", session, focus});
    // The same focus event under another session's ID is dropped, so a single name is handed back.
    model->receive(TypedEngineEvent{"s1-key", "another-session", focus});
    EXPECT_EQ(handedBack, (std::vector<std::string>{"agent://focus"}));
}

TEST_F(AgentModelTest, DisconnectEndsTheSessionAndItsPrompts)
{
    // No prompt_started follows, so the disconnect has to end a prompt that is still waiting to
    // start, not just the active one.
    ASSERT_TRUE(blockOn(model->send("Why?", std::nullopt, "p1", "send_agent_message")));
    model->disconnected("Engine connection closed.");
    EXPECT_FALSE(model->sessionID().has_value());
    EXPECT_EQ(model->messages()[0].status, "Disconnected");
    EXPECT_EQ(model->status(), "Engine disconnected");
    EXPECT_EQ(model->error(), "Engine connection closed.");
    // Ended for those who wait on it, like a turn's end.
    EXPECT_EQ(finished, (std::vector<std::pair<std::string, std::string>>{{"p1", "Engine connection closed."}}));
}

TEST_F(AgentModelTest, ReviewChangeStopsTheOldSessionInTheBackground)
{
    // Without a review the status changes at once, while changing() stays true until the old
    // session has been stopped. The stop therefore has to carry the old session's ID, which is
    // compared with the copy SetUp took.
    model->reviewChanged(std::nullopt);
    EXPECT_EQ(model->status(), "Open a live PR to start an agent.");
    EXPECT_TRUE(model->changing());
    ASSERT_TRUE(runMainLoopUntil([&] { return !model->changing(); }, std::chrono::seconds(10)));
    EXPECT_EQ(engine.paramsOf("stop_agent_session").at(0), (nlohmann::json{{"sessionId", session}}));
    try {
        // With no review there is nothing to prepare a session for, which is reported as a
        // cancellation and not as an engine failure. FAIL is reached when nothing was thrown; an
        // exception of another type passes the catch and fails the test as well.
        blockOn(model->prepareInlineSession());
        FAIL();
    } catch (const CancellationError&) {
    }
}

TEST(AgentModelPrepareTest, NoAvailableAgentIsReported)
{
    FakeEngineScenario engine("engine-agent.json");
    engine.method("discover_agents")
        = {{"result", {{{"id", "busy"}, {"name", "B"}, {"available", false}, {"installable", false}}}}};
    auto model = AgentModel::create(engine.client(), ReviewPreferences::makeNonPersisting());
    model->reviewChanged(std::string("s1-key"));
    try {
        // The test does not call discoverAgents itself: preparing a session has to find the agents
        // first. The count below shows that one look is enough to give up when none is available.
        blockOn(model->prepareInlineSession());
        FAIL();
    } catch (const EngineFailure& e) {
        EXPECT_EQ(e.message(), "Choose an available agent in the Agent panel first.");
    }
    EXPECT_EQ(engine.count("discover_agents"), 1u);
}

// --- Overview ----------------------------------------------------------------

PROverviewRecord record(const std::string& head)
{
    return PROverviewRecord{"repo-1", 7, head, "fixture", "2026-01-01", JSONValue(nlohmann::json{{"summary", "s"}})};
}

TEST(OverviewModelTest, GenerationEndsWithAPublicationOrAFailure)
{
    std::optional<PROverviewRecord> saved;
    // The outer lambda reads saved when the model loads, so a test can change it later. The inner
    // lambda is the coroutine and takes the record as a parameter, which is copied into the
    // coroutine's frame. A capture would live in the closure, a temporary that is gone once the
    // return statement ends.
    auto model = OverviewModel::create([&saved](std::string) -> Task<std::optional<PROverviewRecord>> {
        return [](std::optional<PROverviewRecord> r) -> Task<std::optional<PROverviewRecord>> {
            co_return r;
        }(saved);
    });
    const auto scope = snapshotWith({}).scope;
    model->reviewChanged(scope, true);
    EXPECT_EQ(model->status(), OverviewModel::Status::none);

    model->started("p1");
    EXPECT_TRUE(model->visible());
    EXPECT_EQ(model->status(), OverviewModel::Status::generating);
    // An ending is matched by prompt ID, so the end of another prompt leaves p1 generating.
    model->promptFinished("other", std::nullopt);
    EXPECT_TRUE(model->generating());
    // A prompt that ends without an error still counts as a failure here, because no overview was
    // published before it ended.
    model->promptFinished("p1", std::nullopt);
    EXPECT_EQ(model->failure(), "The agent finished without publishing an overview. See the Agent tab for details.");

    model->started("p2");
    // Set before published(), which loads the record through the loader above. Its head differs
    // from the snapshot's, so the overview is ready and stale at the same time.
    saved = record("old-head");
    blockOn(model->published());
    EXPECT_EQ(model->status(), OverviewModel::Status::ready);
    EXPECT_TRUE(model->stale());
    model->promptFinished("p2", std::string("late"));
    EXPECT_FALSE(model->failure().has_value()) << "a publication already ended the prompt";

    // The same live pull request keeps the overview; anything else clears it.
    model->reviewChanged(scope, true);
    EXPECT_TRUE(model->record().has_value());
    EXPECT_TRUE(model->visible());
    // The scope is the same as before; the second argument alone, now false, clears the record and
    // hides the overview.
    model->reviewChanged(scope, false);
    EXPECT_FALSE(model->record().has_value());
    EXPECT_FALSE(model->visible());
}

TEST(OverviewModelTest, LoadFailureShowsOnlyWithoutARecord)
{
    auto model = OverviewModel::create([](std::string) -> Task<std::optional<PROverviewRecord>> {
        return []() -> Task<std::optional<PROverviewRecord>> {
            // The co_return after the throw is not reached, but it makes the lambda a coroutine.
            // The exception is then kept in the task and thrown where the task is awaited, not at
            // the call.
            throw EngineFailure("Engine connection closed.");
            co_return std::nullopt;
        }();
    });
    model->reviewChanged(snapshotWith({}).scope, true);
    blockOn(model->refresh());
    EXPECT_EQ(model->failure(), "Couldn’t load the saved overview: Engine connection closed.");
    EXPECT_EQ(model->status(), OverviewModel::Status::failed);
}

} // namespace
