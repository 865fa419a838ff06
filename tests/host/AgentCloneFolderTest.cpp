// An agent session of a clone whose folder name holds a line break works in
// that clone's records alone: the folder named by the text before the break,
// beside the clone, keeps its sparse patterns and worktree settings and gets
// no index, the checkout holds every file of the head, and the next engine
// prunes the worktree of a killed one from the clone.

#include "AgentEngine.h"
#include "CheckoutCompare.h"
#include "HistoryFixture.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <signal.h>

#include <fstream>
#include <string>

namespace quillet::test {
namespace {

struct BreakFolderRow {
    const char* name;
    std::string folder;  // the clone's, under the fixture's root
    std::string sibling; // the text before its first line break
};

using quillet::test::PrintTo;

class AgentCloneFolder : public AgentEngine, public ::testing::WithParamInterface<BreakFolderRow> {
protected:
    std::string cloneToAdd() override
    {
        sibling = repo.root + "/" + GetParam().sibling;
        g_mkdir_with_parents((sibling + "/info").c_str(), 0700);
        std::ofstream(sibling + "/info/sparse-checkout") << kPatterns;
        std::ofstream(sibling + "/config.worktree") << kSettings;
        return repo.cloneOrigin(GetParam().folder, {});
    }

    static std::string contents(const std::string& path)
    {
        gchar* text = nullptr;
        gsize size = 0;
        if (!g_file_get_contents(path.c_str(), &text, &size, nullptr))
            return "(missing)";
        std::string out(text, size);
        g_free(text);
        return out;
    }

    static constexpr const char* kPatterns = "/keep-me\n";
    static constexpr const char* kSettings = "[core]\n\tsparseCheckout = true\n";
    std::string sibling;
};

TEST_P(AgentCloneFolder, ChecksOutTheHeadAndLeavesTheFolderBesideTheCloneAlone)
{
    startSession();
    const auto folders = worktrees();
    ASSERT_EQ(folders.size(), 1u);
    expectCheckoutOf(folders[0], clone, repo.sha("HEAD7"));
    EXPECT_EQ(contents(sibling + "/info/sparse-checkout"), kPatterns);
    EXPECT_EQ(contents(sibling + "/config.worktree"), kSettings);
    EXPECT_FALSE(g_file_test((sibling + "/index").c_str(), G_FILE_TEST_EXISTS)) << "an index was written beside";
}

TEST_P(AgentCloneFolder, IsPrunedFromTheCloneByTheEngineAfterAKilledOne)
{
    startSession();
    const auto folders = worktrees();
    ASSERT_EQ(folders.size(), 1u);
    engine->kill(SIGKILL);
    ASSERT_TRUE(engine->waitExit().has_value());
    ASSERT_NE(runGit(clone, {"worktree", "list", "--porcelain"}).find(folders[0]), std::string::npos);

    engine->start();
    EXPECT_EQ(engine->result("list_repos").size(), 1u);
    EXPECT_TRUE(eventually([&] { return worktrees().empty(); }));
    EXPECT_TRUE(eventually([&] {
        return runGit(clone, {"worktree", "list", "--porcelain"}).find(folders[0]) == std::string::npos;
    })) << runGit(clone, {"worktree", "list", "--porcelain"});
}

INSTANTIATE_TEST_SUITE_P(Rows, AgentCloneFolder,
                         ::testing::Values(BreakFolderRow{"lineBreakInside", "proj\nx", "proj"},
                                           BreakFolderRow{"lineBreakAtTheEnd", "proj\n", "proj"},
                                           BreakFolderRow{"twoLineBreaks", "proj\nx\ny", "proj"}),
                         rowName);

} // namespace
} // namespace quillet::test
