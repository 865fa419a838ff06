// The agent panel's controls on the agent model, against the scripted fake
// engine: installing an adapter, cancelling a turn, taking a queued prompt
// back, answering permission requests and changing a setting, with their
// refusals and the answers that arrive after the session ended. Also the
// overview's state for the diff page.

#include "agent/AgentModel.h"
#include "agent/OverviewModel.h"

#include "FakeEngineScenario.h"
#include "ReviewModelTestSupport.h"
#include "core/SettingsStore.h"
#include "support/RowNames.h"
#include "support/Tracked.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// The tests' own agent id keeps their stored settings away from other tests
// in the same process.
const char* const kAgent = "tuner";

// The flags go into the reply unchanged. The name depends only on whether the id has the same text
// as kAgent, so agentJson("busy", false, false) is named "Other" and the tests' own agent "Tuner",
// the name the install status shows.
nlohmann::json agentJson(const std::string& id, bool available, bool installable)
{
    return {
        {"id", id}, {"name", id == kAgent ? "Tuner" : "Other"}, {"available", available}, {"installable", installable}};
}

// Builds a complete permission payload, so two calls differ only in the request id. The option ids
// "allow" and "deny" are what the tests later hand to permissionButtonTapped.
nlohmann::json permissionJson(const std::string& requestID)
{
    return {{"requestId", requestID},
            {"title", "Run tests"},
            {"kind", "execute"},
            {"options", {{{"id", "allow"}, {"label", "Allow"}}, {{"id", "deny"}, {"label", "Deny"}}}}};
}

// Each test scripts the replies it needs on the fake engine, brings the model up with makeIdle or
// makeRunning, then taps a control and checks both the requests the engine received and the state
// the model shows.
class AgentControlsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The store is shared by the whole process, and stored settings are sent when a session
        // starts, so an entry left by an earlier test would change the start request and the
        // checks on stored().
        SettingsStore::shared().remove(std::string("nativeAgentSettings.") + kAgent);
        // The unavailable agent comes first, so makeIdle's check that kAgent is selected also
        // shows that discovery does not simply take the first entry.
        engine.method("discover_agents")
            = {{"result", {agentJson("busy", false, false), agentJson(kAgent, true, true)}}};
        // The tests take the session id from the model, not from this reply.
        engine.method("start_agent_session") = {{"result", {{"sessionId", "ignored"}}}};
    }

    void TearDown() override { SettingsStore::shared().remove(std::string("nativeAgentSettings.") + kAgent); }

    // A model of a live review with the tuner agent chosen and no session.
    void makeIdle()
    {
        model = AgentModel::create(engine.client(), ReviewPreferences::makeNonPersisting());
        // This is the same scope key that event() puts on its events.
        model->reviewChanged(std::string("s1-key"));
        blockOn(model->discoverAgents());
        ASSERT_EQ(model->selectedAgentID(), kAgent);
        // Installing is refused during a change, so a test must not tap anything before the model
        // has settled.
        waitFor([&] { return !model->changing(); });
    }

    // The same with a running session.
    void makeRunning()
    {
        makeIdle();
        startSession();
    }

    // Starts a session and remembers its id for event() and for the expected request parameters. A
    // test that stops and starts again has to come through here, or its events would carry the id
    // of the ended session.
    void startSession()
    {
        blockOn(model->startButtonTapped());
        ASSERT_TRUE(model->sessionID().has_value());
        session = *model->sessionID();
    }

    // Hands the event straight to the model without going through the fake engine, so its effect
    // is there when the call returns. It is stamped with the session of the last startSession, so
    // a session has to be started first.
    void event(const std::string& name, nlohmann::json payload)
    {
        // Decoded as the engine client decodes it; one that does not decode
        // reaches no model.
        if (const auto event
            = TypedEngineEvent::decode(EngineEvent{"s1-key", session, name, JSONValue(std::move(payload))})) {
            model->receive(*event);
        }
    }

    // Starts `task`, then runs `meanwhile` while its request waits.
    void whileWaiting(Task<void> task, const std::function<void()>& meanwhile)
    {
        // The flag is held by shared pointer, so a task still running after a wait that timed out
        // can keep it alive.
        auto done = std::make_shared<bool>(false);
        spawn(tracked(std::move(task), done));
        // The task has already run up to its request, and this thread does not go back to the main
        // loop before `meanwhile` runs. With a delayMs on the scripted reply, the answer therefore
        // arrives after `meanwhile` has acted. Work inside it is spawned, not blocked on, because
        // blocking would run the loop and could let the answer in.
        meanwhile();
        waitFor([&] { return *done; });
    }

    // Keeps the main loop running until the condition holds, since replies and the tasks waiting
    // for them advance there, and fails after ten seconds. It returns void because ASSERT_TRUE
    // needs that, and a failure leaves only this helper, not the calling test.
    static void waitFor(const std::function<bool()>& done)
    {
        ASSERT_TRUE(runMainLoopUntil(done, std::chrono::seconds(10)));
    }

    // Gives the raw JSON text of the agent's stored settings, or nullopt if there is no entry,
    // which is how the tests tell that nothing was stored.
    static std::optional<std::string> stored()
    {
        return SettingsStore::shared().get(std::string("nativeAgentSettings.") + kAgent);
    }

    FakeEngineScenario engine{"engine-agent.json"};
    // Declared after `engine`, so the fixture lets go of the model before the engine whose client
    // it was created with.
    std::shared_ptr<AgentModel> model;
    std::string session;
};

