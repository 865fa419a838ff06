// Agent sessions over stdio with the fixture agent: start in a worktree,
// streamed turns, the prompt queue, cancel, permissions, settings, the
// agent's crash or garbage, and the stop that removes the worktree.

#include "AgentEngine.h"
#include "core/AgentPermission.h"
#include "support/RowNames.h"

#include <signal.h>

namespace quillet::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using quillet::test::PrintTo;

std::vector<std::string> kindsOf(const std::vector<json>& events)
{
    std::vector<std::string> kinds;
    for (const auto& event : events) {
        kinds.push_back(event["event"] == "agent://update" ? event["payload"]["kind"].get<std::string>()
                                                           : event["event"].get<std::string>());
    }
    return kinds;
}

TEST_F(AgentEngine, StartsInAWorktreeOfTheHeadAndReportsItsSettings)
{
    const std::string session = startSession();
    ASSERT_TRUE(lastConfig);
    EXPECT_EQ((*lastConfig)["scopeKey"], key);
    EXPECT_EQ((*lastConfig)["sessionId"], session);
    // The order matters beyond this test: the settings test also reads the model at index 0 and
    // the thought level at index 1.
    const json& options = (*lastConfig)["payload"]["options"];
    ASSERT_EQ(options.size(), 2u) << options.dump();
    EXPECT_EQ(options[0]["id"], "model");
    EXPECT_EQ(options[0]["category"], "model");
    EXPECT_EQ(options[0]["currentValue"], "fixture-fast");
    // Grouped values arrive flat, each naming its group.
    EXPECT_EQ(options[0]["options"][1],
              json({{"value", "fixture-deep"},
                    {"name", "Fixture Deep"},
                    {"description", "Slower, more thorough"},
                    {"group", "Deep models"}}));
    EXPECT_EQ(options[1]["id"], "thought_level");

    const auto folders = worktrees();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_NE(folders[0].find("/worktrees/tessary-"), std::string::npos);
    // The worktree's commit is compared with the pull request's head, so a worktree made from the
    // clone's own checkout would not pass.
    EXPECT_EQ(repo.git({"-C", folders[0], "rev-parse", "HEAD"}), repo.sha("HEAD7"));
}

TEST_F(AgentEngine, APromptStreamsInOrderAndFocusesTheAskedLines)
{
    const std::string session = startSession();
    const std::string prompt
        = "Use the review MCP focus_lines tool to focus src/app.txt, lines 2-4, side RIGHT.\n"
          "Then reply with NATIVE_AGENT_OK and one sentence explaining the selected code supplied in this prompt.\n"
          "Do not run shell commands, change files, or draft comments.";
    // Nothing is running yet, so the prompt starts at once and is not queued.
    EXPECT_EQ(send(session, "P1", prompt), json({{"queued", false}}));
    const auto events = eventsUntilTurnEnd("P1");
    // The exact sequence is the point. The focus event must come after the tool_call that caused
    // it and before the tool_call_update that reports its end, although it travels under another
    // event name.
    EXPECT_EQ(kindsOf(events),
              (std::vector<std::string>{"prompt_started", "thought_chunk", "tool_call", "agent://focus",
                                        "tool_call_update", "message_chunk", "message_chunk", "turn_end"}));
    const json* focus = find(events, "agent://focus");
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ((*focus)["payload"],
              json({{"path", "src/app.txt"}, {"startLine", 2}, {"endLine", 4}, {"side", "RIGHT"}}));
    EXPECT_EQ((*focus)["sessionId"], session);
    EXPECT_EQ(answerOf(events), "NATIVE_AGENT_OK The selected code is part of this pull request.");
    // Index 4 is the tool_call_update in the sequence checked above; a change to that list has to
    // move this index too.
    const json& toolEnd = events[4]["payload"]["data"];
    EXPECT_EQ(toolEnd,
              json({{"promptId", "P1"}, {"toolCallId", "focus-1"}, {"title", "focus_lines"}, {"status", "completed"}}));
    // A normal end carries neither a stop reason nor an error.
    EXPECT_EQ(events.back()["payload"]["data"], json({{"promptId", "P1"}}));
}

