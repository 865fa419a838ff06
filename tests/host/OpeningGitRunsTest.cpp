// The git runs behind opening a pull request: "open_pr" on commits the clone
// has asks git once; the requests a review window then sends side by side
// ("get_diff", "sync_viewed", "list_viewed") list the range's files with one
// git run between them, answer exactly as they do one at a time, and list
// again once a push moves the head; diffs of one range asked together are
// built once.

#include "FixtureRepo.h"
#include "GitRecorder.h"
#include "HostClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

namespace quillet::test {
namespace {

using nlohmann::json;

const std::vector<std::string> kOpeningMethods{"get_diff", "sync_viewed", "list_viewed"};

class OpeningGitRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorderFolder = HostClient::makeTempDir();
        recorder = std::make_unique<GitRecorder>(recorderFolder);
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        options.env = recorder->env();
        engine = std::make_unique<HostClient>(options);
        repoId = engine->result("add_repo", {{"path", repo.clone}})["id"];
        scope = open();
        engine->result("set_viewed", {{"scopeKey", scope["key"]}, {"path", "src/app.txt"}, {"viewed", true}});
        engine->result("set_viewed", {{"scopeKey", scope["key"]}, {"path", "src/remove_me.txt"}, {"viewed", true}});
        // Nothing listed so far is kept across a restart.
        engine->restart();
        recorder->clear();
    }
    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(repo.tempDir);
        HostClient::removeTree(recorderFolder);
    }

    json open() { return engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"]; }

    // The opening requests sent together before any answer is read.
    std::map<std::string, json> sendTogether(const json& scopeKey)
    {
        std::map<std::string, std::int64_t> ids;
        for (const auto& method : kOpeningMethods)
            ids[method] = engine->send(method, {{"scopeKey", scopeKey}});
        std::map<std::string, json> answers;
        for (const auto& [method, id] : ids)
            answers[method] = engine->waitResponse(id);
        return answers;
    }

    // git runs that list the whole range's files: a raw diff between the
    // two commits with no path after "--".
    std::size_t rangeListings(const json& of) const
    {
        const std::string base = of["mergeBaseSha"];
        const std::string head = of["headSha"];
        std::size_t count = 0;
        for (const auto& args : recorder->runs()) {
            const auto raw = std::find(args.begin(), args.end(), "--raw");
            const bool range = args.size() >= 3 && args.back() == "--" && args[args.size() - 3] == base
                && args[args.size() - 2] == head;
            count += raw != args.end() && range ? 1 : 0;
        }
        return count;
    }

    // Every git run that diffs the contents of the whole range: the patch
    // (alone or after a raw listing), or a raw listing with line counts.
    std::size_t rangeContentDiffs() const
    {
        std::size_t count = 0;
        for (const auto& args : recorder->runs()) {
            const bool diff = std::find(args.begin(), args.end(), "diff") != args.end();
            const bool raw = std::find(args.begin(), args.end(), "--raw") != args.end();
            const bool counts = std::find(args.begin(), args.end(), "--numstat") != args.end();
            const bool patch = std::find(args.begin(), args.end(), "--patch") != args.end();
            count += diff && args.back() == "--" && (!raw || counts || patch) ? 1 : 0;
        }
        return count;
    }

    // The git command of each run since the last clear, in start order:
    // the first argument that is neither an option nor a -c setting.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> names;
        for (const auto& args : recorder->runs()) {
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (args[i] == "-c") {
                    ++i;
                } else if (!args[i].starts_with("-")) {
                    names.push_back(args[i]);
                    break;
                }
            }
        }
        return names;
    }
    std::size_t runsOf(const std::string& command) const
    {
        const auto names = commands();
        return std::size_t(std::count(names.begin(), names.end(), command));
    }

    // A commit on top of the pull request's head that changes src/app.txt,
    // pushed and reported by the hosting fixture; the new head's id.
    std::string pushChange()
    {
        repo.git({"checkout", "-q", repo.sha("HEAD7")});
        std::ofstream(repo.clone + "/src/app.txt", std::ios::app) << "app line 32\n";
        repo.git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-am", "more"});
        const std::string head = repo.git({"rev-parse", "HEAD"});
        repo.git({"push", "-q", repo.root + "/origin.git", "HEAD:refs/pull/7/head"});
        std::ifstream in(repo.hostingFile);
        json hosting = json::parse(in);
        hosting["repos"]["acme/widgets"]["pulls"][0]["headSha"] = head;
        std::ofstream(repo.hostingFile) << hosting.dump();
        return head;
    }

    ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    std::string recorderFolder;
    std::unique_ptr<GitRecorder> recorder;
    std::unique_ptr<HostClient> engine;
    std::string repoId;
    json scope;
};

