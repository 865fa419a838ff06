// get_diff's file list against git's own numstat of the same range, on the
// fixture pull request whose files change between regular file and symlink
// amid a binary, a large file, a moved binary and a submodule pointer.

#include "FixtureRepo.h"
#include "HostClient.h"

#include "process/ProcessRunner.h"

#include "core/MainLoop.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string_view>

namespace quillet::test {
namespace {

using nlohmann::json;

struct Counts {
    bool binary = false;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
};

// `git diff --numstat -z -M` of the range, keyed by the new path, run
// plainly (none of the engine's options) in the clone.
std::map<std::string, Counts> gitNumstat(const std::string& clone, const std::string& from, const std::string& to,
                                         bool ignoreWhitespace)
{
    ProcessRunner runner;
    ProcessRequest request;
    request.argv = {"git", "-C", clone, "diff", "--numstat", "-z", "-M"};
    if (ignoreWhitespace)
        request.argv.push_back("-w");
    request.argv.insert(request.argv.end(), {from, to});
    ProcessResult result = blockOn(runner.run(request));
    EXPECT_TRUE(result.ok()) << result.err;

    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\0', start);
        records.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    std::map<std::string, Counts> counts;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // "added\tdeleted\tpath", or "added\tdeleted\t" then old and new path
        const std::string& record = records[i];
        const std::size_t tab1 = record.find('\t');
        const std::size_t tab2 = record.find('\t', tab1 + 1);
        const std::string added = record.substr(0, tab1);
        const std::string deleted = record.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string path = record.substr(tab2 + 1);
        if (path.empty()) {
            path = records.at(i + 2);
            i += 2;
        }
        Counts& entry = counts[path];
        entry.binary = added == "-";
        entry.additions = entry.binary ? 0 : std::stoll(added);
        entry.deletions = entry.binary ? 0 : std::stoll(deleted);
    }
    return counts;
}

std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

struct WhitespaceRow {
    const char* name;
    bool ignoreWhitespace;
};

using quillet::test::PrintTo;

class DiffFilesTest : public ::testing::TestWithParam<WhitespaceRow> {};

TEST_P(DiffFilesTest, EveryFileHasGitsCountsAndFlags)
{
    const ScopedFixtureRepo scoped;
    const FixtureRepo& repo = scoped.repo;
    HostClient::Options options;
    options.dataDir = repo.dataDir;
    HostClient engine(options);
    const std::string repoId = engine.result("add_repo", {{"path", repo.clone}})["id"];
    const std::string key = engine.result("open_pr", {{"repoId", repoId}, {"prNumber", 9}})["scope"]["key"];
    const json diff = engine.result("get_diff", {{"scopeKey", key}, {"ignoreWhitespace", GetParam().ignoreWhitespace}});

    const auto expected = gitNumstat(repo.clone, repo.sha("TYPE0"), repo.sha("TYPE1"), GetParam().ignoreWhitespace);
    // The binary that only moved has no content in the patch to tell.
    ASSERT_TRUE(expected.at("g-image-moved.png").binary);
    ASSERT_EQ(diff["files"].size(), expected.size()) << diff["files"].dump();
    for (const auto& file : diff["files"]) {
        const std::string path = file["path"];
        SCOPED_TRACE(path);
        const auto it = expected.find(path);
        ASSERT_NE(it, expected.end());
        EXPECT_EQ(file["binary"], it->second.binary);
        EXPECT_EQ(file["additions"], it->second.additions);
        EXPECT_EQ(file["deletions"], it->second.deletions);
        EXPECT_EQ(file["tooLarge"], path == "d-large.txt");
    }

    // Both sections of a file that became a symlink are its patch; the
    // large file keeps only its header.
    const std::string patch = diff["patch"];
    EXPECT_EQ(occurrences(patch, "diff --git a/b-file-to-link.txt b/b-file-to-link.txt\n"), 2u);
    EXPECT_EQ(occurrences(patch, "diff --git a/c-link-to-file b/c-link-to-file\n"), 2u);
    EXPECT_EQ(occurrences(patch, "diff --git a/j-same-blob-link b/j-same-blob-link\n"), 2u);
    EXPECT_EQ(occurrences(patch, "diff --git a/k-lines-to-link b/k-lines-to-link\n"), 2u);
    // Each of the three links to it, and none other.
    EXPECT_EQ(occurrences(patch, "\n+e-small.txt\n"), 3u);
    EXPECT_EQ(occurrences(patch, "\n+now a file 4\n"), 1u);
    EXPECT_EQ(occurrences(patch, "diff --git a/d-large.txt b/d-large.txt\n"), 1u);
    EXPECT_EQ(occurrences(patch, "large line 25000"), 0u);
    EXPECT_EQ(occurrences(patch, "\n+small 4\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, DiffFilesTest,
                         ::testing::Values(WhitespaceRow{"plain", false}, WhitespaceRow{"ignoringWhitespace", true}),
                         rowName);

} // namespace
} // namespace quillet::test