// --- Installing -------------------------------------------------------------

TEST_F(AgentControlsTest, InstallingDiscoversAgentsAgain)
{
    // The delay keeps the request open long enough to check the state during the installation.
    engine.method("install_agent") = {{"delayMs", 100}, {"result", agentJson(kAgent, true, true)}};
    makeIdle();

    auto done = std::make_shared<bool>(false);
    spawn(tracked(model->installButtonTapped(), done));
    // No loop has run since spawn, so the model must set its changing state and status before it
    // waits for the engine.
    EXPECT_TRUE(model->changing());
    EXPECT_EQ(model->status(), "Installing Tuner\u2019s adapter…");
    waitFor([&] { return *done; });

    EXPECT_EQ(engine.paramsOf("install_agent"), (std::vector<nlohmann::json>{{{"agentId", kAgent}}}));
    // One discovery comes from makeIdle and the second from the finished installation.
    EXPECT_EQ(engine.count("discover_agents"), 2u);
    EXPECT_EQ(model->status(), "Adapter installed. Uses your agent\u2019s existing login.");
    EXPECT_FALSE(model->changing());
    EXPECT_FALSE(model->error().has_value());
}

// The status gives the general outcome while the engine's own message goes to error(). The single
// discovery counted is the one from makeIdle, so a failed installation adds none.
TEST_F(AgentControlsTest, FailedInstallationSkipsDiscovery)
{
    engine.method("install_agent") = FakeEngineScenario::error("npm is not installed.");
    makeIdle();
    blockOn(model->installButtonTapped());
    EXPECT_EQ(model->status(), "Installation failed.");
    EXPECT_EQ(model->error(), "npm is not installed.");
    EXPECT_FALSE(model->changing());
    EXPECT_EQ(engine.count("discover_agents"), 1u);
}

TEST_F(AgentControlsTest, InstallationIsRefusedForAnAgentWithoutAdapterOrDuringAChange)
{
    // Two refusals share one final count. "busy" is not installable, and kAgent is installable but
    // is tapped while the stop still waits its 150 ms. A request from either would raise the count
    // above 0.
    engine.method("stop_agent_session") = {{"delayMs", 150}, {"result", true}};
    makeIdle();
    model->setSelectedAgentID("busy");
    blockOn(model->installButtonTapped());
    model->setSelectedAgentID(kAgent);
    startSession();
    whileWaiting(model->stopButtonTapped(), [&] {
        ASSERT_TRUE(model->changing());
        spawn(model->installButtonTapped());
    });
    EXPECT_EQ(engine.count("install_agent"), 0u);
}

TEST_F(AgentControlsTest, InstallationEndingAfterAReviewChangeLeavesItsCleanUpRunning)
{
    // The order in time is the point here. The review changes at once, the installation fails
    // after about 150 ms, and the stop is answered after about 400 ms. Between the last two, the
    // late installation answer must not clear the changing state that now belongs to the clean-up.
    engine.method("install_agent") = {{"delayMs", 150}, {"error", {{"code", -32000}, {"message", "npm failed."}}}};
    // The clean-up's stop is answered only after the installation's answer.
    engine.method("stop_agent_session") = {{"delayMs", 400}, {"result", true}};
    makeRunning();

    bool changingWhenInstalled = false;
    whileWaiting(model->installButtonTapped(), [&] { model->reviewChanged(std::string("s1-key")); });
    // Read before the main loop runs again, so the stop's answer cannot slip in between the end of
    // the installation and this check.
    changingWhenInstalled = model->changing();
    EXPECT_TRUE(changingWhenInstalled) << "the old session is not stopped yet";
    EXPECT_FALSE(model->canStart());
    waitFor([&] { return !model->changing(); });
}

