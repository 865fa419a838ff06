// A clone moved away while its pull request is open and an agent session
// works on it: each request that reads the clone says that the clone at its
// path is gone or moved, not git's usage text or a program that could not
// start, and stopping the session ends its agent and answers ok.

#include "AgentEngine.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <functional>
#include <string>

namespace quillet::test {
namespace {

using nlohmann::json;

struct MovedRequestRow {
    const char* name;
    const char* method;
    // The request's parameters, given the review's scope key and fixture.
    std::function<json(const std::string& key, const FixtureRepo& repo)> params;
    // What the answer says before the sentence.
    const char* lead = "";
};

using quillet::test::PrintTo;

class MovedClone : public AgentEngine {
protected:
    void moveAway() { ASSERT_EQ(g_rename(clone.c_str(), (clone + "-moved").c_str()), 0); }
};

class MovedCloneRequest : public MovedClone, public ::testing::WithParamInterface<MovedRequestRow> {};

TEST_P(MovedCloneRequest, SaysTheCloneIsGoneOrMoved)
{
    moveAway();
    const json answer = engine->call(GetParam().method, GetParam().params(key, repo), std::chrono::seconds(60));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["message"], GetParam().lead + ("The clone at " + clone + " is gone or moved."));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MovedCloneRequest,
    ::testing::Values(MovedRequestRow{"diffIgnoringWhitespace", "get_diff",
                                      [](const std::string& key, const FixtureRepo&) {
                                          return json{{"scopeKey", key}, {"ignoreWhitespace", true}};
                                      }},
                      MovedRequestRow{"commits", "list_commits",
                                      [](const std::string& key, const FixtureRepo&) {
                                          return json{{"scopeKey", key}};
                                      }},
                      MovedRequestRow{"fileContents", "get_file_contents",
                                      [](const std::string& key, const FixtureRepo&) {
                                          return json{{"scopeKey", key}, {"path", "README.md"}};
                                      }},
                      MovedRequestRow{"rangeDiff", "get_range_diff",
                                      [](const std::string& key, const FixtureRepo& repo) {
                                          return json{{"scopeKey", key},
                                                      {"from", repo.sha("C1")},
                                                      {"to", repo.sha("HEAD7")},
                                                      {"includeBaseMerges", true},
                                                      {"ignoreWhitespace", false}};
                                      }},
                      MovedRequestRow{"agentSession", "start_agent_session",
                                      [](const std::string& key, const FixtureRepo&) {
                                          return json{{"scopeKey", key},
                                                      {"agentId", "fixture"},
                                                      {"sessionId", "6A0C3C52-8A0E-4C47-9A55-0D6B1B3E6A12"},
                                                      {"config", json::array()}};
                                      },
                                      "Local ACP fixture could not start: "}),
    rowName);

TEST_F(MovedClone, StoppingASessionEndsItsAgentAndAnswersOk)
{
    const std::string session = startSession();
    ASSERT_EQ(worktrees().size(), 1u);
    moveAway();
    const json answer = engine->call("stop_agent_session", {{"sessionId", session}}, std::chrono::seconds(60));
    EXPECT_EQ(answer["result"], true) << answer.dump();
    EXPECT_TRUE(worktrees().empty());
    EXPECT_EQ(engine->result("stop_agent_session", {{"sessionId", session}}), true);
}

} // namespace
} // namespace quillet::test
