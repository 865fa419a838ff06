// A shallow clone opens a pull request whose merge base lies beyond its
// history by deepening that history from origin; one within its depth opens
// as in a full clone, without a fetch; and where origin cannot be reached
// the reviewer reads that the clone is shallow and how to make it whole. A
// pull request whose head merged its base, in a clone whose history stops
// inside its commits, or whose base's history stops above its fork, lists
// them alone once the history is deepened, or says that its list misses some
// and how to fix it.

#include "FixtureRepo.h"
#include "GitRecorder.h"
#include "HistoryFixture.h"
#include "HostClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace quillet::test {
namespace {

using nlohmann::json;

class ShallowClone : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorderFolder = HostClient::makeTempDir();
        recorder = std::make_unique<GitRecorder>(recorderFolder);
    }
    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(recorderFolder);
    }

    // Pull request 7's scope in a clone of origin made with `options`.
    json openIn(const std::vector<std::string>& options)
    {
        shallow = repo.cloneOrigin("shallow", options);
        HostClient::Options engineOptions;
        engineOptions.dataDir = repo.dataDir;
        engineOptions.env = recorder->env();
        engine = std::make_unique<HostClient>(engineOptions);
        repoId = engine->result("add_repo", {{"path", shallow}})["id"];
        recorder->clear();
        return engine->call("open_pr", {{"repoId", repoId}, {"prNumber", 7}}, std::chrono::seconds(60));
    }

    std::size_t fetches() const { return recorder->runsWith("fetch"); }

    ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    std::string shallow;
    std::string recorderFolder;
    std::unique_ptr<GitRecorder> recorder;
    std::unique_ptr<HostClient> engine;
    json repoId;
};

// Both branches one commit deep: the head's parents are beyond the clone's
// history, and the merge base with them.
TEST_F(ShallowClone, DeepensAHistoryThatStopsShortOfTheMergeBase)
{
    const json opened = openIn({"--depth=1", "--no-single-branch"});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    const json scope = opened["result"]["scope"];
    EXPECT_EQ(scope["mergeBaseSha"], repo.sha("BASE1"));
    EXPECT_EQ(scope["headSha"], repo.sha("HEAD7"));
    const json diff = engine->result("get_diff", {{"scopeKey", scope["key"]}});
    EXPECT_NE(diff["patch"].get<std::string>().find("+new header 1"), std::string::npos);
    const json commits = engine->result("list_commits", {{"scopeKey", scope["key"]}});
    EXPECT_EQ(commits["commits"].size(), 4u) << commits.dump();
}

TEST_F(ShallowClone, OpensAPullRequestWithinItsDepthWithoutFetching)
{
    const json opened = openIn({"--depth=3", "--no-single-branch"});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    EXPECT_EQ(opened["result"]["scope"]["mergeBaseSha"], repo.sha("BASE1"));
    EXPECT_EQ(fetches(), 0u);
    EXPECT_EQ(runGit(shallow, {"rev-parse", "--is-shallow-repository"}), "true");
}

TEST_F(ShallowClone, SaysHowToUnshallowWhenOriginCannotBeReached)
{
    shallow = repo.cloneOrigin("shallow", {"--depth=1", "--no-single-branch"});
    std::filesystem::rename(repo.root + "/origin.git", repo.root + "/origin-gone.git");
    HostClient::Options engineOptions;
    engineOptions.dataDir = repo.dataDir;
    engine = std::make_unique<HostClient>(engineOptions);
    repoId = engine->result("add_repo", {{"path", shallow}})["id"];
    const json answer = engine->call("open_pr", {{"repoId", repoId}, {"prNumber", 7}}, std::chrono::seconds(60));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const std::string message = answer["error"]["message"];
    EXPECT_EQ(message.rfind("The merge base of this pull request lies beyond the history of the shallow clone at ", 0),
              0u)
        << message;
    EXPECT_NE(message.find("could not fetch more of it from origin. Run git fetch --unshallow in "), std::string::npos)
        << message;
    EXPECT_EQ(message.find("no common history"), std::string::npos) << message;
}

