// A partial clone reviews exactly as a full clone does: the blobs a request
// reads are fetched from the clone's promisor remote in one batch before git
// reads them, git's own fetch of a missing object (through the clone's
// remote settings) never runs, and a remote that cannot be reached is named
// in a sentence instead of git's text.

#include "CheckoutCompare.h"
#include "FixtureRepo.h"
#include "GitRecorder.h"
#include "HistoryFixture.h"
#include "HostClient.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <memory>

namespace quillet::test {
namespace {

using nlohmann::json;

struct PartialRow {
    const char* name;
    const char* filter;
};

using quillet::test::PrintTo;

class PartialClone : public ::testing::TestWithParam<PartialRow> {
protected:
    void SetUp() override
    {
        partial = repo.cloneOrigin("partial", {std::string("--filter=") + GetParam().filter});
        recorderFolder = HostClient::makeTempDir();
        recorder = std::make_unique<GitRecorder>(recorderFolder);
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        options.env = recorder->env();
        options.env["QUILLET_AGENT_FIXTURE"] = std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-acp-fixture";
        engine = std::make_unique<HostClient>(options);
        fullId = engine->result("add_repo", {{"path", repo.clone}})["id"];
        partialId = engine->result("add_repo", {{"path", partial}})["id"];
    }
    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(recorderFolder);
    }

    json open(const json& repoId, int number)
    {
        return engine->result("open_pr", {{"repoId", repoId}, {"prNumber", number}}, std::chrono::seconds(60))["scope"];
    }

    std::size_t fetches() const { return recorder->runsWith("fetch"); }

    ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    std::string partial;
    std::string recorderFolder;
    std::unique_ptr<GitRecorder> recorder;
    std::unique_ptr<HostClient> engine;
    json fullId;
    json partialId;
};

// The diff, the viewed marks, every file's contents and a range diff that
// merges the base back out, for a pull request whose commits the clone has
// (7) and one it fetches (9: binaries, links, a submodule, a large file).
TEST_P(PartialClone, AnswersAsTheFullCloneDoes)
{
    for (const int number : {7, 9}) {
        SCOPED_TRACE("pull request " + std::to_string(number));
        const json full = open(fullId, number);
        const json part = open(partialId, number);
        EXPECT_EQ(part["mergeBaseSha"], full["mergeBaseSha"]);
        EXPECT_EQ(part["headSha"], full["headSha"]);

        const json fullDiff = engine->result("get_diff", {{"scopeKey", full["key"]}});
        const json partDiff = engine->result("get_diff", {{"scopeKey", part["key"]}});
        EXPECT_EQ(partDiff["patch"], fullDiff["patch"]);
        EXPECT_EQ(partDiff["files"], fullDiff["files"]);
        EXPECT_EQ(engine->result("sync_viewed", {{"scopeKey", part["key"]}}),
                  engine->result("sync_viewed", {{"scopeKey", full["key"]}}));
        for (const auto& file : fullDiff["files"]) {
            const std::string path = file["path"];
            EXPECT_EQ(engine->result("get_file_contents", {{"scopeKey", part["key"]}, {"path", path}}),
                      engine->result("get_file_contents", {{"scopeKey", full["key"]}, {"path", path}}))
                << path;
        }
    }
    const json full = open(fullId, 7);
    const json part = open(partialId, 7);
    const json range{
        {"from", repo.sha("C2")}, {"to", repo.sha("C4")}, {"includeBaseMerges", false}, {"ignoreWhitespace", false}};
    json fullRange = range;
    fullRange["scopeKey"] = full["key"];
    json partRange = range;
    partRange["scopeKey"] = part["key"];
    const json fullAnswer = engine->result("get_range_diff", fullRange);
    const json partAnswer = engine->result("get_range_diff", partRange);
    EXPECT_EQ(partAnswer["oldRev"], fullAnswer["oldRev"]);
    EXPECT_EQ(partAnswer["baseMergesRemoved"], true);
    EXPECT_EQ(partAnswer["diff"]["patch"], fullAnswer["diff"]["patch"]);
    EXPECT_EQ(partAnswer["diff"]["files"], fullAnswer["diff"]["files"]);
}

// The agent's worktree holds every file of the head, as a full clone's does.
TEST_P(PartialClone, ChecksOutTheHeadForAnAgent)
{
    const json part = open(partialId, 7);
    const std::string id = "6F0E3C4A-2B71-4C4B-9E0A-6B1D2C3E4F50";
    engine->result("start_agent_session",
                   {{"scopeKey", part["key"]}, {"agentId", "fixture"}, {"sessionId", id}, {"config", json::array()}},
                   std::chrono::seconds(60));
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(repo.dataDir + "/worktrees"))
        folders.push_back(entry.path().string());
    ASSERT_EQ(folders.size(), 1u);
    expectCheckoutOf(folders[0], repo.clone, repo.sha("HEAD7"));
    engine->result("stop_agent_session", {{"sessionId", id}});
}

