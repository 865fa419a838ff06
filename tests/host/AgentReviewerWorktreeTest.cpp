// A worktree the reviewer added to the clone keeps its record while its
// folder is away (a drive not mounted, a share): agent sessions drop only the
// records of the engine's own worktrees, at a session's start and stop and
// when a later engine cleans up after a killed one. Back in place, the
// reviewer's worktree still has its branch and its staged change.

#include "AgentEngine.h"
#include "HistoryFixture.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <signal.h>

#include <fstream>
#include <string>

namespace quillet::test {
namespace {

class AgentReviewerWorktree : public AgentEngine {
protected:
    std::string cloneToAdd() override
    {
        drive = repo.root + "/drive";
        away = repo.root + "/drive-away";
        g_mkdir_with_parents(drive.c_str(), 0700);
        runGit(repo.clone, {"worktree", "add", "-q", "-b", "wip", drive + "/wt", repo.sha("BASE1")});
        std::ofstream(drive + "/wt/staged.txt") << "a staged change\n";
        runGit(drive + "/wt", {"add", "staged.txt"});
        records = repo.clone + "/.git/worktrees/wt";
        return repo.clone;
    }

    void unmount() const { ASSERT_EQ(g_rename(drive.c_str(), away.c_str()), 0); }
    void mount() const { ASSERT_EQ(g_rename(away.c_str(), drive.c_str()), 0); }

    std::string listed() const { return runGit(clone, {"worktree", "list", "--porcelain"}); }

    // The worktree answers git again with its branch and staged change.
    void expectIntactOnceBack() const
    {
        mount();
        EXPECT_EQ(runGit(drive + "/wt", {"status", "--porcelain", "--branch"}), "## wip\nA  staged.txt");
    }

    std::string drive;
    std::string away;
    std::string records;
};

TEST_F(AgentReviewerWorktree, KeepsItsRecordAcrossASession)
{
    unmount();
    ASSERT_NE(listed().find("prunable"), std::string::npos) << listed();
    const std::string session = startSession();
    EXPECT_TRUE(g_file_test(records.c_str(), G_FILE_TEST_IS_DIR)) << "dropped at the session's start";
    EXPECT_EQ(engine->result("stop_agent_session", {{"sessionId", session}}), true);
    EXPECT_TRUE(g_file_test(records.c_str(), G_FILE_TEST_IS_DIR)) << "dropped at the session's stop";
    EXPECT_EQ(listed().find("/worktrees/tessary-"), std::string::npos) << listed();
    expectIntactOnceBack();
}

TEST_F(AgentReviewerWorktree, KeepsItsRecordWhenTheNextEngineCleansUpAfterAKilledOne)
{
    startSession();
    const auto folders = worktrees();
    ASSERT_EQ(folders.size(), 1u);
    unmount();
    engine->kill(SIGKILL);
    ASSERT_TRUE(engine->waitExit().has_value());

    engine->start();
    EXPECT_EQ(engine->result("list_repos").size(), 1u);
    EXPECT_TRUE(eventually([&] { return listed().find(folders[0]) == std::string::npos; })) << listed();
    EXPECT_TRUE(g_file_test(records.c_str(), G_FILE_TEST_IS_DIR)) << listed();
    expectIntactOnceBack();
}

} // namespace
} // namespace quillet::test