// --- Cancelling a turn --------------------------------------------------------

TEST_F(AgentControlsTest, CancelAsksTheEngineToEndTheRunningTurn)
{
    // A null result counts as success for a cancel, as does the true in the next test, while the
    // string in CancelFailure's rows counts as an error.
    engine.method("cancel_agent_turn") = {{"result", nullptr}};
    makeRunning();
    ASSERT_TRUE(blockOn(model->send("Why?", std::nullopt, "p1", "send_agent_message")));
    // This event makes p1 the running turn. Sending alone is not enough for the "Working" status
    // checked below.
    event("agent://update", {{"kind", "prompt_started"}, {"data", {{"promptId", "p1"}}}});

    blockOn(model->cancelButtonTapped());
    EXPECT_EQ(engine.paramsOf("cancel_agent_turn").at(0), (nlohmann::json{{"sessionId", session}}));
    EXPECT_EQ(model->status(), "Cancel requested…");
    // The message's status waits for the engine's turn end.
    EXPECT_EQ(model->messages().at(0).status, "Working");
    event("agent://update", {{"kind", "turn_end"}, {"data", {{"stopReason", "cancelled"}}}});
    EXPECT_EQ(model->messages().at(0).status, "cancelled");
}

// The request is sent even though no prompt is running, but the status must not claim a cancel
// that has no turn to end.
TEST_F(AgentControlsTest, CancelWithoutARunningTurnKeepsTheStatus)
{
    engine.method("cancel_agent_turn") = {{"result", true}};
    makeRunning();
    const std::string before = model->status();
    blockOn(model->cancelButtonTapped());
    EXPECT_EQ(engine.count("cancel_agent_turn"), 1u);
    EXPECT_EQ(model->status(), before);
}

using quillet::test::PrintTo;

struct CancelFailureCase {
    const char* name;
    nlohmann::json reply;
};

// AgentControlsTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CancelFailure : public AgentControlsTest, public testing::WithParamInterface<CancelFailureCase> {};

// A reply that is an error and one whose result has the wrong type must end alike: an error is
// shown and the status stays at the working text instead of moving to "Cancel requested…".
TEST_P(CancelFailure, ShowsTheError)
{
    engine.method("cancel_agent_turn") = GetParam().reply;
    makeRunning();
    ASSERT_TRUE(blockOn(model->send("Why?", std::nullopt, "p1", "send_agent_message")));
    event("agent://update", {{"kind", "prompt_started"}, {"data", {{"promptId", "p1"}}}});
    blockOn(model->cancelButtonTapped());
    EXPECT_TRUE(model->error().has_value());
    EXPECT_EQ(model->status(), "Agent working…");
}

INSTANTIATE_TEST_SUITE_P(Replies, CancelFailure,
                         testing::Values(CancelFailureCase{"engine_refuses",
                                                           FakeEngineScenario::error("No turn is running.")},
                                         CancelFailureCase{"result_not_a_boolean", {{"result", "yes"}}}),
                         test::rowName);

// makeIdle leaves the model without a session id, so both controls have to return before they
// build a request.
TEST_F(AgentControlsTest, WithoutASessionNothingIsSent)
{
    makeIdle();
    blockOn(model->cancelButtonTapped());
    blockOn(model->dequeueButtonTapped("p1"));
    EXPECT_EQ(engine.count("cancel_agent_turn"), 0u);
    EXPECT_EQ(engine.count("dequeue_agent_message"), 0u);
}

// --- Taking a queued prompt back ----------------------------------------------

struct DequeueCase {
    const char* name;
    nlohmann::json reply;
    // Whether p2 leaves the message list.
    bool removed;
    // Whether the model reports an error. It is separate from `removed`, because a plain false
    // keeps the message without being a failure.
    bool error;
};

class Dequeue : public AgentControlsTest, public testing::WithParamInterface<DequeueCase> {};