// One fetch brings every blob the diff reads (pull request 9 has files
// over either filter's limit), and the clone's own upload-pack program,
// which git's fetch of a missing object would run, runs neither then nor
// for a file's contents read later.
TEST_P(PartialClone, FetchesTheBlobsOnceThroughNoProgramOfTheClone)
{
    const std::string marker = repo.root + "/upload-pack-ran";
    runGit(partial, {"config", "remote.origin.uploadpack", "touch '" + marker + "'; git-upload-pack"});
    const json part = open(partialId, 9);
    recorder->clear();
    const json diff = engine->result("get_diff", {{"scopeKey", part["key"]}});
    EXPECT_EQ(fetches(), 1u);
    recorder->clear();
    engine->result("get_file_contents", {{"scopeKey", part["key"]}, {"path", "d-large.txt"}});
    engine->result("get_diff", {{"scopeKey", part["key"]}, {"ignoreWhitespace", true}});
    EXPECT_EQ(fetches(), 0u);
    EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS)) << "the clone's upload-pack ran";
}

// Without its remote the clone cannot show the files it lacks: the reviewer
// reads why, not git's text.
TEST_P(PartialClone, SaysSoWhenTheRemoteCannotBeReached)
{
    const json part = open(partialId, 9);
    std::filesystem::rename(repo.root + "/origin.git", repo.root + "/origin-gone.git");
    const json answer = engine->call("get_diff", {{"scopeKey", part["key"]}});
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const std::string message = answer["error"]["message"];
    EXPECT_EQ(message.rfind("The partial clone at ", 0), 0u) << message;
    const std::string ending = " lacks files of this pull request, and its remote \"origin\" could not be reached"
                               " to fetch them. Check that it can be reached, then try again.";
    EXPECT_NE(message.find(ending), std::string::npos) << message;
    EXPECT_EQ(message.find("fatal"), std::string::npos) << message;
}

// A git exec folder whose upload-pack holds its first run until the test
// opens `gate` (a FIFO) for writing: the first fetch from origin stays
// under way for as long as the test wants.
std::string heldUploadPackExecPath(const std::string& folder, const std::string& gate)
{
    const std::string real = runGit("/", {"--exec-path"});
    g_mkdir_with_parents(folder.c_str(), 0700);
    for (const auto& entry : std::filesystem::directory_iterator(real)) {
        const std::string name = entry.path().filename().string();
        if (name != "git-upload-pack")
            std::filesystem::create_symlink(entry.path(), folder + "/" + name);
    }
    std::ofstream(folder + "/git-upload-pack") << "#!/bin/sh\nif mkdir '" << gate << ".first' 2>/dev/null; then : < '"
                                               << gate << "'; fi\nexec '" << real << "/git-upload-pack' \"$@\"\n";
    g_chmod((folder + "/git-upload-pack").c_str(), 0755);
    mkfifo(gate.c_str(), 0600);
    return folder;
}

// Lets the held upload-pack go on, if one waits; also when the test ends
// early, so that none is left waiting.
struct GateOpener {
    std::string gate;
    void open() const
    {
        const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    ~GateOpener() { open(); }
};

// One pull request's blob fetch, held under way, keeps no other request of
// the same partial clone waiting: another pull request's commits and blobs
// are fetched and its diff answered meanwhile.
TEST(PartialCloneFetches, AHeldBlobFetchKeepsNoOtherPullRequestWaiting)
{
    const ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    const std::string partial = repo.cloneOrigin("partial", {"--filter=blob:none"});
    const std::string gate = repo.root + "/gate";
    HostClient::Options options;
    options.dataDir = repo.dataDir;
    options.env["GIT_EXEC_PATH"] = heldUploadPackExecPath(repo.root + "/exec-path", gate);
    const GateOpener opener{gate};
    HostClient engine(options);
    const std::string repoId = engine.result("add_repo", {{"path", partial}})["id"];
    const json seven = engine.result("open_pr", {{"repoId", repoId}, {"prNumber", 7}}, 60s)["scope"];

    const auto held = engine.send("get_diff", {{"scopeKey", seven["key"]}});
    ASSERT_TRUE(pollUntil([&] { return g_file_test((gate + ".first").c_str(), G_FILE_TEST_IS_DIR); }, 30s))
        << "the blob fetch of pull request 7 started";
    const json eight = engine.call("open_pr", {{"repoId", repoId}, {"prNumber", 8}}, 60s);
    ASSERT_TRUE(eight.contains("result")) << eight.dump();
    const json diff = engine.call("get_diff", {{"scopeKey", eight["result"]["scope"]["key"]}}, 60s);
    ASSERT_TRUE(diff.contains("result")) << diff.dump();
    EXPECT_NE(diff["result"]["patch"].get<std::string>().find("+app line 31 from pr8"), std::string::npos);

    opener.open();
    const json first = engine.waitResponse(held, 60s);
    ASSERT_TRUE(first.contains("result")) << first.dump();
    EXPECT_NE(first["result"]["patch"].get<std::string>().find("+new header 1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Filters, PartialClone,
                         ::testing::Values(PartialRow{"blobless", "blob:none"},
                                           PartialRow{"blobLimit", "blob:limit=1k"}),
                         rowName);

} // namespace
} // namespace quillet::test
