// "get_file_contents" on the offline fixture repository: each kind of change
// answers exactly the texts git holds for its two sides, with a handful of
// git runs and no content diff of the whole range; a side too large to send
// is said to be so.

#include "FixtureRepo.h"
#include "GitRecorder.h"
#include "HistoryFixture.h"
#include "HostClient.h"
#include "support/RowNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <map>
#include <memory>
#include <ostream>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

struct FileCase {
    const char* name;
    const char* path;
    // The requested range by fixture name; null for the whole pull request.
    const char* oldRev;
    const char* newRev;
    // Where each side's text lives ("REV:path"); null when the side is absent.
    const char* oldSide;
    const char* newSide;
};

class FileContents : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        recorderFolder = HostClient::makeTempDir();
        recorder = std::make_unique<GitRecorder>(recorderFolder);
        repo = FixtureRepo::create();
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        options.env = recorder->env();
        engine = std::make_unique<HostClient>(options);
        const std::string repoId = engine->result("add_repo", {{"path", repo.clone}})["id"];
        json scope = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"];
        key = scope["key"];
        revisions = repo.shas;
        revisions["MERGE_BASE"] = scope["mergeBaseSha"];
        // The engine's tree of the range C2..C4 without its base merge.
        json range = engine->result("get_range_diff",
                                    {{"scopeKey", key},
                                     {"from", repo.sha("C2")},
                                     {"to", repo.sha("C4")},
                                     {"includeBaseMerges", false},
                                     {"ignoreWhitespace", false}});
        revisions["RANGE_TREE"] = range["oldRev"];
    }
    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(repo.tempDir);
        HostClient::removeTree(recorderFolder);
    }
    // The text git holds at "NAME:path", made valid UTF-8 as the engine sends it.
    std::string sideText(const std::string& side) const
    {
        const auto colon = side.find(':');
        const std::string object = revisions.at(side.substr(0, colon)) + side.substr(colon);
        std::string bytes = runGit(repo.clone, {"cat-file", "-p", object}, {}, true);
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        std::string text = valid;
        g_free(valid);
        return text;
    }

    std::string recorderFolder;
    std::unique_ptr<GitRecorder> recorder;
    FixtureRepo repo;
    std::unique_ptr<HostClient> engine;
    std::string key;
    std::map<std::string, std::string> revisions;
};

TEST_P(FileContents, AnswersBothSidesOfTheChange)
{
    const FileCase& row = GetParam();
    json params{{"scopeKey", key}, {"path", row.path}};
    if (row.oldRev)
        params["range"] = {{"oldRev", revisions.at(row.oldRev)}, {"newRev", revisions.at(row.newRev)}};

    recorder->clear();
    json contents = engine->result("get_file_contents", params);
    const auto runs = recorder->runs();

    EXPECT_EQ(contents["path"], row.path);
    ASSERT_EQ(contents.contains("old"), row.oldSide != nullptr);
    ASSERT_EQ(contents.contains("new"), row.newSide != nullptr);
    if (row.oldSide) {
        EXPECT_EQ(contents["old"], sideText(row.oldSide));
    }
    if (row.newSide) {
        EXPECT_EQ(contents["new"], sideText(row.newSide));
    }

    // One file's texts cost a few git runs (the range's revisions, the
    // path's own diff, rename detection for an added or deleted path, one
    // read per side), none of which diffs the contents of every file.
    EXPECT_LE(runs.size(), 5u);
    for (const auto& run : runs)
        for (const char* contentDiff : {"--numstat", "--stat", "-p", "--patch"})
            EXPECT_THAT(run, ::testing::Not(::testing::Contains(contentDiff)));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileContents,
    ::testing::Values(
        FileCase{"modified", "src/app.txt", nullptr, nullptr, "MERGE_BASE:src/app.txt", "HEAD7:src/app.txt"},
        FileCase{"renamed_by_its_new_path", "src/new_name.txt", nullptr, nullptr, "MERGE_BASE:src/old_name.txt",
                 "HEAD7:src/new_name.txt"},
        FileCase{"renamed_by_its_old_path", "src/old_name.txt", nullptr, nullptr, "MERGE_BASE:src/old_name.txt",
                 "HEAD7:src/new_name.txt"},
        FileCase{"deleted", "src/remove_me.txt", nullptr, nullptr, "MERGE_BASE:src/remove_me.txt", nullptr},
        FileCase{"added_binary", "assets/logo.png", nullptr, nullptr, nullptr, "HEAD7:assets/logo.png"},
        FileCase{"modified_in_a_range", "src/app.txt", "BASE0", "C1", "BASE0:src/app.txt", "C1:src/app.txt"},
        FileCase{"renamed_in_a_range", "src/new_name.txt", "C1", "C2", "C1:src/old_name.txt", "C2:src/new_name.txt"},
        FileCase{"added_in_a_range", "assets/logo.png", "C1", "C2", nullptr, "C2:assets/logo.png"},
        FileCase{"merged_from_the_base_in_a_range", "docs/guide.md", "C2", "C4", "C2:docs/guide.md",
                 "C4:docs/guide.md"},
        FileCase{"range_from_an_engine_tree", "src/app.txt", "RANGE_TREE", "C4", "RANGE_TREE:src/app.txt",
                 "C4:src/app.txt"}),
    rowName);

} // namespace
} // namespace quillet::test