// Both prompts are answered as queued and only p2 is taken back. The list then holds one message
// or two, and p1 must stay first in either case.
TEST_P(Dequeue, RemovesOnlyWhatTheEngineTookBack)
{
    engine.method("send_agent_message") = {{"result", {{"queued", true}}}};
    engine.method("dequeue_agent_message") = GetParam().reply;
    makeRunning();
    ASSERT_TRUE(blockOn(model->send("First", std::nullopt, "p1", "send_agent_message")));
    ASSERT_TRUE(blockOn(model->send("Second", std::nullopt, "p2", "send_agent_message")));
    ASSERT_EQ(model->messages().at(1).status, "Queued");

    blockOn(model->dequeueButtonTapped("p2"));
    EXPECT_EQ(engine.paramsOf("dequeue_agent_message").at(0),
              (nlohmann::json{{"sessionId", session}, {"promptId", "p2"}}));
    EXPECT_EQ(model->messages().size(), GetParam().removed ? 1u : 2u);
    EXPECT_EQ(model->messages().at(0).id, "p1");
    EXPECT_EQ(model->error().has_value(), GetParam().error);
}

// False is a valid answer meaning that the prompt could not be taken back, so no error is shown.
// Null is an error here, although a cancel accepts it.
INSTANTIATE_TEST_SUITE_P(Replies, Dequeue,
                         testing::Values(DequeueCase{"taken_back", {{"result", true}}, true, false},
                                         DequeueCase{"already_running", {{"result", false}}, false, false},
                                         DequeueCase{"engine_refuses", FakeEngineScenario::error("Unknown prompt."),
                                                     false, true},
                                         DequeueCase{"null_is_not_a_boolean", {{"result", nullptr}}, false, true}),
                         test::rowName);

TEST_F(AgentControlsTest, DequeueAnsweredAfterAStopKeepsTheMessage)
{
    engine.method("send_agent_message") = {{"result", {{"queued", true}}}};
    engine.method("dequeue_agent_message") = {{"delayMs", 200}, {"result", true}};
    makeRunning();
    ASSERT_TRUE(blockOn(model->send("First", std::nullopt, "p1", "send_agent_message")));

    // The stop marks p1 as "Stopped" while the dequeue still waits its 200 ms. The late true then
    // belongs to an ended session and must not remove the message.
    whileWaiting(model->dequeueButtonTapped("p1"), [&] { spawn(model->stopButtonTapped()); });
    ASSERT_EQ(model->messages().size(), 1u);
    EXPECT_EQ(model->messages()[0].status, "Stopped");
    waitFor([&] { return !model->changing(); });
}

// --- Permission requests --------------------------------------------------------

TEST_F(AgentControlsTest, AnsweredRequestLeavesTheList)
{
    engine.method("respond_permission") = {{"result", nullptr}};
    makeRunning();
    event("agent://permission", permissionJson("r1"));
    auto duplicate = permissionJson("r1");
    duplicate["title"] = "Something else";
    event("agent://permission", duplicate);
    event("agent://permission", permissionJson("r2"));
    event("agent://permission", {{"requestId", "r3"}});
    // Of the four events only two add a request. The second r1 is ignored and the first title
    // stands, and r3, which has nothing but an id, does not reach the list.
    ASSERT_EQ(model->permissions().size(), 2u);
    EXPECT_EQ(model->permissions()[0].title, "Run tests");

    blockOn(model->permissionButtonTapped(model->permissions()[0], "allow"));
    EXPECT_EQ(engine.paramsOf("respond_permission").at(0),
              (nlohmann::json{{"requestId", "r1"}, {"optionId", "allow"}}));
    ASSERT_EQ(model->permissions().size(), 1u);
    EXPECT_EQ(model->permissions()[0].requestId, "r2");
}

TEST_F(AgentControlsTest, FailedAnswerKeepsTheRequestToAnswerAgain)
{
    // An array scripts one reply per call in order, so the first tap fails and the second
    // succeeds.
    engine.method("respond_permission")
        = nlohmann::json::array({FakeEngineScenario::error("Request expired."), {{"result", true}}});
    makeRunning();
    event("agent://permission", permissionJson("r1"));

    blockOn(model->permissionButtonTapped(model->permissions()[0], "deny"));
    EXPECT_EQ(model->error(), "Request expired.");
    ASSERT_EQ(model->permissions().size(), 1u);
    blockOn(model->permissionButtonTapped(model->permissions()[0], "deny"));
    EXPECT_TRUE(model->permissions().empty());
}

