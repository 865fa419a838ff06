// The review snapshot an engine keeps with TESSARY_DUMP: the pull request
// opened last, whatever export finishes last, taken from the diff the
// review asked for rather than a diff of its own.

#include "FixtureRepo.h"
#include "GitRecorder.h"
#include "HostClient.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace quillet::test {
namespace {

using nlohmann::json;

class SnapshotExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorderFolder = HostClient::makeTempDir();
        recorder = std::make_unique<GitRecorder>(recorderFolder);
        dump = recorderFolder + "/review.json";
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        options.env = recorder->env();
        options.env["TESSARY_DUMP"] = dump;
        engine = std::make_unique<HostClient>(options);
        repoId = engine->result("add_repo", {{"path", repo.clone}})["id"];
    }
    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(recorderFolder);
    }

    // Opens a pull request as a review window does: its diff comes next.
    json openReview(int number)
    {
        const json scope = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", number}})["scope"];
        engine->result("get_diff", {{"scopeKey", scope["key"]}});
        return scope;
    }

    // The snapshot's scope, once there is one.
    json writtenScope() const
    {
        std::ifstream in(dump);
        const json snapshot = json::parse(in, nullptr, false);
        return snapshot.is_object() ? snapshot.value("scope", json()) : json();
    }

    // Polls `done` until it holds or twenty seconds pass.
    static bool eventually(const std::function<bool()>& done) { return pollUntil(done, std::chrono::seconds(20)); }

    ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    std::string recorderFolder;
    std::string dump;
    std::unique_ptr<GitRecorder> recorder;
    std::unique_ptr<HostClient> engine;
    std::string repoId;
};

TEST_F(SnapshotExport, ThePullRequestOpenedLastStaysWhenAnEarlierExportFinishesAfterIt)
{
    // Pull request 7's export waits for its threads until 8's is written.
    const std::string gate = recorderFolder + "/threads-go";
    repo.inject("threads", {{"untilFile", gate}});
    openReview(7);
    json hosting = repo.hosting();
    hosting.erase("inject");
    repo.setHosting(hosting);
    const json second = openReview(8);
    ASSERT_TRUE(eventually([&] { return writtenScope() == second; }));
    std::ofstream(gate).put('\n');

    ASSERT_TRUE(eventually([&] {
        return engine->stderrText().find("the review snapshot of pull request #7 is left out") != std::string::npos;
    })) << engine->stderrText();
    EXPECT_EQ(writtenScope(), second);
}

TEST_F(SnapshotExport, TakesTheReviewsDiffWithoutDiffingTheRangeAgain)
{
    const json scope = openReview(7);
    ASSERT_TRUE(eventually([&] { return writtenScope() == scope; }));
    std::size_t contentDiffs = 0;
    for (const auto& args : recorder->runs()) {
        const bool diff = std::find(args.begin(), args.end(), "diff") != args.end();
        const bool patch = std::find(args.begin(), args.end(), "--patch") != args.end();
        const bool range = args.size() >= 3 && args.back() == "--" && args[args.size() - 3] == scope["mergeBaseSha"]
            && args[args.size() - 2] == scope["headSha"];
        // The patch alone, or after the raw listing.
        const bool raw = std::find(args.begin(), args.end(), "--raw") != args.end();
        contentDiffs += diff && range && (patch || !raw) ? 1 : 0;
    }
    EXPECT_EQ(contentDiffs, 1u);
}

// The snapshot's diff is the review's answer as it was sent, written in
// from the answer's text; the other members beside it.
TEST_F(SnapshotExport, HoldsTheDiffTheReviewWasAnswered)
{
    const json scope = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"];
    const json diff = engine->result("get_diff", {{"scopeKey", scope["key"]}});
    ASSERT_TRUE(eventually([&] { return writtenScope() == scope; }));
    std::ifstream in(dump);
    const json snapshot = json::parse(in, nullptr, false);
    ASSERT_TRUE(snapshot.is_object());
    EXPECT_EQ(snapshot["diff"], diff);
    EXPECT_TRUE(snapshot["contents"].is_object());
    EXPECT_TRUE(snapshot["threads"].is_array());
    EXPECT_TRUE(snapshot["checks"].is_array());
    EXPECT_EQ(snapshot.size(), 5u);
}

} // namespace
} // namespace quillet::test
