// The engine asked by TESSARY_DUMP to keep each review it opens as a
// snapshot: the file opens through the application's snapshot reader with
// the files, threads and checks the engine answered, and a file that
// cannot be written leaves the review alone.

#include "review/ReviewSnapshot.h"

#include "host/FixtureRepo.h"
#include "host/HostClient.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

#include "core/JsonDecode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace quillet::test {
namespace {

using nlohmann::json;

class ReviewSnapshotDumpTest : public testing::Test {
protected:
    // The engine on the fixture with TESSARY_DUMP naming `dump`, pull
    // request 7 opened and its diff, threads and checks read.
    void openReview(const std::string& dump)
    {
        HostClient::Options options;
        options.dataDir = fixture.repo.dataDir;
        options.env["TESSARY_DUMP"] = dump;
        engine = std::make_unique<HostClient>(options);
        const std::string repoId = engine->result("add_repo", {{"path", fixture.repo.clone}})["id"];
        opened = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}});
        diff = engine->result("get_diff", {{"scopeKey", opened["scope"]["key"]}});
        threads = engine->result("get_threads", {{"repoId", repoId}, {"prNumber", 7}});
        checks = engine->result("get_checks", {{"repoId", repoId}, {"prNumber", 7}});
    }

    ScopedFixtureRepo fixture;
    TempFolder folder;
    std::unique_ptr<HostClient> engine;
    json opened;
    json diff;
    json threads;
    json checks;
};

TEST_F(ReviewSnapshotDumpTest, TheOpenedPullRequestOpensAsASnapshot)
{
    const std::string dump = (folder.path() / "review.json").string();
    openReview(dump);
    ASSERT_FALSE(decodeJson<std::vector<ReviewThread>>(threads).empty()) << "the fixture has threads";
    ASSERT_FALSE(decodeJson<std::vector<ReviewCheck>>(checks).empty()) << "the fixture has checks";
    // Renamed into place whole: once it is there, it is complete.
    ASSERT_TRUE(waitUntil("the engine wrote the snapshot", [&] { return std::filesystem::exists(dump); }));

    const ReviewSnapshot snapshot = ReviewSnapshot::load(dump);
    EXPECT_EQ(snapshot.scope, ReviewScope::fromJson(opened["scope"]));
    EXPECT_EQ(snapshot.diff.toJson(), DiffPayload::fromJson(diff).toJson());
    EXPECT_EQ(encodeJson(snapshot.threads), encodeJson(decodeJson<std::vector<ReviewThread>>(threads)));
    EXPECT_EQ(encodeJson(snapshot.checks), encodeJson(decodeJson<std::vector<ReviewCheck>>(checks)));

    struct stat status {};
    ASSERT_EQ(stat(dump.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "readable by its owner only";
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename(), "review.json") << "no temporary file is left";
    }
}

TEST_F(ReviewSnapshotDumpTest, AFileThatCannotBeWrittenIsLoggedAndTheReviewGoesOn)
{
    const std::string dump = (folder.path() / "no-such-folder" / "review.json").string();
    openReview(dump);
    EXPECT_FALSE(diff["files"].empty());
    ASSERT_TRUE(waitUntil("the engine logged the failed write", [&] {
        return engine->stderrText().find("the review snapshot could not be written to " + dump) != std::string::npos;
    }));
    EXPECT_EQ(engine->result("hello", {{"protocolVersion", 1}})["protocolVersion"], 1);
    EXPECT_FALSE(std::filesystem::exists(dump));
}

} // namespace
} // namespace quillet::test