TEST_F(AgentControlsTest, AnswerArrivingAfterAStopChangesNothing)
{
    engine.method("respond_permission") = {{"delayMs", 200}, {"result", true}};
    makeRunning();
    event("agent://permission", permissionJson("r1"));
    // A copy, because the stop empties the model's list while the answer is still on its way.
    const AgentPermission request = model->permissions()[0];

    whileWaiting(model->permissionButtonTapped(request, "allow"), [&] { spawn(model->stopButtonTapped()); });
    EXPECT_TRUE(model->permissions().empty());
    EXPECT_FALSE(model->error().has_value());
    waitFor([&] { return !model->changing(); });
}

// --- Settings ---------------------------------------------------------------------

TEST_F(AgentControlsTest, ChangedSettingIsStoredForTheNextSession)
{
    engine.method("set_agent_config") = {{"result", true}};
    makeRunning();
    event("agent://config", {{"options", {modelSetting("slow")}}});
    ASSERT_EQ(model->settings().size(), 1u);

    blockOn(model->settingChanged(model->settings()[0], "fast"));
    EXPECT_EQ(engine.paramsOf("set_agent_config").at(0),
              (nlohmann::json{{"sessionId", session}, {"configId", "model"}, {"value", "fast"}}));
    EXPECT_FALSE(model->configuring());
    // Shown as before until the agent reports its configuration again.
    EXPECT_EQ(model->settings()[0].currentValue, "slow");
    ASSERT_TRUE(stored().has_value());
    // The store keeps one object from setting id to value, while the session start below sends a
    // list of configId and value pairs. The same change is therefore checked in two forms.
    EXPECT_EQ(nlohmann::json::parse(*stored()), (nlohmann::json{{"model", "fast"}}));

    blockOn(model->stopButtonTapped());
    startSession();
    EXPECT_EQ(engine.paramsOf("start_agent_session").back()["config"],
              (nlohmann::json{{{"configId", "model"}, {"value", "fast"}}}));
}

TEST_F(AgentControlsTest, StoredEntryOfTheWrongShapeIsReplacedWhole)
{
    engine.method("set_agent_config") = {{"result", true}};
    // The number under "effort" spoils the whole entry. The well-formed "mode" is not sent with
    // the session start either, and it is gone after the next change is stored.
    SettingsStore::shared().set(std::string("nativeAgentSettings.") + kAgent, R"({"effort": 3, "mode": "plan"})");
    makeRunning();
    EXPECT_EQ(engine.paramsOf("start_agent_session").back()["config"], nlohmann::json::array());
    event("agent://config", {{"options", {modelSetting("slow")}}});
    blockOn(model->settingChanged(model->settings()[0], "fast"));
    // A missing entry is parsed as JSON null, so it fails the comparison instead of throwing from
    // optional.
    EXPECT_EQ(nlohmann::json::parse(stored().value_or("null")), (nlohmann::json{{"model", "fast"}}));
}

struct RefusedSettingCase {
    const char* name;
    std::string settingID;
    std::string value;
};

class RefusedSetting : public AgentControlsTest, public testing::WithParamInterface<RefusedSettingCase> {};

TEST_P(RefusedSetting, SendsNothing)
{
    makeRunning();
    event("agent://config", {{"options", {modelSetting("slow")}}});
    // A copy of the reported setting, so a row can give it an id the agent never reported.
    AgentSetting setting = model->settings()[0];
    setting.id = GetParam().settingID;
    blockOn(model->settingChanged(setting, GetParam().value));
    EXPECT_EQ(engine.count("set_agent_config"), 0u);
    EXPECT_FALSE(model->configuring());
    EXPECT_FALSE(stored().has_value());
}

// Each row breaks one condition only. "slow" is already current, "turbo" is not among the offered
// values, and the "effort" row uses a value that would be accepted for "model".
INSTANTIATE_TEST_SUITE_P(Changes, RefusedSetting,
                         testing::Values(RefusedSettingCase{"value_already_current", "model", "slow"},
                                         RefusedSettingCase{"value_not_offered", "model", "turbo"},
                                         RefusedSettingCase{"setting_not_reported", "effort", "fast"}),
                         test::rowName);

TEST_F(AgentControlsTest, OneSettingChangeAtATime)
{
    engine.method("set_agent_config") = {{"delayMs", 150}, {"result", true}};
    makeRunning();
    event("agent://config", {{"options", {modelSetting("slow")}}});
    const AgentSetting setting = model->settings()[0];

    whileWaiting(model->settingChanged(setting, "fast"), [&] {
        EXPECT_TRUE(model->configuring());
        // The current value remains "slow" until the agent reports again, so this second change is
        // not refused for being current already. Only the change in progress can hold it back.
        spawn(model->settingChanged(setting, "fast"));
    });
    EXPECT_EQ(engine.count("set_agent_config"), 1u);
    EXPECT_FALSE(model->configuring());
}

