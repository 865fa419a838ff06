// Live twins of the agent model's tests against the scripted fake engine:
// the same operations of a live review window's agent, here through the
// real engine on the offline fixture repository with the fixture agent
// (tests/tools/quillet-acp-fixture). One row per behaviour, named after the
// fake-engine test it mirrors.

#include "agent/AgentModel.h"
#include "agent/OverviewModel.h"
#include "review/ReviewModel.h"
#include "support/RealEngineReview.h"
#include "support/RowNames.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

// A live review of pull request 7 whose fixture agent session runs.
class LiveAgent : public RealEngineReview {
public:
    // The order matters: the agent comes from the model of the opened pull request, and it must be
    // chosen before the start button is tapped. The wait uses EXPECT because fatal assertions
    // cannot be used in a constructor, so the test body checks for a session itself.
    LiveAgent()
    {
        useFixtureAgent();
        startEngine();
        openPullRequest();
        agent = model->agent();
        chooseFixtureAgent();
        blockOn(agent->startButtonTapped());
        EXPECT_TRUE(waitFor([&] { return agent->ready(); })) << agent->status();
    }

    // Sends `text` and waits until its turn has ended.
    const AgentMessage& ask(const std::string& text, const std::string& promptID,
                            std::optional<LineSelection> selection = std::nullopt)
    {
        EXPECT_TRUE(blockOn(agent->send(text, std::move(selection), promptID, "send_agent_message")));
        // Both conditions are needed. Right after sending there may be no active prompt yet, which
        // would look like a finished turn, so the message must also have left "Starting".
        EXPECT_TRUE(waitFor([&] { return !agent->activePrompt() && message(promptID).status != "Starting"; }))
            << agent->status();
        return message(promptID);
    }

    // Finds the message by prompt id and throws if there is none, so a missing message fails the
    // test instead of returning a bad reference. The reference points into the model's list, so
    // look the message up again after the list may have changed.
    const AgentMessage& message(const std::string& promptID) const
    {
        for (const auto& message : agent->messages()) {
            if (message.id == promptID) {
                return message;
            }
        }
        throw std::runtime_error("no message " + promptID);
    }

    // Lists the entries of the worktrees directory under the engine's data directory. A directory
    // that cannot be opened gives an empty list, the same as one without worktrees. GLib owns each
    // name it returns, so the names are copied into strings.
    std::vector<std::string> worktrees() const
    {
        std::vector<std::string> out;
        if (GDir* dir = g_dir_open((fixture().dataDir + "/worktrees").c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(dir)) {
                out.emplace_back(name);
            }
            g_dir_close(dir);
        }
        return out;
    }

    std::shared_ptr<AgentModel> agent;
};

// The name identifies the row in the test output, so it must be unique and keep to letters, digits
// and underscores. `run` gets a review whose agent session has started.
struct LiveCase {
    const char* name;
    std::function<void(LiveAgent&)> run;
};

class AgentModelLive : public testing::TestWithParam<LiveCase> {};

TEST_P(AgentModelLive, AgainstTheRealEngineAndTheFixtureAgent)
{
    // Checked before LiveAgent is made, because its constructor starts the engine. Without the
    // binary the row is skipped, not failed.
    if (!hostEngineBuilt()) {
        GTEST_SKIP() << "quillet-host is not built";
    }
    LiveAgent live;
    // A failed start in the constructor does not end the test, so it ends here with the agent's
    // error and no row runs without a session.
    ASSERT_TRUE(live.agent->sessionID().has_value()) << live.agent->error().value_or("");
    GetParam().run(live);
}