// The fixture answers ECHO_PROMPT with the prompt it received, so the answer shows the text the
// engine built around the reviewer's words.
TEST_F(AgentEngine, TheFirstTurnCarriesTheReviewAndTheSelectedLines)
{
    const std::string session = startSession();
    const json selection = {{"path", "src/app.txt"}, {"startLine", 1}, {"endLine", 2}, {"side", "RIGHT"}};
    engine->result("send_agent_message",
                   {{"sessionId", session}, {"promptId", "P1"}, {"text", "ECHO_PROMPT"}, {"selection", selection}});
    const std::string first = answerOf(eventsUntilTurnEnd("P1"));
    EXPECT_NE(first.find("pull request #7 of acme/widgets"), std::string::npos) << first;
    EXPECT_NE(first.find("Widgets: header, rename and logo"), std::string::npos) << first;
    EXPECT_NE(first.find("1 | new header 1\n2 | new header 2\n"), std::string::npos) << first;
    EXPECT_NE(first.find("The reviewer asks:\nECHO_PROMPT"), std::string::npos) << first;

    // Sent in the same session and without a selection, so the engine has nothing to add but what
    // it would repeat from the first turn.
    send(session, "P2", "ECHO_PROMPT again");
    const std::string second = answerOf(eventsUntilTurnEnd("P2"));
    EXPECT_EQ(second.find("pull request #7"), std::string::npos) << "the preface comes once";
}

TEST_F(AgentEngine, PromptsQueueBehindTheRunningTurnAndCanBeTakenBack)
{
    const std::string session = startSession();
    EXPECT_EQ(send(session, "P1", "Explain at length. Do not use tools."), json({{"queued", false}}));
    // An update shows that P1 is under way, so the two prompts sent next have a turn to queue
    // behind.
    ASSERT_TRUE(engine->waitEvent("agent://update"));
    EXPECT_EQ(send(session, "P2", "second"), json({{"queued", true}}));
    EXPECT_EQ(send(session, "P3", "third"), json({{"queued", true}}));
    // Taking back P3 works once. The second try finds it gone and gives false, which is a plain
    // answer and not an error.
    EXPECT_EQ(engine->result("dequeue_agent_message", {{"sessionId", session}, {"promptId", "P3"}}), true);
    EXPECT_EQ(engine->result("dequeue_agent_message", {{"sessionId", session}, {"promptId", "P3"}}), false);
    EXPECT_EQ(engine->result("dequeue_agent_message", {{"sessionId", session}, {"promptId", "P1"}}), false)
        << "a running prompt is not in the queue";

    // Cancel ends the running turn and leaves the queue alone: P2 then starts with no further
    // request, as its prompt_started event shows.
    EXPECT_EQ(engine->result("cancel_agent_turn", {{"sessionId", session}}), true);
    const auto first = eventsUntilTurnEnd("P1");
    EXPECT_EQ(first.back()["payload"]["data"], json({{"promptId", "P1"}, {"stopReason", "cancelled"}}));
    const auto second = eventsUntilTurnEnd("P2");
    EXPECT_EQ(second.front()["payload"], json({{"kind", "prompt_started"}, {"data", {{"promptId", "P2"}}}}));
    EXPECT_NE(answerOf(second).find("NATIVE_AGENT_OK"), std::string::npos);
    // These are the events left over once P2 has ended. Had P3 stayed in the queue, it would have
    // been next to run.
    for (const auto& event : engine->takeEvents()) {
        EXPECT_EQ(event["params"]["payload"].dump().find("P3"), std::string::npos) << "P3 never ran";
    }
}