TEST_F(OpeningGitRuns, OpeningAPullRequestWhoseCommitsArePresentAsksGitOnce)
{
    EXPECT_EQ(open(), scope);
    const auto runs = recorder->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(std::find(runs[0].begin(), runs[0].end(), "merge-base"), runs[0].end());
}

// Pull request 9's commits are not in the clone: the failed merge base
// sends the engine to origin, and each commit is looked up in one git run
// before the fetch and one after, never one by one.
TEST_F(OpeningGitRuns, APullRequestFetchedFromOriginLooksItsCommitsUpTogether)
{
    const json opened = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 9}})["scope"];
    EXPECT_EQ(opened["headSha"], repo.sha("TYPE1"));
    EXPECT_EQ(commands(), (std::vector<std::string>{"merge-base", "cat-file", "fetch", "cat-file", "merge-base"}));

    // Opened again, its commits are there: the merge base answers alone.
    recorder->clear();
    EXPECT_EQ(engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 9}})["scope"], opened);
    EXPECT_EQ(commands(), (std::vector<std::string>{"merge-base"}));
}

// One git run lists the range's files and writes its patch; later requests
// on the range share the list.
TEST_F(OpeningGitRuns, ADiffAloneIsOneGitDiff)
{
    const json diff = engine->result("get_diff", {{"scopeKey", scope["key"]}});
    EXPECT_EQ(runsOf("diff"), 1u);
    EXPECT_EQ(rangeListings(scope), 1u);
    EXPECT_NE(diff["patch"].get<std::string>().find("diff --git "), std::string::npos);

    recorder->clear();
    engine->result("sync_viewed", {{"scopeKey", scope["key"]}});
    engine->result("list_viewed", {{"scopeKey", scope["key"]}});
    EXPECT_EQ(runsOf("diff"), 0u);
}

// The commit list and a range diff without base merges both ask which
// commits head has that the base has not: git walks that once. The
// previous review's commit is in the clone, and the one question whether
// head reaches it says so.
TEST_F(OpeningGitRuns, TheCommitListAndARangeDiffWalkTheBranchOnce)
{
    const json commits = engine->result("list_commits", {{"scopeKey", scope["key"]}});
    EXPECT_EQ(commits["lastReview"]["available"], true);
    EXPECT_EQ(runsOf("cat-file"), 0u);
    const json range = engine->result("get_range_diff",
                                      {{"scopeKey", scope["key"]},
                                       {"from", repo.sha("C2")},
                                       {"to", repo.sha("C4")},
                                       {"includeBaseMerges", false},
                                       {"ignoreWhitespace", false}});
    EXPECT_EQ(range["baseMergesRemoved"], true);
    // The walk names head and "^base"; counting the commits since the
    // review (with "--count") is another question.
    const std::string notBase = "^" + scope["baseSha"].get<std::string>();
    std::size_t walks = 0;
    for (const auto& args : recorder->runs()) {
        const auto has = [&args](const std::string& arg) {
            return std::find(args.begin(), args.end(), arg) != args.end();
        };
        walks += has("rev-list") && has(notBase) && !has("--count") ? 1 : 0;
    }
    EXPECT_EQ(walks, 1u);
}

TEST_F(OpeningGitRuns, RequestsSentTogetherListTheRangeOnceAndAnswerAsAlone)
{
    const std::map<std::string, json> together = sendTogether(scope["key"]);
    EXPECT_EQ(rangeListings(scope), 1u);
    // The patch is the one content diff; marks need no line counts.
    EXPECT_EQ(rangeContentDiffs(), 1u);

    // A later sync reuses the list.
    recorder->clear();
    EXPECT_EQ(engine->result("sync_viewed", {{"scopeKey", scope["key"]}}), together.at("sync_viewed")["result"]);
    EXPECT_EQ(rangeListings(scope), 0u);

    for (const auto& method : kOpeningMethods) {
        SCOPED_TRACE(method);
        engine->restart();
        EXPECT_EQ(engine->call(method, {{"scopeKey", scope["key"]}})["result"], together.at(method)["result"]);
    }
    EXPECT_EQ(together.at("sync_viewed")["result"],
              (json{{"viewedPaths", {"src/app.txt", "src/remove_me.txt"}}, {"changedPaths", json::array()}}));
}

