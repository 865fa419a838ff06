// A clone whose folder name holds a line break, a carriage return or a
// trailing space is a clone like any other: it is added under its own path,
// and its pull request opens with its diff and file texts.

#include "FixtureRepo.h"
#include "HostClient.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <ostream>

namespace quillet::test {
namespace {

using nlohmann::json;

// GoogleTest takes only letters, digits and underscores in a test's name, so the odd characters
// stay in folder and name labels the row.
struct FolderRow {
    const char* name;
    std::string folder;
};

using quillet::test::PrintTo;

class CloneFolderNames : public ::testing::TestWithParam<FolderRow> {
protected:
    void SetUp() override { repo = std::make_unique<FixtureRepo>(FixtureRepo::create()); }
    void TearDown() override
    {
        // The engine runs on this fixture's dataDir, so it ends before the tree is removed. If the
        // test failed before making an engine, reset() does nothing.
        engine.reset();
        HostClient::removeTree(repo->tempDir);
    }

    std::unique_ptr<FixtureRepo> repo;
    std::unique_ptr<HostClient> engine;
};

TEST_P(CloneFolderNames, AreAddedAndOpenedUnderTheirOwnPath)
{
    const std::string clone = repo->root + "/" + GetParam().folder;
    const std::string bare = repo->root + "/origin.git";
    repo->git({"clone", "-q", bare, clone});
    FixtureRepo odd;
    // Setting clone alone is enough for git() to configure the odd clone instead of the fixture's
    // usual one.
    odd.clone = clone;
    odd.git({"remote", "set-url", "origin", "https://github.com/acme/widgets.git"});
    // The clone names GitHub as its origin, while insteadOf makes git put the bare repository's
    // path in place of that URL, so fetches stay on this machine.
    odd.git({"config", "url." + bare + ".insteadOf", "https://github.com/acme/widgets.git"});

    HostClient::Options options;
    options.dataDir = repo->dataDir;
    engine = std::make_unique<HostClient>(options);
    const json added = engine->call("add_repo", {{"path", clone}});
    ASSERT_TRUE(added.contains("result")) << added.dump();
    // The answer must match the resolved path in full, so a name that lost its last character
    // would show here.
    gchar* real = realpath(clone.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(added["result"]["path"], real);
    free(real);

    const std::string repoId = added["result"]["id"];
    const std::string key = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"]["key"];
    const json diff = engine->result("get_diff", {{"scopeKey", key}});
    EXPECT_FALSE(diff["files"].empty());
    const json contents = engine->result("get_file_contents", {{"scopeKey", key}, {"path", "src/app.txt"}});
    EXPECT_EQ(contents["new"].get<std::string>().rfind("new header 1\n", 0), 0u);
}

// Trimming would spoil the three names that end in an odd character, and reading a single line the
// first one: "odd\nclone" would become "odd".
INSTANTIATE_TEST_SUITE_P(Rows, CloneFolderNames,
                         ::testing::Values(FolderRow{"lineBreakInside", "odd\nclone"},
                                           FolderRow{"lineBreakAtTheEnd", "odd clone\n"},
                                           FolderRow{"carriageReturnAtTheEnd", "odd clone\r"},
                                           FolderRow{"spaceAtTheEnd", "odd clone "}),
                         rowName);

} // namespace
} // namespace quillet::test
