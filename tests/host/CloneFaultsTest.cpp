// A request that fails over the clone itself says what is wrong with it, in
// a sentence made from git's own reason: a clone that cannot be written (a
// read-only mount, stood in for by a mount namespace of the engine's own),
// a blob-less one among them, a clone whose referenced repository moved, and
// a clone git refuses over its owner (a bare repository is among
// AddRepoRefusal's rows). None of them is reported as an unreachable remote,
// as git's raw text or as no clone at all.

#include "FixtureRepo.h"
#include "HistoryFixture.h"
#include "HostClient.h"
#include "support/Validation.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace quillet::test {
namespace {

using nlohmann::json;

std::string realPathOf(const std::string& path)
{
    gchar* real = realpath(path.c_str(), nullptr);
    std::string text = real != nullptr ? real : path;
    free(real);
    return text;
}

// Runs the engine with `folder` mounted read-only, in a user and mount
// namespace of its own.
std::vector<std::string> readOnlyLauncher(const std::string& folder)
{
    // The engine is started without a search of PATH.
    gchar* unshare = g_find_program_in_path("unshare");
    const std::string program = unshare != nullptr ? unshare : "/usr/bin/unshare";
    g_free(unshare);
    return {program, "-rm", "--", "sh", "-c", R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@")",
            folder};
}

bool readOnlyMountsAvailable(const std::string& folder)
{
    std::vector<std::string> argv = readOnlyLauncher(folder);
    argv.insert(argv.end(), {"sh", "-c", "! touch \"$0/.probe\" 2>/dev/null", folder});
    std::string command;
    for (const auto& arg : argv) {
        gchar* quoted = g_shell_quote(arg.c_str());
        command += std::string(quoted) + " ";
        g_free(quoted);
    }
    gint status = 1;
    const bool ran = g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

class ReadOnlyClone : public ::testing::Test {
protected:
    // The clone the engine sees read-only.
    virtual std::string cloneToMount() { return repo.clone; }

    void SetUp() override
    {
        clone = realPathOf(cloneToMount());
        if (!readOnlyMountsAvailable(clone))
            GTEST_SKIP() << "this system refuses mount namespaces";
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        options.launcher = readOnlyLauncher(clone);
        options.env["QUILLET_AGENT_FIXTURE"] = std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-acp-fixture";
        engine = std::make_unique<HostClient>(options);
        repoId = engine->result("add_repo", {{"path", clone}})["id"];
    }
    void TearDown() override { engine.reset(); }

    ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    std::string clone;
    std::unique_ptr<HostClient> engine;
    std::string repoId;
};

// Pull request 8's head is only in origin.
TEST_F(ReadOnlyClone, SaysSoWhenAPullRequestsCommitsAreFetched)
{
    const json answer = engine->call("open_pr", {{"repoId", repoId}, {"prNumber", 8}}, 60s);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["message"],
              "The commits of pull request #8 could not be fetched into the clone at " + clone
                  + ", which cannot be written: Read-only file system.");
}

TEST_F(ReadOnlyClone, SaysSoWhenAnAgentSessionStarts)
{
    const std::string key = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"]["key"];
    const json answer = engine->call("start_agent_session",
                                     {{"scopeKey", key},
                                      {"agentId", "fixture"},
                                      {"sessionId", "5F0C3C52-8A0E-4C47-9A55-0D6B1B3E6A11"},
                                      {"config", json::array()}},
                                     60s);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["message"],
              "Local ACP fixture could not start: The agent's worktree could not be added to the clone at " + clone
                  + ", which cannot be written: Read-only file system.");
}

class ReadOnlyPartialClone : public ReadOnlyClone {
protected:
    std::string cloneToMount() override { return repo.cloneOrigin("blobless", {"--filter=blob:none"}); }
};

TEST_F(ReadOnlyPartialClone, SaysSoWhenTheFilesOfAPullRequestAreFetched)
{
    const json opened = engine->call("open_pr", {{"repoId", repoId}, {"prNumber", 7}}, 60s);
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    const json answer = engine->call("get_diff", {{"scopeKey", opened["result"]["scope"]["key"]}}, 60s);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["message"],
              "The files of this pull request could not be fetched into the partial clone at " + clone
                  + ", which cannot be written: Read-only file system.");
}

TEST(CloneFaults, AReferencedRepositoryThatMovedIsNamed)
{
    const ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    const std::string reference = realPathOf(repo.root) + "/reference.git";
    runGit("/", {"clone", "-q", "--bare", "--no-local", repo.root + "/origin.git", reference});
    const std::string clone = realPathOf(repo.cloneOrigin("borrowing", {"--reference", reference}));
    std::filesystem::rename(reference, reference + "-moved");
    // A fetch of the whole history would make up for the borrowed objects
    // in a clone this small; origin out of reach, none can.
    std::filesystem::rename(repo.root + "/origin.git", repo.root + "/origin-gone.git");

    HostClient::Options options;
    options.dataDir = repo.dataDir;
    HostClient engine(options);
    const std::string repoId = engine.result("add_repo", {{"path", clone}})["id"];
    const json answer = engine.call("open_pr", {{"repoId", repoId}, {"prNumber", 7}}, 60s);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["message"],
              "The commits of pull request #7 could not be fetched into the clone at " + clone
                  + ": it takes objects from " + reference
                  + "/objects (as its .git/objects/info/alternates says), and that "
                    "folder is gone. Put the repository back there, or write its new "
                    "place into that file.");
}

// The advice's command works pasted into a shell, whatever the clone's
// folder is called.
TEST(CloneFaults, AddingACloneAnotherUserOwnsSaysHowToTrustIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give the clone to another user";
    const ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    const std::string clone = realPathOf(repo.cloneOrigin("the reviewer's clone", {}));
    ASSERT_EQ(chown(clone.c_str(), 4242, 4242), 0);

    HostClient::Options options;
    options.dataDir = repo.dataDir;
    HostClient engine(options);
    const json answer = engine.call("add_repo", {{"path", clone}});
    expectValidation(answer);
    const std::string message = answer["error"]["message"];
    const std::string lead = "git refuses the clone at " + clone
        + " because another user owns it. If you trust it, run git config --global --add safe.directory ";
    const std::string end = ", then add it again.";
    ASSERT_EQ(message.rfind(lead, 0), 0u) << message;
    ASSERT_TRUE(message.ends_with(end)) << message;
    const std::string word = message.substr(lead.size(), message.size() - lead.size() - end.size());
    // The words the shell makes of it: one, the clone's path.
    const std::string script = "set -- " + word + "; printf '%s|%s' \"$#\" \"$1\"";
    const gchar* argv[] = {"sh", "-c", script.c_str(), nullptr};
    gchar* out = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                             nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(out), "1|" + clone) << "the shell read " << word;
    g_free(out);
}

} // namespace
} // namespace quillet::test