// Pull request 8's head is only in origin, and 7's merge base lies beyond a
// history one commit deep: a head's fetch and a deepening run.
TEST_F(ShallowClone, LeavesTheClonesFetchHeadAsTheReviewersLastFetchLeftIt)
{
    shallow = repo.cloneOrigin("shallow", {"--depth=1", "--no-single-branch"});
    const std::string fetchHead = shallow + "/.git/FETCH_HEAD";
    const std::string reviewers = repo.sha("BASE1") + "\t\tbranch 'main' of https://github.com/acme/widgets\n";
    ASSERT_TRUE(g_file_set_contents(fetchHead.c_str(), reviewers.c_str(), -1, nullptr));
    HostClient::Options engineOptions;
    engineOptions.dataDir = repo.dataDir;
    engineOptions.env = recorder->env();
    engine = std::make_unique<HostClient>(engineOptions);
    repoId = engine->result("add_repo", {{"path", shallow}})["id"];
    for (const int number : {7, 8}) {
        const json opened
            = engine->call("open_pr", {{"repoId", repoId}, {"prNumber", number}}, std::chrono::seconds(60));
        ASSERT_TRUE(opened.contains("result")) << opened.dump();
    }
    EXPECT_GE(recorder->runsWith("+refs/pull/8/head:refs/quillet/pull/8/head"), 1u);
    EXPECT_GE(recorder->runsWith("--deepen=100"), 1u);
    gchar* text = nullptr;
    ASSERT_TRUE(g_file_get_contents(fetchHead.c_str(), &text, nullptr, nullptr));
    EXPECT_EQ(std::string(text), reviewers);
    g_free(text);
}

// The commits of list_commits' answer, by fixture name, older first; base
// merges marked with "*".
std::vector<std::string> commitNames(const FixtureRepo& repo, const json& catalog)
{
    std::vector<std::string> names;
    for (const auto& commit : catalog["commits"]) {
        std::string name = commit["sha"];
        for (const char* known : {"C1", "C2", "C3", "C4"})
            if (repo.sha(known) == name)
                name = known;
        names.push_back(name + (commit["baseMerge"] == true ? "*" : ""));
    }
    return names;
}

// Three commits deep, the head's history ends at C2: the merge base (the
// base's tip, which C3 merged) is there, C1 is not.
TEST_F(ShallowClone, ListsEveryCommitOfAPullRequestItsHistoryStopsInside)
{
    const json opened = openIn({"--depth=3", "--no-single-branch"});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    ASSERT_EQ(opened["result"]["scope"]["mergeBaseSha"], repo.sha("BASE1"));
    const json catalog = engine->result("list_commits", {{"scopeKey", opened["result"]["scope"]["key"]}});
    EXPECT_EQ(commitNames(repo, catalog), (std::vector<std::string>{"C1", "C2", "C3*", "C4"})) << catalog.dump();
    EXPECT_FALSE(catalog.contains("incomplete")) << catalog.dump();
    EXPECT_EQ(fetches(), 1u);

    // Whole now: listed again without a fetch.
    recorder->clear();
    EXPECT_EQ(engine->result("list_commits", {{"scopeKey", opened["result"]["scope"]["key"]}}), catalog);
    EXPECT_EQ(fetches(), 0u);
}

TEST_F(ShallowClone, SaysTheCommitListMissesCommitsWhenOriginCannotBeReached)
{
    const json opened = openIn({"--depth=3", "--no-single-branch"});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    std::filesystem::rename(repo.root + "/origin.git", repo.root + "/origin-gone.git");
    const json catalog = engine->result("list_commits", {{"scopeKey", opened["result"]["scope"]["key"]}});
    EXPECT_EQ(commitNames(repo, catalog), (std::vector<std::string>{"C2", "C3*", "C4"})) << catalog.dump();
    ASSERT_TRUE(catalog.contains("incomplete")) << catalog.dump();
    const std::string message = catalog["incomplete"];
    EXPECT_EQ(message.rfind("This list misses commits of the pull request: the shallow clone at " + shallow, 0), 0u)
        << message;
    EXPECT_NE(message.find("could not fetch more of its history from origin. Run git fetch --unshallow in " + shallow
                           + ", then refresh the commits."),
              std::string::npos)
        << message;
}