TEST_F(AgentEngine, APermissionIsAskedAndAnswered)
{
    const std::string session = startSession();
    send(session, "P1", "ASK_PERMISSION");
    const auto asked = engine->waitEvent("agent://permission");
    ASSERT_TRUE(asked);
    const json& request = (*asked)["params"]["payload"];
    EXPECT_EQ(request["title"], "Run the test suite");
    EXPECT_EQ(request["kind"], "execute");
    EXPECT_EQ(request["options"], json::parse(R"([{"id":"allow","label":"Allow"},{"id":"deny","label":"Deny"}])"));
    const std::string requestId = request["requestId"];

    // An option that was not offered is refused, but the request stays open, so the valid answer
    // on the next line still reaches the agent.
    expectValidation(engine->call("respond_permission", {{"requestId", requestId}, {"optionId", "maybe"}}));
    EXPECT_EQ(engine->result("respond_permission", {{"requestId", requestId}, {"optionId", "deny"}}), true);
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1")), "PERMISSION deny");
    // The id is spent with the first accepted answer. Even an option that was offered is now
    // refused, so a decision cannot be changed afterwards.
    expectValidation(engine->call("respond_permission", {{"requestId", requestId}, {"optionId", "allow"}}));
}

// An agent may offer thousands of options under a title of megabytes: the
// request is forwarded with the first options and the title's start, each
// cut saying so, and only an option forwarded can be chosen.
TEST_F(AgentEngine, APermissionOfManyOptionsAndALongTitleIsBounded)
{
    const std::string session = startSession();
    // The two numbers are the count of options and the title's length in bytes; 4194304 is 4 MiB.
    // Both come back in the notes checked below.
    send(session, "P1", "ASK_PERMISSION_MANY 3000 4194304");
    const auto asked = engine->waitEvent("agent://permission");
    ASSERT_TRUE(asked);
    const json& request = (*asked)["params"]["payload"];
    ASSERT_EQ(request["options"].size(), AgentPermission::kShownOptions);
    EXPECT_EQ(request["options"][0], json({{"id", "opt-0"}, {"label", "Option 0"}}));
    const std::string title = request["title"];
    // The bound covers the kept start of the title plus the two notes about the cuts, for which
    // 200 bytes are allowed.
    EXPECT_LT(title.size(), AgentPermission::kTitleBytes + 200);
    EXPECT_EQ(title.rfind("Run step 0. ", 0), 0u) << "the title's start is kept";
    EXPECT_NE(title.find("\u2026\n(Cut short: the agent's title is 4194304 bytes long.)"), std::string::npos);
    EXPECT_NE(title.find("offered 3000 options; only the first 8 are shown"), std::string::npos);
    const std::string requestId = request["requestId"];

    // Ids count from 0 and 8 options are shown, so opt-7 is the last one that can be chosen and
    // opt-8 the first that was cut. The agent did offer opt-8, but the reviewer never saw it, so
    // it must be refused.
    const std::string past = "opt-" + std::to_string(AgentPermission::kShownOptions);
    expectValidation(engine->call("respond_permission", {{"requestId", requestId}, {"optionId", past}}));
    EXPECT_EQ(engine->result("respond_permission", {{"requestId", requestId}, {"optionId", "opt-7"}}), true);
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1")), "PERMISSION opt-7");
}

// Cancelling while the agent waits for an answer must also settle that request, or the turn could
// not end. The fixture reports the outcome it was given, and the turn then closes with the
// cancelled stop reason.
TEST_F(AgentEngine, CancelAnswersAnOpenPermissionCancelled)
{
    const std::string session = startSession();
    send(session, "P1", "ASK_PERMISSION");
    const auto asked = engine->waitEvent("agent://permission");
    ASSERT_TRUE(asked);
    engine->result("cancel_agent_turn", {{"sessionId", session}});
    const auto events = eventsUntilTurnEnd("P1");
    EXPECT_EQ(answerOf(events), "PERMISSION cancelled");
    EXPECT_EQ(events.back()["payload"]["data"]["stopReason"], "cancelled");
    // The cancel has already answered the request, so a late click on its option is refused.
    expectValidation(engine->call("respond_permission",
                                  {{"requestId", (*asked)["params"]["payload"]["requestId"]}, {"optionId", "allow"}}));
}