// A review window and its retries, or several windows, may ask for the same
// large diff at once: git writes the patch once, every request gets the same
// answer, and with whitespace ignored it is another answer built once too.
TEST_F(OpeningGitRuns, DiffsOfOneRangeAskedTogetherAreBuiltOnce)
{
    constexpr int kAsked = 4;
    std::vector<std::int64_t> plain;
    std::vector<std::int64_t> ignoring;
    for (int i = 0; i < kAsked; ++i) {
        plain.push_back(engine->send("get_diff", {{"scopeKey", scope["key"]}}));
        ignoring.push_back(engine->send("get_diff", {{"scopeKey", scope["key"]}, {"ignoreWhitespace", true}}));
    }
    std::vector<json> plainAnswers;
    std::vector<json> ignoringAnswers;
    for (int i = 0; i < kAsked; ++i) {
        plainAnswers.push_back(engine->waitResponse(plain[std::size_t(i)]));
        ignoringAnswers.push_back(engine->waitResponse(ignoring[std::size_t(i)]));
    }
    EXPECT_EQ(rangeContentDiffs(), 2u);
    for (int i = 0; i < kAsked; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plainAnswers[std::size_t(i)]["id"], plain[std::size_t(i)]);
        EXPECT_EQ(plainAnswers[std::size_t(i)]["result"], plainAnswers[0]["result"]);
        EXPECT_EQ(ignoringAnswers[std::size_t(i)]["result"], ignoringAnswers[0]["result"]);
    }

    // Once answered, nothing is held: a later request builds it again,
    // and answers the same.
    recorder->clear();
    EXPECT_EQ(engine->result("get_diff", {{"scopeKey", scope["key"]}}), plainAnswers[0]["result"]);
    EXPECT_EQ(rangeContentDiffs(), 1u);
}

TEST_F(OpeningGitRuns, APushedHeadIsListedAgain)
{
    const std::map<std::string, json> before = sendTogether(scope["key"]);
    const std::string head = pushChange();
    const json pushed = open();
    ASSERT_EQ(pushed["headSha"], head);
    recorder->clear();

    const std::map<std::string, json> after = sendTogether(pushed["key"]);
    EXPECT_EQ(rangeListings(pushed), 1u);
    EXPECT_EQ(after.at("sync_viewed")["result"],
              (json{{"viewedPaths", {"src/remove_me.txt"}}, {"changedPaths", {"src/app.txt"}}}));
    EXPECT_EQ(after.at("list_viewed")["result"], (json{"src/remove_me.txt"}));
    const std::string patch = after.at("get_diff")["result"]["patch"];
    EXPECT_NE(patch.find("+app line 32\n"), std::string::npos);
    EXPECT_NE(before.at("get_diff")["result"]["patch"], patch);

    // The old scope still answers for its own head.
    EXPECT_EQ(engine->result("sync_viewed", {{"scopeKey", scope["key"]}}), before.at("sync_viewed")["result"]);
}

// A file's two sides after the range was listed: the list tells which
// blobs they are, so each request reads its blobs and diffs nothing, even
// for an added, deleted or moved path, which a lone pathspec cannot pair.
TEST_F(OpeningGitRuns, FileContentsAfterTheListingReadOnlyTheirBlobs)
{
    sendTogether(scope["key"]);
    for (const char* path :
         {"src/new_name.txt", "src/old_name.txt", "src/remove_me.txt", "assets/logo.png", "src/app.txt"}) {
        SCOPED_TRACE(path);
        recorder->clear();
        const json contents = engine->result("get_file_contents", {{"scopeKey", scope["key"]}, {"path", path}});
        EXPECT_EQ(contents["path"], path);
        const auto runs = recorder->runs();
        EXPECT_LE(runs.size(), 2u);
        for (const auto& args : runs)
            EXPECT_NE(std::find(args.begin(), args.end(), "cat-file"), args.end()) << args.size();
    }
}

// Without a listing, an added path asks for the whole range's list once:
// later requests on the range share it.
TEST_F(OpeningGitRuns, AddedPathsListTheRangeOnce)
{
    for (const char* path : {"src/new_name.txt", "assets/logo.png", "src/remove_me.txt"}) {
        SCOPED_TRACE(path);
        engine->result("get_file_contents", {{"scopeKey", scope["key"]}, {"path", path}});
    }
    EXPECT_EQ(rangeListings(scope), 1u);
}

} // namespace
} // namespace quillet::test