struct LateSettingCase {
    const char* name;
    nlohmann::json reply;
};

class LateSettingAnswer : public AgentControlsTest, public testing::WithParamInterface<LateSettingCase> {};

TEST_P(LateSettingAnswer, AfterAStopStoresNothingAndShowsNothing)
{
    // A copy, because the parameter is const and the delay has to be added to both rows.
    nlohmann::json reply = GetParam().reply;
    reply["delayMs"] = 200;
    engine.method("set_agent_config") = reply;
    makeRunning();
    event("agent://config", {{"options", {modelSetting("slow")}}});

    whileWaiting(model->settingChanged(model->settings()[0], "fast"), [&] {
        spawn(model->stopButtonTapped());
        // The stop ends the configuring state at once, without waiting for either answer.
        EXPECT_FALSE(model->configuring());
    });
    // This holds for the accepted row too: an answer that arrives after the session has ended does
    // not store the value.
    EXPECT_FALSE(stored().has_value());
    EXPECT_FALSE(model->error().has_value());
    EXPECT_FALSE(model->configuring());
    waitFor([&] { return !model->changing(); });
}

INSTANTIATE_TEST_SUITE_P(Replies, LateSettingAnswer,
                         testing::Values(LateSettingCase{"accepted", {{"result", true}}},
                                         LateSettingCase{"refused", FakeEngineScenario::error("Unknown option.")}),
                         test::rowName);

// The value is stored only after the engine accepts it, so a refused one is not sent again when
// the next session starts.
TEST_F(AgentControlsTest, FailedSettingChangeShowsTheError)
{
    engine.method("set_agent_config") = FakeEngineScenario::error("Unknown option.");
    makeRunning();
    event("agent://config", {{"options", {modelSetting("slow")}}});
    blockOn(model->settingChanged(model->settings()[0], "fast"));
    EXPECT_EQ(model->error(), "Unknown option.");
    EXPECT_FALSE(model->configuring());
    EXPECT_FALSE(stored().has_value());
}

// --- The overview's state for the diff page -------------------------------------

PROverviewRecord overviewRecord(const std::string& head)
{
    // Only the head varies, which lets a test make a record that is out of date for the review's
    // head.
    return PROverviewRecord{"repo-1", 7, head, "fixture", "2026-01-01", JSONValue(nlohmann::json{{"summary", "s"}})};
}

TEST(OverviewWireStateTest, FreshModelLeavesOutRecordAndError)
{
    auto overview
        = OverviewModel::create([](std::string) -> Task<std::optional<PROverviewRecord>> { co_return std::nullopt; });
    // The whole object is compared, so "record" and "error" have to be absent, not present as
    // null. The argument comes back as canGenerate.
    EXPECT_EQ(
        overview->wireState(true).toJson(),
        (nlohmann::json{{"visible", false}, {"state", {{"status", "none"}, {"stale", false}, {"canGenerate", true}}}}));
    // Equal inputs must give equal states, and a change in canGenerate alone must make them
    // differ.
    EXPECT_EQ(overview->wireState(false), overview->wireState(false));
    EXPECT_NE(overview->wireState(false), overview->wireState(true));
}

TEST(OverviewWireStateTest, CarriesTheRecordStalenessAndFailure)
{
    auto overview = OverviewModel::create(
        [](std::string) -> Task<std::optional<PROverviewRecord>> { co_return overviewRecord("old-head"); });
    // The review's head is "head-sha" and the loaded record's is "old-head", and this mismatch is
    // what makes the state stale.
    overview->reviewChanged(ReviewScope{"s1-key", "repo-1", 7, "base", "head-sha", "mb"}, true);
    blockOn(overview->refresh());
    overview->started("p1");
    // The id matches the one given to started(), so the failure is taken as the overview's own.
    // Its text is shown behind a fixed prefix, and the old record stays.
    overview->promptFinished("p1", std::string("The agent crashed."));

    const auto json = overview->wireState(false).toJson();
    EXPECT_EQ(json["visible"], true);
    EXPECT_EQ(json["record"], overviewRecord("old-head").toJson());
    EXPECT_EQ(json["state"],
              (nlohmann::json{{"status", "failed"},
                              {"stale", true},
                              {"error", "The overview run failed: The agent crashed."},
                              {"canGenerate", false}}));
}

} // namespace