TEST_F(AgentEngine, StopEndsAPendingPermissionAndRemovesTheWorktree)
{
    const std::string session = startSession();
    send(session, "P1", "ASK_PERMISSION");
    const auto asked = engine->waitEvent("agent://permission");
    ASSERT_TRUE(asked);
    ASSERT_EQ(worktrees().size(), 1u);
    EXPECT_EQ(engine->result("stop_agent_session", {{"sessionId", session}}), true);
    // No polling here: the reply to the stop must come after the worktree is removed. The tests
    // where the agent ends by itself have no such reply and have to poll.
    EXPECT_TRUE(worktrees().empty());
    // The stopped session takes its open request with it, and its id no longer accepts prompts.
    expectValidation(engine->call("respond_permission",
                                  {{"requestId", (*asked)["params"]["payload"]["requestId"]}, {"optionId", "allow"}}));
    expectValidation(engine->call("send_agent_message", {{"sessionId", session}, {"promptId", "P2"}, {"text", "hi"}}));
    // The round trips give a wrongly sent exit event time to arrive. The wait after them is zero
    // and looks just at what is already there.
    roundTrips();
    EXPECT_FALSE(engine->waitEvent("agent://exited", 0ms)) << "a stop that was asked for is no exit";
    EXPECT_EQ(engine->result("stop_agent_session", {{"sessionId", session}}), true) << "unknown ids stop quietly";
}

TEST_F(AgentEngine, SettingsChangeAndStartWithTheSavedOnes)
{
    // One saved value that the agent accepts and one that it does not. The bad one must neither
    // fail the start nor keep the good one from being applied.
    const std::string session = startSession(json::array(
        {{{"configId", "thought_level"}, {"value", "high"}}, {{"configId", "model"}, {"value", "no-such-model"}}}));
    // These are the settings reported by the start itself, so the saved thought level has to be
    // applied before that report is sent.
    const json& started = (*lastConfig)["payload"]["options"];
    EXPECT_EQ(started[0]["currentValue"], "fixture-fast") << "a refused saved value is skipped";
    EXPECT_EQ(started[1]["currentValue"], "high");

    EXPECT_EQ(
        engine->result("set_agent_config", {{"sessionId", session}, {"configId", "model"}, {"value", "fixture-deep"}}),
        true);
    // The change is announced with the list of options again, not just the changed value, so the
    // model is still read at index 0.
    const auto changed = engine->waitEvent("agent://config");
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["params"]["payload"]["options"][0]["currentValue"], "fixture-deep");
    // An unknown setting is a validation error. For a known setting with a value that is turned
    // down, the next check asks for an error of whatever kind.
    expectValidation(
        engine->call("set_agent_config", {{"sessionId", session}, {"configId", "colour"}, {"value", "red"}}));
    EXPECT_TRUE(engine->call("set_agent_config", {{"sessionId", session}, {"configId", "model"}, {"value", "nope"}})
                    .contains("error"));
}

struct AgentEndCase {
    const char* name;
    const char* prompt;
    const char* reason; // part of the exit's error text
};

// AgentEngine is already a GoogleTest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base class.
class AgentEnds : public AgentEngine, public ::testing::WithParamInterface<AgentEndCase> {};

// The prompt makes the agent fail in the middle of a turn. The session must end with one exit
// event that carries the reason, its worktree must go, and the engine must keep serving other
// calls.
TEST_P(AgentEnds, TheSessionEndsWithAgentExitedAndItsWorktreeGoes)
{
    const std::string session = startSession();
    send(session, "P1", GetParam().prompt);
    const auto exited = engine->waitEvent("agent://exited", 15s);
    ASSERT_TRUE(exited);
    EXPECT_EQ((*exited)["params"]["sessionId"], session);
    EXPECT_NE((*exited)["params"]["payload"]["error"].get<std::string>().find(GetParam().reason), std::string::npos)
        << (*exited)["params"]["payload"].dump();
    // The events received up to the exit are searched for a turn_end. A client that saw both would
    // be told twice, in different ways, that the prompt is over.
    for (const auto& event : engine->takeEvents()) {
        EXPECT_NE(event["params"]["payload"].value("kind", ""), "turn_end")
            << "the exit ends the prompt, not a failure";
    }
    // No request is open here whose reply could mark the end of the cleanup, so the folder is
    // polled for.
    EXPECT_TRUE(eventually([&] { return worktrees().empty(); }));
    expectValidation(engine->call("send_agent_message", {{"sessionId", session}, {"promptId", "P2"}, {"text", "hi"}}));
    EXPECT_EQ(engine->result("list_repos").size(), 1u) << "the engine still answers";
}