// A clone of one branch, five commits deep, of a base c1..c30 whose pull
// request forked at c10, added f1..f3 and merged the base's tip: the head's
// fetch brings c1..c10 below the base's cut, which the walk cannot tell from
// the pull request's own commits until the base's history reaches them.
class ShallowBaseCut : public ShallowClone {
protected:
    // Pull request 30's scope key in that clone.
    std::string open()
    {
        for (int i = 1; i <= 30; ++i)
            shape.commit("c" + std::to_string(i),
                         i == 1 ? std::vector<std::string>{} : std::vector<std::string>{"c" + std::to_string(i - 1)});
        shape.commit("f1", {"c10"});
        shape.commit("f2", {"f1"});
        shape.commit("f3", {"f2"});
        shape.commit("merge", {"f3", "c30"});
        shape.write();
        runGit(shape.repoPath(),
               {"push", "-q", repo.root + "/origin.git", shape.sha("c30") + ":refs/heads/trunk",
                shape.sha("merge") + ":refs/heads/forked", shape.sha("merge") + ":refs/pull/30/head"});
        json hosting = repo.hosting();
        json pull = hosting["repos"]["acme/widgets"]["pulls"][0];
        pull.update({{"number", 30},
                     {"headRefName", "forked"},
                     {"baseRefName", "trunk"},
                     {"headSha", shape.sha("merge")},
                     {"baseSha", shape.sha("c30")},
                     {"reviews", json::array()},
                     {"threads", json::array()}});
        hosting["repos"]["acme/widgets"]["pulls"].push_back(pull);
        repo.setHosting(hosting);

        shallow = repo.cloneOrigin("single", {"--depth=5", "--branch=trunk"});
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        engine = std::make_unique<HostClient>(options);
        repoId = engine->result("add_repo", {{"path", shallow}})["id"];
        const json opened = engine->call("open_pr", {{"repoId", repoId}, {"prNumber", 30}}, std::chrono::seconds(60));
        EXPECT_EQ(opened["result"]["scope"]["mergeBaseSha"], shape.sha("c30")) << opened.dump();
        return opened["result"]["scope"].value("key", "");
    }

    // The commits listed, by name, older first; base merges marked "*".
    std::vector<std::string> names(const json& catalog) const
    {
        std::vector<std::string> out;
        for (const auto& commit : catalog["commits"])
            out.push_back(shape.nameOf(commit["sha"]) + (commit["baseMerge"] == true ? "*" : ""));
        return out;
    }

    CommitHistory shape{repo.root + "/shape"};
};

TEST_F(ShallowBaseCut, ListsOnlyThePullRequestsCommitsOnceTheBaseIsDeepened)
{
    const std::string key = open();
    const json catalog = engine->result("list_commits", {{"scopeKey", key}});
    EXPECT_EQ(names(catalog), (std::vector<std::string>{"f1", "f2", "f3", "merge*"})) << catalog.dump();
    EXPECT_FALSE(catalog.contains("incomplete")) << catalog.dump();
}

TEST_F(ShallowBaseCut, SaysTheListIsIncompleteWhenOriginCannotBeReached)
{
    const std::string key = open();
    std::filesystem::rename(repo.root + "/origin.git", repo.root + "/origin-gone.git");
    const json catalog = engine->result("list_commits", {{"scopeKey", key}});
    ASSERT_TRUE(catalog.contains("incomplete")) << catalog.dump();
    EXPECT_EQ(catalog["incomplete"].get<std::string>().rfind(
                  "This list misses commits of the pull request: the shallow clone at " + shallow, 0),
              0u)
        << catalog.dump();
}

} // namespace
} // namespace quillet::test
