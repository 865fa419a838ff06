/*
 * Checks how a flat list of changed files becomes a folder tree and how that tree is read back.
 * Small helpers turn paths into records, one constructor call builds the tree, and the tests then
 * look at its roots, its maps by path, its ordered lists and the folders above a file. Tables hold
 * the cases for sorting, for ancestors and for whether another list would build the same tree.
 * That last table checks the quick comparison against a real rebuild, so the two have to agree on
 * order, repeated paths and filtered files. The tree needs no main loop, and one test builds it on
 * a worker thread.
 */
#include "review/ChangedFileTree.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillet {
namespace {

// Fills the record in member order. The path and the status are the parts a test can choose, so
// two records of one path differ when their status does.
DiffFile file(const std::string& path, const std::string& status = "modified")
{
    return DiffFile{path, std::nullopt, status, false, false, 1, 0};
}

// Keeps the order and the repeats of its input, which the tests on sorting and on repeated paths
// depend on.
std::vector<DiffFile> files(const std::vector<std::string>& paths)
{
    std::vector<DiffFile> result;
    for (const auto& path : paths) {
        result.push_back(file(path));
    }
    return result;
}

std::vector<std::string> names(const std::vector<ChangedFileTree::NodePtr>& nodes)
{
    std::vector<std::string> result;
    for (const auto& node : nodes) {
        result.push_back(node->name);
    }
    return result;
}

TEST(ChangedFileTreeTest, EmptyListStillGetsANewId)
{
    const ChangedFileTree a(std::vector<DiffFile>{});
    const ChangedFileTree b(std::vector<DiffFile>{});
    EXPECT_TRUE(a.roots.empty());
    EXPECT_TRUE(a.folders.empty());
    EXPECT_TRUE(a.files.empty());
    EXPECT_FALSE(a.id.empty());
    // The ID is new for each tree, even when the contents are equal, so it cannot tell whether two
    // trees are the same. builtFrom answers that.
    EXPECT_NE(a.id, b.id);
}

using quillet::test::PrintTo;

// roots holds the names of the top level alone, while ordered holds the full paths of the files
// from top to bottom, without the folders.
struct OrderCase {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> roots;
    std::vector<std::string> ordered;
};

class ChangedFileTreeOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(ChangedFileTreeOrderTest, FoldersFirstThenNaturalOrder)
{
    const auto& row = GetParam();
    const ChangedFileTree tree(files(row.input));
    EXPECT_EQ(names(tree.roots), row.roots);
    EXPECT_EQ(tree.orderedPaths(), row.ordered);
}

// Numbers in names compare by value: 9, 10, 100, where plain text order would give 10, 100, 9. In
// "a" and "a/b" the folder comes first, so a/b is listed ahead of the file a. A leading slash
// leaves an empty first part, which becomes a folder named "" and, being a folder, sorts before
// b.txt.
INSTANTIATE_TEST_SUITE_P(Cases, ChangedFileTreeOrderTest,
                         testing::Values(OrderCase{"FoldersBeforeFiles",
                                                   {"src/b.ts", "README.md", "src/a.ts", "docs/x.md"},
                                                   {"docs", "src", "README.md"},
                                                   {"docs/x.md", "src/a.ts", "src/b.ts", "README.md"}},
                                         OrderCase{"NumbersByValue",
                                                   {"file10.txt", "file9.txt", "file100.txt"},
                                                   {"file9.txt", "file10.txt", "file100.txt"},
                                                   {"file9.txt", "file10.txt", "file100.txt"}},
                                         OrderCase{"FolderAndFileOfOneName", {"a", "a/b"}, {"a", "a"}, {"a/b", "a"}},
                                         OrderCase{"RepeatedPathKeptOnce", {"x.txt", "x.txt"}, {"x.txt"}, {"x.txt"}},
                                         OrderCase{"LeadingSlashGivesEmptyFolder",
                                                   {"/top.txt", "b.txt"},
                                                   {"", "b.txt"},
                                                   {"/top.txt", "b.txt"}},
                                         OrderCase{"DeepFoldersFirstAtEveryLevel",
                                                   {"a/z.txt", "a/b/c.txt", "a/b/a.txt", "a/a.txt"},
                                                   {"a"},
                                                   {"a/b/a.txt", "a/b/c.txt", "a/a.txt", "a/z.txt"}}),
                         test::rowName);

TEST(ChangedFileTreeTest, FolderAndFileOfOneNameAreTwoNodes)
{
    const ChangedFileTree tree(files({"a", "a/b"}));
    ASSERT_EQ(tree.roots.size(), 2u);
    EXPECT_TRUE(tree.roots[0]->isFolder());
    EXPECT_FALSE(tree.roots[1]->isFolder());
    // Folders and files are in separate maps, so the path "a" can be a key in both without one
    // hiding the other.
    ASSERT_TRUE(tree.folders.count("a"));
    ASSERT_TRUE(tree.files.count("a"));
    EXPECT_NE(tree.folders.at("a"), tree.files.at("a"));
    EXPECT_EQ(tree.folders.at("a"), tree.roots[0]) << "maps and lists share nodes";
}

TEST(ChangedFileTreeTest, RepeatedPathKeepsTheFirstEntry)
{
    auto input = files({"x.txt", "x.txt"});
    // The two records share a path but not a status, so the status that comes out shows which of
    // them was kept.
    input[1].status = "deleted";
    const ChangedFileTree tree(input);
    ASSERT_EQ(tree.orderedFiles().size(), 1u);
    EXPECT_EQ(tree.orderedFiles()[0].status, "modified");
}

TEST(ChangedFileTreeTest, NodesCarryFullPathsAndFiles)
{
    // Three path parts make two folders, "src" and "src/lib", and one file. A node's name is its
    // last part, while its path and its key in the map are written out in full.
    const ChangedFileTree tree(files({"src/lib/util.ts"}));
    ASSERT_TRUE(tree.folders.count("src/lib"));
    const auto& folder = tree.folders.at("src/lib");
    EXPECT_EQ(folder->name, "lib");
    ASSERT_EQ(folder->children.size(), 1u);
    EXPECT_EQ(folder->children[0]->path, "src/lib/util.ts");
    ASSERT_TRUE(folder->children[0]->file);
    EXPECT_EQ(folder->children[0]->file->path, "src/lib/util.ts");
    EXPECT_EQ(tree.files.size(), 1u);
    EXPECT_EQ(tree.folders.size(), 2u);
}

struct AncestorCase {
    const char* name;
    std::string path;
    // Full folder paths, not names: the file a/b/c.txt has "a" and "a/b" above it.
    std::set<std::string> ancestors;
};

class ChangedFileTreeAncestorTest : public testing::TestWithParam<AncestorCase> {};

TEST_P(ChangedFileTreeAncestorTest, ListsTheFoldersAboveAFile)
{
    const ChangedFileTree tree(files({"a/b/c.txt", "top.txt", "/lead.txt"}));
    EXPECT_EQ(tree.ancestors(GetParam().path), GetParam().ancestors);
}

// The answer comes from the files in the tree, not from cutting up the text. "a/b/x.txt" gives
// nothing although both of its folders exist, and "a/b" gives nothing because it is a folder
// itself. The file with a leading slash has the folder with the empty name above it.
INSTANTIATE_TEST_SUITE_P(Cases, ChangedFileTreeAncestorTest,
                         testing::Values(AncestorCase{"NestedFile", "a/b/c.txt", {"a", "a/b"}},
                                         AncestorCase{"TopFile", "top.txt", {}}, AncestorCase{"FolderPath", "a/b", {}},
                                         AncestorCase{"UnknownPath", "a/b/x.txt", {}},
                                         AncestorCase{"LeadingSlash", "/lead.txt", {""}}),
                         test::rowName);

TEST(ChangedFileTreeTest, DeepPathsBuild)
{
    std::string path;
    // One chain of 3000 nested folders. Building, ordering and listing the ancestors have to cope
    // with that depth, and so does freeing the nodes at the end of the test.
    for (int i = 0; i < 3000; ++i) {
        path += "d/";
    }
    path += "f.txt";
    const ChangedFileTree tree(files({path}));
    EXPECT_EQ(tree.orderedPaths(), std::vector<std::string>{path});
    EXPECT_EQ(tree.ancestors(path).size(), 3000u);
}

TEST(ChangedFileTreeTest, OddNamesStillSort)
{
    using namespace std::string_literals;
    // The first name has a byte that is not valid UTF-8 and the second a zero byte. The s suffix
    // keeps that second name whole; as a plain literal it would end at the zero byte and become
    // "a". The counts are checked but not the order: no file may be lost or merged with another.
    const ChangedFileTree tree(files({"b\xff.txt", "a\0b.txt"s, "\u00e9.txt", "a.txt"}));
    EXPECT_EQ(tree.orderedPaths().size(), 4u);
    EXPECT_EQ(tree.files.size(), 4u);
}

// Whether a list of files would build the tree at hand: a tree that would
// come out the same is kept, with its rows in the sidebar. A snapshot's
// files are compared whole; the list's filter leaves viewed files out.
struct BuiltFromCase {
    const char* name;
    // In the engine's order and before filtering, as builtFrom receives it.
    std::vector<DiffFile> other;
    // The paths the filter leaves out; none means no filter.
    std::set<std::string> leftOut;
    bool same;
};

class ChangedFileTreeBuiltFromTest : public testing::TestWithParam<BuiltFromCase> {};

TEST_P(ChangedFileTreeBuiltFromTest, OnlyTheSameFilesWithTheSameRecords)
{
    const auto& row = GetParam();
    // The tree at hand for each row: three files, all with the status "modified".
    const ChangedFileTree tree(files({"src/a.c", "src/b.c", "top.c"}));
    ChangedFileTree::FileFilter listed;
    std::vector<DiffFile> listedFiles = row.other;
    if (!row.leftOut.empty()) {
        // The filter returns true for a file that stays in the list. Without paths to leave out it
        // remains an empty function.
        listed = [&](const DiffFile& file) {
            return !row.leftOut.count(file.path);
        };
        // Leaves out the same files by hand, so the trees built below for comparison hold what the
        // filter would let through.
        std::erase_if(listedFiles, [&](const DiffFile& file) { return row.leftOut.count(file.path) > 0; });
    }
    // builtFrom gets the whole list together with the filter. The next check builds a tree from
    // the filtered list and compares the files, so a wrong expectation in a row fails there even
    // if builtFrom shares the mistake.
    EXPECT_EQ(tree.builtFrom(row.other, listed), row.same);
    EXPECT_EQ(ChangedFileTree(listedFiles).orderedFiles() == tree.orderedFiles(), row.same);
    // Ordered by this tree's paths, other files come out as a tree of their
    // own orders them, with their own records.
    EXPECT_EQ(ChangedFileTree::inTreeOrder(listedFiles, tree.orderedPaths()),
              ChangedFileTree(listedFiles).orderedFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedFileTreeBuiltFromTest,
    testing::Values(
        BuiltFromCase{"SameFiles", files({"src/a.c", "src/b.c", "top.c"}), {}, true},
        BuiltFromCase{"OtherEngineOrder", files({"top.c", "src/b.c", "src/a.c"}), {}, true},
        BuiltFromCase{"TwoFilesSwapped", files({"src/b.c", "src/a.c", "top.c"}), {}, true},
        BuiltFromCase{"OneFileLess", files({"src/a.c", "top.c"}), {}, false},
        BuiltFromCase{"LastFileLess", files({"src/a.c", "src/b.c"}), {}, false},
        BuiltFromCase{"OneFileMore", files({"src/a.c", "src/b.c", "top.c", "z.c"}), {}, false},
        BuiltFromCase{"OneFileMoreFirst", files({"z.c", "src/a.c", "src/b.c", "top.c"}), {}, false},
        BuiltFromCase{"OneFileRenamed", files({"src/a.c", "src/c.c", "top.c"}), {}, false},
        BuiltFromCase{"OneRecordChanged", {file("src/a.c"), file("src/b.c", "added"), file("top.c")}, {}, false},
        BuiltFromCase{
            "OneRecordChangedInAnotherOrder", {file("top.c"), file("src/b.c", "added"), file("src/a.c")}, {}, false},
        BuiltFromCase{"ARepeatInsteadOfAFile", files({"src/a.c", "src/a.c", "top.c"}), {}, false},
        BuiltFromCase{"ARepeatAfterTheFiles", files({"src/a.c", "src/b.c", "top.c", "src/a.c"}), {}, true},
        BuiltFromCase{"AChangedRepeatAfterTheFiles",
                      {file("src/a.c"), file("src/b.c"), file("top.c"), file("src/a.c", "added")},
                      {},
                      true},
        BuiltFromCase{"AChangedFileBeforeItsRepeat",
                      {file("src/a.c", "added"), file("src/b.c"), file("top.c"), file("src/a.c")},
                      {},
                      false},
        BuiltFromCase{"AFolderRenamed", files({"lib/a.c", "lib/b.c", "top.c"}), {}, false},
        BuiltFromCase{"NoFiles", {}, {}, false},
        BuiltFromCase{"FilteredSameFiles", files({"src/a.c", "src/b.c", "top.c"}), {"gone.c"}, true},
        BuiltFromCase{"FilteredLeavesOutTheOneMore", files({"src/a.c", "src/b.c", "top.c", "z.c"}), {"z.c"}, true},
        BuiltFromCase{
            "FilteredLeavesOutOneInTheMiddle", files({"src/a.c", "done.c", "src/b.c", "top.c"}), {"done.c"}, true},
        BuiltFromCase{"FilteredOtherOrder", files({"top.c", "done.c", "src/b.c", "src/a.c"}), {"done.c"}, true},
        BuiltFromCase{"FilteredLeavesOutAFileOfTheTree", files({"src/a.c", "src/b.c", "top.c"}), {"src/b.c"}, false},
        BuiltFromCase{"FilteredLeavesOutEverything",
                      files({"src/a.c", "src/b.c", "top.c"}),
                      {"src/a.c", "src/b.c", "top.c"},
                      false},
        BuiltFromCase{"FilteredOneRecordChanged",
                      {file("src/a.c"), file("done.c"), file("src/b.c", "added"), file("top.c")},
                      {"done.c"},
                      false},
        BuiltFromCase{"FilteredARepeat", files({"src/a.c", "src/b.c", "done.c", "top.c", "top.c"}), {"done.c"}, true}),
    test::rowName);

TEST(ChangedFileTreeTest, BuildsTheSameOnAWorkerThread)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        // 7 and 13 have no common factor, so the 300 files fill all 91 pairs of module and part.
        // File 20, for example, is module6/part7/file20.ts.
        paths.push_back("module" + std::to_string(i % 7) + "/part" + std::to_string(i % 13) + "/file"
                        + std::to_string(i) + ".ts");
    }
    const auto input = files(paths);
    std::optional<ChangedFileTree> built;
    std::thread worker([&] { built.emplace(input); });
    // Joined before the result is read, so the two threads do not use it at the same time.
    worker.join();
    const ChangedFileTree here(input);
    EXPECT_EQ(built->orderedPaths(), here.orderedPaths());
    EXPECT_EQ(built->orderedFiles(), here.orderedFiles());
    std::vector<std::string> builtFolders;
    std::vector<std::string> hereFolders;
    // The ordered lists hold files alone, so the folders are compared here by full path and number
    // of children. module0, with its 13 parts, gives "module0:13".
    for (const auto& [path, node] : built->folders) {
        builtFolders.push_back(path + ":" + std::to_string(node->children.size()));
    }
    for (const auto& [path, node] : here.folders) {
        hereFolders.push_back(path + ":" + std::to_string(node->children.size()));
    }
    EXPECT_EQ(builtFolders, hereFolders);
    // Called without a filter, so the list is compared whole, including the record of each file.
    EXPECT_TRUE(here.builtFrom(input));
}

} // namespace
} // namespace quillet