// The same crash is run twice because its error text must hold two things: the words "crashing as
// asked" and the exit status 3. The garbage row ends the session over unreadable output instead of
// a crash.
INSTANTIATE_TEST_SUITE_P(Faults, AgentEnds,
                         ::testing::Values(AgentEndCase{"crash", "CRASH_NOW", "crashing as asked"},
                                           AgentEndCase{"crash_status", "CRASH_NOW", "status 3"},
                                           AgentEndCase{"garbage", "GARBAGE_NOW", "not the Agent Client Protocol"}),
                         rowName);

struct EnvironmentCase {
    const char* name;
    const char* variable;
    const char* answer; // the start of the fixture's "ENV" line
};

class AgentEnvironment : public AgentEngine, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(AgentEnvironment, LeavesOutEveryWayToWriteToGitHub)
{
    const std::string session = startSession();
    send(session, "P1", std::string("ECHO_ENV ") + GetParam().variable);
    const std::string answer = answerOf(eventsUntilTurnEnd("P1"));
    // rfind with position 0 tests for a prefix. A row can therefore leave the end of the value
    // open, as "ENV GH_CONFIG_DIR=/" does: it asks for an absolute path without fixing which one.
    EXPECT_EQ(answer.rfind(GetParam().answer, 0), 0u) << answer;
}

// Six of the variables must be unset, but two must be set. Without GH_CONFIG_DIR, gh would fall
// back to its default folder and the sign-in kept there. GIT_CONFIG_KEY_0 belongs to git's way of
// passing settings through the environment, and here it has to name credential.helper, since
// unsetting it would leave the helpers from the user's git configuration in force.
INSTANTIATE_TEST_SUITE_P(
    Variables, AgentEnvironment,
    ::testing::Values(EnvironmentCase{"github_token", "GH_TOKEN", "ENV GH_TOKEN unset"},
                      EnvironmentCase{"review_tools_token", "QUILLET_MCP_TOKEN", "ENV QUILLET_MCP_TOKEN unset"},
                      EnvironmentCase{"gh_sign_in", "GH_CONFIG_DIR", "ENV GH_CONFIG_DIR=/"},
                      EnvironmentCase{"git_credentials", "GIT_CONFIG_KEY_0", "ENV GIT_CONFIG_KEY_0=credential.helper"},
                      EnvironmentCase{"ssh_agent", "SSH_AUTH_SOCK", "ENV SSH_AUTH_SOCK unset"},
                      EnvironmentCase{"git_askpass", "GIT_ASKPASS", "ENV GIT_ASKPASS unset"},
                      EnvironmentCase{"ssh_askpass", "SSH_ASKPASS", "ENV SSH_ASKPASS unset"},
                      EnvironmentCase{"git_ssh_command", "GIT_SSH_COMMAND", "ENV GIT_SSH_COMMAND unset"}),
    rowName);

struct StartRefusalCase {
    const char* name;
    json params; // merged over a valid request
};

class StartRefusals : public AgentEngine, public ::testing::WithParamInterface<StartRefusalCase> {};