const LiveCase kCases[] = {
    {"StartSendsTheChosenAgentAndItsOwnSessionID",
     [](LiveAgent& live) {
         EXPECT_EQ(live.agent->status(), "Agent ready");
         ASSERT_EQ(live.agent->settings().size(), 2u);
         EXPECT_EQ(live.agent->settings()[0].label(), "Model");
         EXPECT_EQ(live.agent->settings()[0].groups().size(), 2u);
         // One session has one worktree. StopRemovesTheWorktree checks the other end, where none
         // is left.
         EXPECT_EQ(live.worktrees().size(), 1u);
     }},
    {"PromptRunsThroughItsStatuses",
     [](LiveAgent& live) {
         const AgentMessage& message = live.ask("Why?", "p1");
         EXPECT_EQ(message.status, "Complete");
         EXPECT_EQ(message.answer, "NATIVE_AGENT_OK The selected code is part of this pull request.");
         EXPECT_EQ(message.thought, "Reading the selection.");
         // The tool's title and its latest state are joined into one line of text.
         EXPECT_EQ(message.tools.at("look-1"), "Read the diff · completed");
         EXPECT_EQ(live.agent->status(), "Agent ready");
     }},
    {"FocusAndAnnotationReachTheReview",
     [](LiveAgent& live) {
         const LineSelection lines{"src/app.txt", 2, 3, LineSelection::Side::right};
         live.ask("Use the review MCP focus_lines tool to focus src/app.txt, lines 2-3, side RIGHT.", "p1", lines);
         // The focus reaches the review apart from the end of the turn, so it has its own wait.
         // The same goes for the note below.
         ASSERT_TRUE(live.waitFor([&] { return live.model->agentFocus().has_value(); }));
         EXPECT_EQ(*live.model->agentFocus(), lines);
         EXPECT_EQ(live.message("p1").selection, lines);
         live.ask(R"(MCP_TOOL annotate_line {"path":"src/app.txt","line":2,"side":"RIGHT","note":"A header."})", "p2");
         ASSERT_TRUE(live.waitFor([&] { return !live.model->notes().empty(); }));
         // The review puts "Agent: " in front of the note's text, so "A header." becomes "Agent: A
         // header."
         EXPECT_EQ(live.model->notes().back().body, "Agent: A header.");
     }},
    {"GeneratedOverviewIsLoadedIntoTheReview",
     [](LiveAgent& live) {
         EXPECT_FALSE(live.model->overview()->record().has_value());
         ASSERT_TRUE(live.model->canGenerateOverview());
         blockOn(live.model->generateOverviewButtonTapped());
         // The tap returns before the overview is there. The record appears only once the agent
         // has produced it and the review has loaded it.
         ASSERT_TRUE(live.waitFor([&] { return live.model->overview()->record().has_value(); }));
         const PROverviewRecord& record = *live.model->overview()->record();
         EXPECT_EQ(record.agent, "Local ACP fixture");
         EXPECT_EQ(record.overview.json()["summary"], "The fixture agent's overview.");
     }},
    {"CancelAsksTheEngineToEndTheRunningTurn",
     [](LiveAgent& live) {
         // Sent directly and not through ask(), which would wait for the very turn this row wants
         // to interrupt.
         ASSERT_TRUE(blockOn(
             live.agent->send("Explain at length. Do not use tools.", std::nullopt, "p1", "send_agent_message")));
         // Waiting for the first part of the answer makes sure that the cancel meets a turn that
         // is under way.
         ASSERT_TRUE(live.waitFor([&] { return live.agent->activePrompt() && !live.message("p1").answer.empty(); }));
         blockOn(live.agent->cancelButtonTapped());
         ASSERT_TRUE(live.waitFor([&] { return !live.agent->activePrompt(); }));
         EXPECT_EQ(live.message("p1").status, "cancelled");
     }},
    {"DequeueRemovesOnlyWhatTheEngineTookBack",
     [](LiveAgent& live) {
         ASSERT_TRUE(blockOn(
             live.agent->send("Explain at length. Do not use tools.", std::nullopt, "p1", "send_agent_message")));
         // The second prompt is queued only while another turn runs, so p1 has to be active first.
         ASSERT_TRUE(live.waitFor([&] { return live.agent->activePrompt().has_value(); }));
         ASSERT_TRUE(blockOn(live.agent->send("Later.", std::nullopt, "p2", "send_agent_message")));
         EXPECT_EQ(live.message("p2").status, "Queued");
         blockOn(live.agent->dequeueButtonTapped("p2"));
         EXPECT_EQ(live.agent->messages().size(), 1u);
         // The long turn is ended here so that the row does not finish with it still running.
         blockOn(live.agent->cancelButtonTapped());
         ASSERT_TRUE(live.waitFor([&] { return !live.agent->activePrompt(); }));
     }},
    {"AnsweredRequestLeavesTheList",
     [](LiveAgent& live) {
         // The turn stays open until the request is answered, so ask() would wait for an end that
         // cannot come yet.
         ASSERT_TRUE(blockOn(live.agent->send("ASK_PERMISSION", std::nullopt, "p1", "send_agent_message")));
         ASSERT_TRUE(live.waitFor([&] { return !live.agent->permissions().empty(); }));
         EXPECT_EQ(live.agent->permissions()[0].title, "Run the test suite");
         blockOn(live.agent->permissionButtonTapped(live.agent->permissions()[0], "allow"));
         EXPECT_TRUE(live.agent->permissions().empty());
         ASSERT_TRUE(live.waitFor([&] { return !live.agent->activePrompt(); }));
         // The agent repeats the option it was given, which shows that the id "allow" travelled
         // all the way to it.
         EXPECT_EQ(live.message("p1").answer, "PERMISSION allow");
     }},
    {"ChangedSettingIsShownWithTheAgentsNextReport",
     [](LiveAgent& live) {
         blockOn(live.agent->settingChanged(live.agent->settings()[0], "fixture-deep"));
         // The new value is shown once the agent reports its configuration again, so the row waits
         // for it instead of checking right after the change.
         ASSERT_TRUE(live.waitFor([&] { return live.agent->settings()[0].currentValue == "fixture-deep"; }));
         EXPECT_FALSE(live.agent->error().has_value());
     }},
    {"AgentExitEndsTheSession",
     [](LiveAgent& live) {
         ASSERT_TRUE(blockOn(live.agent->send("CRASH_NOW", std::nullopt, "p1", "send_agent_message")));
         // The prompt itself is accepted, and the crash shows only later, when the model drops its
         // session id.
         ASSERT_TRUE(live.waitFor([&] { return !live.agent->sessionID().has_value(); }));
         EXPECT_EQ(live.message("p1").status, "Agent exited");
         EXPECT_EQ(live.agent->status(), "Agent exited. Start a new session to continue.");
         // Only part of the text is compared, because the error may hold more than the agent's own
         // last words.
         EXPECT_NE(live.agent->error().value_or("").find("crashing as asked"), std::string::npos);
     }},
    {"StopRemovesTheWorktree",
     [](LiveAgent& live) {
         // There is no wait after this: when the stop has finished, the session id and the
         // worktree must both be gone already.
         blockOn(live.agent->stopButtonTapped());
         EXPECT_FALSE(live.agent->sessionID().has_value());
         EXPECT_TRUE(live.worktrees().empty());
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, AgentModelLive, testing::ValuesIn(kCases), test::rowName);

} // namespace
