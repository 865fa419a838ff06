/*
 * Compares a folder on disk with a commit in both directions, reporting differences as non-fatal
 * failures so that one call can show several. A first pass walks git's listing of the commit and
 * checks each entry against the folder by its kind. A second pass walks the folder and looks up
 * what it finds in the set of paths the first pass gathered.
 */
#include "CheckoutCompare.h"

#include "HistoryFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace quillet::test {

void expectCheckoutOf(const std::string& checkout, const std::string& clone, const std::string& commit)
{
    namespace fs = std::filesystem;
    // With -z each entry ends in a NUL and its path comes unquoted, so a name with a line break in
    // it still arrives whole.
    const std::string listed = runGit(clone, {"ls-tree", "-r", "-z", "--full-tree", commit}, {}, true);
    std::set<std::string> expected;
    std::size_t pos = 0;
    while (pos < listed.size()) {
        std::size_t end = listed.find('\0', pos);
        if (end == std::string::npos)
            end = listed.size();
        const std::string entry = listed.substr(pos, end - pos);
        pos = end + 1;
        // "mode type id\tpath"
        const std::size_t tab = entry.find('\t');
        std::istringstream fields(entry.substr(0, tab));
        std::string mode, type, id;
        fields >> mode >> type >> id;
        const std::string path = entry.substr(tab + 1);
        const fs::path file = fs::path(checkout) / path;
        expected.insert(path);
        if (type == "commit") {
            // A submodule's files belong to another repository, so only its folder is checked.
            EXPECT_TRUE(fs::is_directory(file)) << path;
            continue;
        }
        const std::string blob = runGit(clone, {"cat-file", "blob", id}, {}, true);
        if (mode == "120000") {
            // A link's blob is the text of its target. With an error code, a missing link reads as
            // an empty path and fails the comparison instead of throwing.
            std::error_code error;
            EXPECT_EQ(fs::read_symlink(file, error).string(), blob) << path;
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        EXPECT_TRUE(in.good()) << path << " is missing";
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes, blob) << path;
        const bool executable = (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
        EXPECT_EQ(executable, mode == "100755") << path;
    }
    for (auto it = fs::recursive_directory_iterator(checkout); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), checkout).string();
        if (relative == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink() || !it->is_directory()) {
            EXPECT_TRUE(expected.count(relative)) << relative << " is not a file of the commit";
        }
    }
}

} // namespace quillet::test
