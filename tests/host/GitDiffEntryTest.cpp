// Git::diffEntryOf, which looks at one path, against the whole diff it
// stands in for: on changes where rename detection has choices to make,
// every path (and a few that are not changed) gets the same entry.

#include "HistoryFixture.h"
#include "HostClient.h"

#include "git/Git.h"

#include "core/MainLoop.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <fstream>

namespace quillet::test {
namespace {

std::string lines(const std::string& prefix, int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + " line " + std::to_string(i) + "\n";
    return text;
}

// The whole diff's entry for `path`: a new path first, else a move's old path.
const GitDiffEntry* wholeDiffEntry(const std::vector<GitDiffEntry>& entries, const std::string& path)
{
    for (const auto& entry : entries)
        if (entry.path == path)
            return &entry;
    for (const auto& entry : entries)
        if (entry.oldPath && *entry.oldPath == path)
            return &entry;
    return nullptr;
}

class DiffEntryOf : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = HostClient::makeTempDir();
        repo = root + "/clone";
        g_mkdir_with_parents(repo.c_str(), 0700);
        git({"init", "-q", "-b", "main"});
    }
    void TearDown() override { HostClient::removeTree(root); }

    void write(const std::string& path, const std::string& text)
    {
        gchar* dir = g_path_get_dirname((repo + "/" + path).c_str());
        g_mkdir_with_parents(dir, 0700);
        g_free(dir);
        std::ofstream(repo + "/" + path, std::ios::binary) << text;
    }
    std::string git(const std::vector<std::string>& args) { return runGit(repo, args); }
    std::string commit(const std::string& message)
    {
        git({"add", "-A"});
        git({"-c", "user.name=Fixture", "-c", "user.email=fixture@example.com", "commit", "-q", "-m", message});
        return git({"rev-parse", "HEAD"});
    }

    std::string root;
    std::string repo;
};

TEST_F(DiffEntryOf, MatchesTheWholeDiffForEveryPath)
{
    write("a.txt", lines("alpha", 40));
    write("b.txt", lines("beta", 40));
    write("same.txt", lines("same", 10));
    write("mode.sh", "echo hi\n");
    write("kind", "a file that becomes a link\n");
    write("thing", "a file that becomes a folder\n");
    write("keep.txt", lines("keep", 10));
    const std::string c0 = commit("start");

    // a.txt moves with an edit; b.txt goes while two near copies arrive (one
    // of them takes the rename); same.txt moves unchanged; a mode change, a
    // file turned link and a file turned folder.
    git({"mv", "a.txt", "a2.txt"});
    write("a2.txt", lines("alpha", 40) + "alpha extra\n");
    git({"rm", "-q", "b.txt"});
    write("b-one.txt", lines("beta", 40) + "one\n");
    write("b-two.txt", lines("beta", 39) + "two\n");
    g_mkdir_with_parents((repo + "/moved").c_str(), 0700);
    git({"mv", "same.txt", "moved/same.txt"});
    g_chmod((repo + "/mode.sh").c_str(), 0755);
    g_unlink((repo + "/kind").c_str());
    ASSERT_EQ(symlink("keep.txt", (repo + "/kind").c_str()), 0);
    g_unlink((repo + "/thing").c_str());
    write("thing/inner.txt", "now a folder\n");
    write("keep.txt", lines("keep", 10) + "kept\n");
    const std::string c1 = commit("shuffle");

    g_mkdir_with_parents((repo + "/deep").c_str(), 0700);
    git({"mv", "a2.txt", "deep/a3.txt"});
    git({"rm", "-q", "keep.txt"});
    write("new.txt", lines("new", 5));
    const std::string c2 = commit("more");

    Git engineGit(root + "/data");
    const std::vector<std::pair<std::string, std::string>> ranges{{c0, c1}, {c1, c2}, {c0, c2}, {c2, c0}};
    for (const auto& [from, to] : ranges) {
        const auto whole = blockOn(engineGit.diffEntries(repo, from, to, false, false));
        std::vector<std::string> paths{"untouched.txt", "deep", "moved", "thing/", "./new.txt"};
        for (const auto& entry : whole) {
            paths.push_back(entry.path);
            if (entry.oldPath)
                paths.push_back(*entry.oldPath);
        }
        bool sawRename = false;
        for (const auto& path : paths) {
            SCOPED_TRACE(from.substr(0, 7) + ".." + to.substr(0, 7) + " " + path);
            const GitDiffEntry* expected = wholeDiffEntry(whole, path);
            // From the list the engine keeps, and from git alone: an engine
            // that has not listed the range yet.
            Git unlisted(root + "/data");
            for (Git* lookup : {&engineGit, &unlisted}) {
                SCOPED_TRACE(lookup == &engineGit ? "listed" : "not listed");
                const auto actual = blockOn(lookup->diffEntryOf(repo, from, to, path));
                ASSERT_EQ(actual.has_value(), expected != nullptr);
                if (!expected)
                    continue;
                sawRename = sawRename || expected->status == 'R';
                EXPECT_EQ(actual->status, expected->status);
                EXPECT_EQ(actual->path, expected->path);
                EXPECT_EQ(actual->oldPath, expected->oldPath);
                EXPECT_EQ(actual->oldBlob, expected->oldBlob);
                EXPECT_EQ(actual->newBlob, expected->newBlob);
                EXPECT_EQ(actual->oldMode, expected->oldMode);
                EXPECT_EQ(actual->newMode, expected->newMode);
            }
        }
        EXPECT_TRUE(sawRename);
    }
}

} // namespace
} // namespace quillet::test
