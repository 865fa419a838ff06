// Which signals a change raises: the review model names the concerns each
// change touches, so that a view wakes only for what it draws, and a
// streamed agent answer reaches the transcript's observers alone.

#include "LiveReviewFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace quillet;
using namespace quillet::test;

namespace {

// What one change raised, counted from the signals.
struct Raised {
    ReviewConcerns review;
    int reviewEmissions = 0;
    int session = 0;
    int transcript = 0;
};

class ReviewConcernsTest : public testing::Test {
protected:
    // A live review whose agent session runs, with a prompt working.
    std::shared_ptr<ReviewModel> withWorkingPrompt()
    {
        auto model = fixture.loaded();
        blockOn(model->agent()->prepareInlineSession());
        EXPECT_TRUE(model->agent()->sessionID().has_value());
        EXPECT_TRUE(blockOn(model->agent()->send("Why?", std::nullopt, "p1", "send_agent_message")));
        deliver(*model, {{"kind", "prompt_started"}, {"data", {{"promptId", "p1"}}}});
        return model;
    }

    static void deliver(ReviewModel& model, nlohmann::json payload)
    {
        // Decoded as the engine client decodes it.
        const auto event = TypedEngineEvent::decode(EngineEvent{LiveReviewFixture::kScope, *model.agent()->sessionID(),
                                                                "agent://update", JSONValue(std::move(payload))});
        ASSERT_TRUE(event.has_value()) << "the update decodes";
        model.agent()->receive(*event);
    }

    // Counts the signals from here on, until the connections end with the test.
    void watch(ReviewModel& model)
    {
        connections.push_back(model.signalChanged().connect([this](ReviewConcerns concerns) {
            raised.review |= concerns;
            ++raised.reviewEmissions;
        }));
        connections.push_back(model.agent()->signalSession().connect([this] { ++raised.session; }));
        connections.push_back(model.agent()->signalTranscript().connect([this] { ++raised.transcript; }));
    }

    void TearDown() override
    {
        for (auto& connection : connections) {
            connection.disconnect();
        }
    }

    LiveReviewFixture fixture;
    Raised raised;
    std::vector<sigc::connection> connections;
};

// --- Agent updates ------------------------------------------------------------

struct AgentUpdateCase {
    const char* name;
    nlohmann::json payload;
    // Whether more than the messages changed (the active prompt, the status).
    bool session;
    friend void PrintTo(const AgentUpdateCase& row, std::ostream* out) { *out << row.name; }
};

class AgentUpdates : public ReviewConcernsTest, public testing::WithParamInterface<AgentUpdateCase> {};

TEST_P(AgentUpdates, ReachTheTranscriptAndNotTheReviewModel)
{
    auto model = withWorkingPrompt();
    watch(*model);
    deliver(*model, GetParam().payload);
    // The update is handled synchronously: its transcript signal is the
    // event after which the others would have been raised.
    EXPECT_EQ(raised.transcript, 1);
    EXPECT_EQ(raised.session, GetParam().session ? 1 : 0);
    EXPECT_EQ(raised.reviewEmissions, 0) << "the review model forwards no agent change";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AgentUpdates,
    testing::Values(
        AgentUpdateCase{"MessageChunk", {{"kind", "message_chunk"}, {"data", {{"text", "Because "}}}}, false},
        AgentUpdateCase{"ThoughtChunk", {{"kind", "thought_chunk"}, {"data", {{"text", "Hmm."}}}}, false},
        AgentUpdateCase{
            "ToolCall",
            {{"kind", "tool_call"}, {"data", {{"toolCallId", "t"}, {"title", "Read"}, {"status", "pending"}}}},
            false},
        AgentUpdateCase{"PromptStarted", {{"kind", "prompt_started"}, {"data", {{"promptId", "p1"}}}}, true},
        AgentUpdateCase{"TurnEnd", {{"kind", "turn_end"}, {"data", {{"stopReason", "end_turn"}}}}, true}),
    [](const testing::TestParamInfo<AgentUpdateCase>& info) { return info.param.name; });

// --- Review state -----------------------------------------------------------

struct ReviewChangeCase {
    const char* name;
    std::function<void(ReviewModel&)> change;
    // Every concern the change's emissions name, together.
    ReviewConcerns concerns;
    friend void PrintTo(const ReviewChangeCase& row, std::ostream* out) { *out << row.name; }
};

class ReviewChanges : public ReviewConcernsTest, public testing::WithParamInterface<ReviewChangeCase> {};

TEST_P(ReviewChanges, NameTheirOwnConcernOnly)
{
    auto model = fixture.loaded();
    watch(*model);
    GetParam().change(*model);
    EXPECT_GT(raised.reviewEmissions, 0);
    EXPECT_EQ(raised.review, GetParam().concerns);
    EXPECT_EQ(raised.transcript, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReviewChanges,
    testing::Values(
        ReviewChangeCase{"Question", [](ReviewModel& m) { m.setQuestion("Why?"); }, ReviewConcern::question},
        ReviewChangeCase{"SelectedFile", [](ReviewModel& m) { m.setSelectedPath("README.md"); },
                         ReviewConcern::selection},
        ReviewChangeCase{"Error", [](ReviewModel& m) { m.setError("Broken."); }, ReviewConcern::status},
        ReviewChangeCase{"DiffStyle", [](ReviewModel& m) { m.setDiffStyle(DiffStyle::unified); },
                         ReviewConcern::display},
        // The tree of all files stays as it is: nothing of the snapshot moves.
        ReviewChangeCase{"ViewedMark", [](ReviewModel& m) { blockOn(m.viewedButtonTapped("README.md")); },
                         ReviewConcern::viewed},
        // README.md is viewed: the tree of unviewed files is a new one.
        ReviewChangeCase{"UnviewedFilter", [](ReviewModel& m) { m.setFileFilter(FileReviewFilter::unviewed); },
                         ReviewConcern::selection | ReviewConcern::snapshot}),
    [](const testing::TestParamInfo<ReviewChangeCase>& info) { return info.param.name; });

} // namespace