TEST_P(StartRefusals, NothingStarts)
{
    // A request that would start a session, with a fresh id, so that a refusal can come from
    // nothing but the field the row replaces.
    json params = {{"scopeKey", key}, {"agentId", "fixture"}, {"sessionId", newId()}, {"config", json::array()}};
    // update replaces whole top-level fields: the row with a bad config swaps the empty array for
    // its own and keeps the other three fields.
    params.update(GetParam().params);
    expectValidation(engine->call("start_agent_session", params));
    EXPECT_TRUE(worktrees().empty());
}

// One bad field per row. "../../etc" stands for an id that would lead out of a folder if it were
// used in a path, and the last row has the number 3 where a setting's value must be text. Its
// config is parsed from JSON text because nested braces could be read by the JSON library as an
// object or an array.
INSTANTIATE_TEST_SUITE_P(Params, StartRefusals,
                         ::testing::Values(StartRefusalCase{"session_id_not_a_uuid", {{"sessionId", "../../etc"}}},
                                           StartRefusalCase{"unknown_agent", {{"agentId", "nobody"}}},
                                           StartRefusalCase{"unknown_scope", {{"scopeKey", "s1-nope"}}},
                                           StartRefusalCase{
                                               "config_not_text",
                                               {{"config", json::parse(R"([{"configId":"model","value":3}])")}}}),
                         rowName);

TEST_F(AgentEngine, AnAgentThatDiesWhileStartingFailsTheStartAlone)
{
    // The saved value makes the fixture crash while the settings are being applied, which is still
    // part of the start. The failure must therefore come back as this call's error.
    const json response = engine->call("start_agent_session",
                                       {{"scopeKey", key},
                                        {"agentId", "fixture"},
                                        {"sessionId", newId()},
                                        {"config", json::parse(R"([{"configId":"model","value":"crash-now"}])")}},
                                       60s);
    ASSERT_TRUE(response.contains("error")) << response.dump();
    EXPECT_NE(response["error"]["message"].get<std::string>().find("crashing while starting"), std::string::npos)
        << response.dump();
    // The same order as after a stop: round trips first, then a look without waiting, so that a
    // late exit event would be caught.
    roundTrips();
    EXPECT_FALSE(engine->waitEvent("agent://exited", 0ms)) << "there was no session to end";
    EXPECT_TRUE(eventually([&] { return worktrees().empty(); }));
}

// The first session is still running under this id. A second start with it is refused, or two
// sessions would share the one name that events and requests use to tell them apart.
TEST_F(AgentEngine, ASessionIdIsUsedOnce)
{
    const std::string session = startSession();
    expectValidation(
        engine->call("start_agent_session",
                     {{"scopeKey", key}, {"agentId", "fixture"}, {"sessionId", session}, {"config", json::array()}}));
}

// The repository can be removed while a session is running. Its worktree must be gone when the
// reply arrives, and the session's id must then be unknown to send_agent_message.
TEST_F(AgentEngine, RemovingTheRepositoryStopsItsSessions)
{
    const std::string session = startSession();
    ASSERT_EQ(worktrees().size(), 1u);
    EXPECT_EQ(engine->result("remove_repo", {{"repoId", repoId}}), true);
    EXPECT_TRUE(worktrees().empty());
    expectValidation(engine->call("send_agent_message", {{"sessionId", session}, {"promptId", "P1"}, {"text", "hi"}}));
}

// Covers one idle session and one in the middle of a turn, since shutdown has to clean up both.
TEST_F(AgentEngine, EndOfInputStopsTheAgentsAndRemovesTheirWorktrees)
{
    startSession();
    const std::string session = startSession();
    send(session, "P1", "Explain at length. Do not use tools.");
    // Makes sure the long turn is running before the input is closed.
    ASSERT_TRUE(engine->waitEvent("agent://update"));
    ASSERT_EQ(worktrees().size(), 2u);
    engine->closeStdin();
    // The engine must exit by itself with status 0 within three seconds, without waiting for the
    // long answer to finish. The worktrees are checked after the exit, when the engine can no
    // longer remove anything.
    EXPECT_EQ(engine->waitExit(3s), 0);
    EXPECT_TRUE(worktrees().empty());
}

} // namespace
} // namespace quillet::test
