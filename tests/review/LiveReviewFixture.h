#pragma once

// A review window's model loaded through the scripted fake engine, with an
// available agent and a commit range to switch to, for the tests of line
// actions, questions and agent review events.

#include "review/ReviewModel.h"

#include "FakeEngineScenario.h"
#include "ReviewModelTestSupport.h"
#include "core/MainLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quillet::test {

class LiveReviewFixture {
public:
    LiveReviewFixture()
    {
        engine.method("discover_agents")
            = {{"result", {{{"id", "fixture"}, {"name", "Fixture"}, {"available", true}, {"installable", false}}}}};
        engine.method("start_agent_session") = {{"result", {{"sessionId", "ignored"}}}};
        engine.method("send_agent_message") = {{"result", {{"queued", true}}}};
        engine.method("generate_overview") = {{"result", {{"queued", true}}}};
        engine.method("stop_agent_session") = {{"result", true}};
        // A range holds README.md only.
        engine.method("get_range_diff")
            = {{"result",
                {{"diff",
                  {{"scopeKey", kScope}, {"patch", ""}, {"files", {engine.method("get_diff")["result"]["files"][1]}}}},
                 {"oldRev", "c1"},
                 {"baseMergesRemoved", false}}}};
    }

    static constexpr const char* kScope = "s1-fixture";

    // Loads the window and lets the sub-models' own loads finish.
    std::shared_ptr<ReviewModel> loaded()
    {
        auto model = ReviewModel::create(snapshotWith({}, "placeholder"), engine.client(),
                                         ReviewPreferences::makeNonPersisting());
        model->setWindowKey(ReviewWindowKey{"repo-1", 7});
        blockOn(model->loadReviewWindow(ReviewWindowKey{"repo-1", 7}));
        EXPECT_TRUE(engine.waitUntilQuiet());
        return model;
    }

    // The range from c1 to `to`; "head" is the pull request's head.
    static void showRange(ReviewModel& model, const std::string& to)
    {
        blockOn(model.ranges()->choose(CommitRangeChoice{"c1", to, CommitRangeChoice::Kind::commits, {"c2"}}));
    }

    static LineSelection lines(std::string path, std::int64_t start, std::int64_t end,
                               LineSelection::Side side = LineSelection::Side::right)
    {
        return LineSelection{std::move(path), start, end, side};
    }

    FakeEngineScenario engine{"engine-load.json"};
};

} // namespace quillet::test