namespace quillet::test {
namespace {

// A side is reported too large, never left out as if it did not exist.
struct LargeSideCase {
    const char* name;
    const char* path;
    const char* oldRev; // commits pushed on top of pull request 7, by name
    const char* newRev;
    // Expected: "absent", "too large", or the text itself.
    std::string oldSide;
    std::string newSide;
};

const std::string kOverTheCap = std::string((std::size_t(16) << 20) + 1, 'x');
const std::string kAtTheCap = std::string((std::size_t(16) << 20) - 1, 'y') + "\n";
// Control bytes grow sixfold as JSON text: within the cap as bytes, too
// large for the answer.
const std::string kControlBytes = std::string(std::size_t(12) << 20, '\x01');

class FileContentsTooLarge : public ::testing::TestWithParam<LargeSideCase> {
protected:
    static void SetUpTestSuite()
    {
        repo = std::make_unique<FixtureRepo>(FixtureRepo::create());
        repo->git({"checkout", "-q", repo->sha("HEAD7")});
        auto commit = [](const std::string& name, const std::map<std::string, const std::string*>& files) {
            for (const auto& [path, text] : files)
                std::ofstream(repo->clone + "/" + path, std::ios::binary) << *text;
            repo->git({"add", "-A"});
            repo->git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", name});
            commits[name] = repo->git({"rev-parse", "HEAD"});
        };
        commits["HEAD7"] = repo->sha("HEAD7");
        static const std::string small = "small now\n";
        commit("LARGE", {{"big.log", &kOverTheCap}, {"edge.log", &kAtTheCap}, {"controls.log", &kControlBytes}});
        commit("SMALL", {{"big.log", &small}});
        repo->git({"push", "-q", repo->root + "/origin.git", "HEAD:refs/pull/7/head"});
        nlohmann::json hosting = repo->hosting();
        hosting["repos"]["acme/widgets"]["pulls"][0]["headSha"] = commits["SMALL"];
        repo->setHosting(hosting);
        HostClient::Options options;
        options.dataDir = repo->dataDir;
        engine = std::make_unique<HostClient>(options);
        const std::string repoId = engine->result("add_repo", {{"path", repo->clone}})["id"];
        key = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"]["key"];
    }
    static void TearDownTestSuite()
    {
        engine.reset();
        HostClient::removeTree(repo->tempDir);
        repo.reset();
    }

    static inline std::unique_ptr<FixtureRepo> repo;
    static inline std::unique_ptr<HostClient> engine;
    static inline std::string key;
    static inline std::map<std::string, std::string> commits;
};

void expectSide(const nlohmann::json& contents, const char* text, const char* flag, const std::string& expected)
{
    if (expected == "too large") {
        EXPECT_EQ(contents.value(flag, false), true) << flag;
        EXPECT_FALSE(contents.contains(text)) << text;
    } else if (expected == "absent") {
        EXPECT_FALSE(contents.contains(text)) << text;
        EXPECT_FALSE(contents.contains(flag)) << flag;
    } else {
        EXPECT_FALSE(contents.contains(flag)) << flag;
        ASSERT_TRUE(contents.contains(text)) << text;
        EXPECT_TRUE(contents[text].get<std::string>() == expected) << text << " differs";
    }
}

TEST_P(FileContentsTooLarge, SaysWhichSideIsTooLarge)
{
    const LargeSideCase& row = GetParam();
    nlohmann::json params{{"scopeKey", key}, {"path", row.path}};
    params["range"] = {{"oldRev", commits.at(row.oldRev)}, {"newRev", commits.at(row.newRev)}};
    const nlohmann::json contents = engine->result("get_file_contents", params);
    EXPECT_EQ(contents["path"], row.path);
    expectSide(contents, "old", "oldTooLarge", row.oldSide);
    expectSide(contents, "new", "newTooLarge", row.newSide);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, FileContentsTooLarge,
    ::testing::Values(LargeSideCase{"newSideOverTheCap", "big.log", "HEAD7", "LARGE", "absent", "too large"},
                      LargeSideCase{"oldSideOverTheCap", "big.log", "LARGE", "SMALL", "too large", "small now\n"},
                      LargeSideCase{"exactlyAtTheCap", "edge.log", "HEAD7", "LARGE", "absent", kAtTheCap},
                      LargeSideCase{"controlBytesTooLargeAsText", "controls.log", "HEAD7", "LARGE", "absent",
                                    "too large"}),
    rowName);

} // namespace
} // namespace quillet::test
