// The store-backed methods besides drafts: repositories, draft counts,
// overviews and view reports.

#include "HostClient.h"
#include "ScopeFixture.h"
#include "support/RowNames.h"
#include "support/Validation.h"

#include "store/Store.h"

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

// The comparison is of the whole object, so a member added to the answer or missing from it fails
// the test as much as a wrong value does.
TEST(StoreMethodsTest, ListReposAnswersEngineRepos)
{
    SeededEngine seed;
    const json repos = seed.engine->result("list_repos");
    ASSERT_EQ(repos.size(), 1u);
    EXPECT_EQ(
        repos[0],
        (json{{"id", seed.fixture.repoId}, {"path", seed.fixture.repoPath}, {"owner", "acme"}, {"name", "widgets"}}));
}

TEST(StoreMethodsTest, DraftCountsPerPullRequest)
{
    SeededEngine seed;
    auto& engine = *seed.engine;
    const auto& f = seed.fixture;
    // A known repository without drafts answers an empty array, neither null nor an error.
    EXPECT_EQ(engine.result("draft_counts", {{"repoId", f.repoId}}), json::array());
    // Two drafts go under one scope key and one under the earlier key, so a count taken per scope
    // would give 2 and 1 instead of the single 3 expected below.
    for (const auto& key : {f.scopeKey, f.scopeKey, f.earlierScopeKey}) {
        engine.result("create_draft",
                      {{"scopeKey", key}, {"path", "added.txt"}, {"line", 1}, {"side", "RIGHT"}, {"body", "b"}});
    }
    // All scopes of the pull request count.
    EXPECT_EQ(engine.result("draft_counts", {{"repoId", f.repoId}}), json::array({{{"prNumber", 7}, {"count", 3}}}));
    // An unknown repository is refused, which keeps it distinct from a known one that has no
    // drafts.
    const json unknown = engine.call("draft_counts", {{"repoId", "nope"}});
    expectValidation(unknown);
}

TEST(StoreMethodsTest, RemoveRepoTakesItsDraftsAndScopes)
{
    SeededEngine seed;
    auto& engine = *seed.engine;
    const auto& f = seed.fixture;
    engine.result("create_draft",
                  {{"scopeKey", f.scopeKey}, {"path", "added.txt"}, {"line", 1}, {"side", "RIGHT"}, {"body", "b"}});
    EXPECT_EQ(engine.result("remove_repo", {{"repoId", f.repoId}}), true);
    EXPECT_EQ(engine.result("list_repos"), json::array());
    // The scope went with the repository, so its key is now refused rather than answered with an
    // empty list of drafts.
    expectValidation(engine.call("list_drafts", {{"scopeKey", f.scopeKey}}));
    // Removing it again refuses: the id is unknown now.
    expectValidation(engine.call("remove_repo", {{"repoId", f.repoId}}));
    // A fresh engine process reads the list from the database again, which shows that the removal
    // was stored and not just applied in memory.
    engine.restart();
    EXPECT_EQ(engine.result("list_repos"), json::array());
}

TEST(StoreMethodsTest, GetOverviewIsNullUntilOneIsStored)
{
    SeededEngine seed;
    auto& engine = *seed.engine;
    const auto& f = seed.fixture;
    // The whole response is taken here, because the test must tell a result member that is present
    // and null from one that is absent.
    const json none = engine.call("get_overview", {{"scopeKey", f.scopeKey}});
    ASSERT_TRUE(none.contains("result"));
    EXPECT_TRUE(none["result"].is_null());

    // Overviews are written by agent sessions; stand in for one here.
    engine.closeStdin();
    // The engine must have exited before the test opens its database, so that the row is written
    // while no engine is running and the restarted one finds it there.
    ASSERT_EQ(engine.waitExit(), 0);
    {
        host::Store store(engine.dataDir() + "/engine.sqlite3");
        host::OverviewRow row;
        row.repoId = f.repoId;
        row.prNumber = 7;
        row.headSha = f.headSha;
        row.agent = "codex";
        row.createdAt = "2026-01-02T03:04:05Z";
        row.overview = {{"summary", "Adds a line."}, {"sections", json::array()}};
        store.insertOverview(row);
    }
    engine.restart();
    // The row was stored with the pull request and a head commit, not with a scope key. Asking
    // through the earlier scope shows that any scope of pull request 7 finds it, and that the
    // answer keeps the stored headSha.
    const json overview = engine.result("get_overview", {{"scopeKey", f.earlierScopeKey}});
    EXPECT_EQ(overview,
              (json{{"repoId", f.repoId},
                    {"prNumber", 7},
                    {"headSha", f.headSha},
                    {"agent", "codex"},
                    {"createdAt", "2026-01-02T03:04:05Z"},
                    {"overview", {{"summary", "Adds a line."}, {"sections", json::array()}}}}));
    expectValidation(engine.call("get_overview", {{"scopeKey", "nope"}}));
}

// One report and whether the engine should take it. The name becomes the test's suffix through
// rowName, so it has to be unique and made of letters, digits or underscores.
struct ViewReport {
    const char* name;
    json params; // scopeKey added by the test
    bool accepted;
};

class ReportViewStateTest : public testing::TestWithParam<ViewReport> {};

TEST_P(ReportViewStateTest, Answers)
{
    SeededEngine seed;
    // The parameters are copied because the scope key exists only once the engine is seeded, long
    // after the rows were built.
    json params = GetParam().params;
    params["scopeKey"] = seed.fixture.scopeKey;
    const json response = seed.engine->call("report_view_state", params);
    // An accepted report answers plain true; a refused one has to be a validation error, not just
    // any failure.
    if (GetParam().accepted) {
        EXPECT_EQ(response["result"], true) << response.dump();
    } else {
        expectValidation(response);
    }
}

// The rows go from no optional member at all to each member malformed in one way. In the reversed
// selection the start, 5, lies after the end, 4, while the side is valid, so only the order of the
// lines can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReportViewStateTest,
    testing::Values(
        ViewReport{"bare", json::object(), true}, ViewReport{"fileOnly", {{"recentFile", "src/app.txt"}}, true},
        ViewReport{"selection",
                   {{"recentFile", "src/app.txt"},
                    {"selection", {{"path", "src/app.txt"}, {"startLine", 2}, {"endLine", 4}, {"side", "RIGHT"}}}},
                   true},
        ViewReport{"selectionBadSide",
                   {{"selection", {{"path", "src/app.txt"}, {"startLine", 2}, {"endLine", 4}, {"side", "up"}}}},
                   false},
        ViewReport{"selectionReversed",
                   {{"selection", {{"path", "src/app.txt"}, {"startLine", 5}, {"endLine", 4}, {"side", "LEFT"}}}},
                   false},
        ViewReport{"selectionNotObject", {{"selection", "src/app.txt:4"}}, false},
        ViewReport{"recentFileNotText", {{"recentFile", 4}}, false}),
    rowName);

// The key is the only parameter and the bare row above is accepted with a known one, so the
// refusal here comes from the scope alone.
TEST(StoreMethodsTest, ReportViewStateNeedsAKnownScope)
{
    HostClient engine;
    expectValidation(engine.call("report_view_state", {{"scopeKey", "nope"}}));
}

} // namespace
} // namespace quillet::test
