// Files whose names are not valid UTF-8, pushed to the fixture pull request
// 7 beside names that look like their escapes: each gets a readable name of
// its own that the diff, the patch's headers, viewed marks, drafts, notes
// and file contents all use, and that maps back to its one file.

#include "FixtureRepo.h"
#include "HostClient.h"
#include "support/RowNames.h"
#include "support/Validation.h"

#include "git/PathNames.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

namespace quillet::test {
namespace {

using nlohmann::json;

// In the rows, "\xe9" in an ordinary literal is one byte, while in a raw literal R"(\xe9)" it is
// four characters of text. Bytes that are not UTF-8 are shown as that text.
struct OddName {
    const char* name;
    std::string bytes; // the name in the tree
    std::string shown; // the name the engine gives it
    // The patch line that names its new side, as the page reads it.
    std::string headerLine;
};

using quillet::test::PrintTo;

// The same list creates the files, supplies the test parameters and is searched by the tests. Two
// rows collide on purpose: the byte name n, 0xE9 would be shown as the text that another file
// really has, so it gets the suffix \1 and the real name stays as it is. Patch headers quote a
// name containing a backslash and double it, hence "\\xe9" there.
const std::vector<OddName>& oddNames()
{
    static const std::vector<OddName> rows{
        {"latinOneByte", "caf\xe9.txt", R"(caf\xe9.txt)", R"(+++ "b/caf\\xe9.txt")"},
        // These two were one name once their bytes were replaced.
        {"otherLatinOneByte", "n\xe8.txt", R"(n\xe8.txt)", R"(+++ "b/n\\xe8.txt")"},
        {"nameAnotherFileReallyHas", "n\xe9.txt", R"(n\xe9.txt\1)", R"(+++ "b/n\\xe9.txt\\1")"},
        {"textLookingLikeAnEscape", R"(n\xe9.txt)", R"(n\xe9.txt)", R"(+++ "b/n\\xe9.txt")"},
        {"realReplacementCharacter", "n\xef\xbf\xbd.txt", "n\xef\xbf\xbd.txt", "+++ b/n\xef\xbf\xbd.txt"},
        {"backslashBesideAByte", "back\\slash\xff.txt", R"(back\\slash\xff.txt)", R"(+++ "b/back\\\\slash\\xff.txt")"},
        {"tabBesideAByte", "t\tab\xff.txt", "t\tab\\xff.txt", R"(+++ "b/t\tab\\xff.txt")"},
        {"folderName", "d\xfc/inner.txt", R"(d\xfc/inner.txt)", R"(+++ "b/d\\xfc/inner.txt")"},
        {"renamedFromReadme",
         "r\xe9"
         "adme.md",
         R"(r\xe9adme.md)", R"(rename to "r\\xe9adme.md")"},
    };
    return rows;
}

// The moved file keeps the README's text. The other files contain their row's name, so an answer
// from the wrong file shows up as wrong text, and each has a second line for the draft and the
// note to sit on.
std::string oddFileText(const OddName& row)
{
    if (std::string(row.name) == "renamedFromReadme")
        return "# Widgets\n\nA small widget library.\n";
    return std::string("first line of ") + row.name + "\nsecond line of " + row.name + "\n";
}

// One pull request for the whole suite: building it takes a fixture and a
// push, and every row names a file of its own.
class FileNames : public ::testing::TestWithParam<OddName> {
protected:
    // The order matters: the commit is pushed to the pull request's ref and the hosting data gets
    // the new head before the engine starts and opens the pull request. The diff is fetched once
    // and shared by the tests.
    static void SetUpTestSuite()
    {
        repo = std::make_unique<FixtureRepo>(FixtureRepo::create());
        repo->git({"checkout", "-q", repo->sha("HEAD7")});
        // std::ofstream does not create folders, so the one with the odd name has to exist before
        // its file is written.
        g_mkdir_with_parents((repo->clone + "/d\xfc").c_str(), 0755);
        for (const auto& row : oddNames()) {
            if (std::string(row.name) == "renamedFromReadme")
                repo->git({"mv", "README.md", row.bytes});
            else
                std::ofstream(repo->clone + "/" + row.bytes, std::ios::binary) << oddFileText(row);
        }
        repo->git({"add", "-A"});
        repo->git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "Odd names"});
        const std::string head = repo->git({"rev-parse", "HEAD"});
        repo->git({"push", "-q", repo->root + "/origin.git", "HEAD:refs/pull/7/head"});
        json hosting = repo->hosting();
        hosting["repos"]["acme/widgets"]["pulls"][0]["headSha"] = head;
        repo->setHosting(hosting);

        HostClient::Options options;
        options.dataDir = repo->dataDir;
        engine = std::make_unique<HostClient>(options);
        const std::string repoId = engine->result("add_repo", {{"path", repo->clone}})["id"];
        key = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"]["key"];
        diff = engine->result("get_diff", {{"scopeKey", key}});
    }
    static void TearDownTestSuite()
    {
        // The engine goes first, so that it is no longer running on the repository when the folder
        // is removed.
        engine.reset();
        HostClient::removeTree(repo->tempDir);
        repo.reset();
    }

    // Returns every match instead of the first, so that two files sharing a name show up as a
    // count of 2.
    static std::vector<json> filesNamed(const std::string& path)
    {
        std::vector<json> found;
        for (const auto& file : diff["files"])
            if (file["path"] == path)
                found.push_back(file);
        return found;
    }

    static inline std::unique_ptr<FixtureRepo> repo;
    static inline std::unique_ptr<HostClient> engine;
    static inline std::string key;
    static inline json diff;
};

TEST_P(FileNames, OneReadableNameServesEveryRequest)
{
    const OddName& row = GetParam();
    const std::vector<json> files = filesNamed(row.shown);
    ASSERT_EQ(files.size(), 1u) << diff["files"].dump();
    if (std::string(row.name) == "renamedFromReadme") {
        EXPECT_EQ(files[0]["oldPath"], "README.md");
    }
    // The line breaks on both sides make this a match of the whole header line and not of a part
    // of a longer one.
    EXPECT_NE(diff["patch"].get<std::string>().find("\n" + row.headerLine + "\n"), std::string::npos);

    const json contents = engine->result("get_file_contents", {{"scopeKey", key}, {"path", row.shown}});
    EXPECT_EQ(contents["path"], row.shown);
    EXPECT_EQ(contents["new"], oddFileText(row));

    EXPECT_EQ(engine->result("set_viewed", {{"scopeKey", key}, {"path", row.shown}, {"viewed", true}}), true);
    const json viewed = engine->result("list_viewed", {{"scopeKey", key}});
    EXPECT_NE(std::find(viewed.begin(), viewed.end(), json(row.shown)), viewed.end()) << viewed.dump();

    const json lines{{"scopeKey", key}, {"path", row.shown}, {"line", 2}, {"side", "RIGHT"}, {"body", row.name}};
    EXPECT_EQ(engine->result("create_draft", lines)["path"], row.shown);
    const json note = engine->result("create_note", lines);
    EXPECT_EQ(note["path"], row.shown);
    EXPECT_EQ(note["anchor"]["line"], 2) << note.dump();
}

INSTANTIATE_TEST_SUITE_P(Rows, FileNames, ::testing::ValuesIn(oddNames()), rowName);

// GoogleTest treats this plain test and the parameterised rows as separate suites, so the suite's
// set-up runs for each of them. GetParam() has no value here.
TEST_F(FileNames, EveryFileHasANameOfItsOwn)
{
    std::set<std::string> names;
    for (const auto& file : diff["files"])
        EXPECT_TRUE(names.insert(file["path"].get<std::string>()).second) << file.dump();
    for (const auto& row : oddNames())
        EXPECT_TRUE(names.contains(row.shown)) << row.name;
}

TEST_F(FileNames, NamesThatAreNoFileAreRefused)
{
    // Near misses of real names: upper-case hex digits, another case of the extension, a
    // replacement character for the byte, a suffix number not given out, an escape for the plain
    // letter e, and the byte left out.
    for (const char* name :
         {R"(caf\xE9.txt)", R"(caf\xe9.TXT)", "caf\xef\xbf\xbd.txt", R"(n\xe9.txt\2)", R"(caf\x65.txt)", "caf.txt"}) {
        SCOPED_TRACE(name);
        expectValidation(engine->call("set_viewed", {{"scopeKey", key}, {"path", name}, {"viewed", true}}));
        expectValidation(engine->call("get_file_contents", {{"scopeKey", key}, {"path", name}}));
        expectValidation(engine->call(
            "create_draft", {{"scopeKey", key}, {"path", name}, {"line", 1}, {"side", "RIGHT"}, {"body", "x"}}));
    }
}

struct ShownNameRow {
    const char* name;
    std::string bytes;
    std::string shown;
};

class PathNamesShown : public ::testing::TestWithParam<ShownNameRow> {};

TEST_P(PathNamesShown, ReadsBackToItsBytes)
{
    EXPECT_EQ(PathNames::shown(GetParam().bytes), GetParam().shown);
    const std::optional<std::string> back = PathNames::bytesOf(GetParam().shown);
    // A name shown unchanged has no escapes to undo, and bytesOf() answers that with std::nullopt
    // instead of the same text.
    if (GetParam().bytes == GetParam().shown) {
        EXPECT_EQ(back, std::nullopt);
    } else {
        EXPECT_EQ(back, GetParam().bytes);
    }
}

// Backslashes are doubled only in names that also hold an invalid byte: a\b stays as it is, while
// a, backslash, 0xFF becomes a\\\xff. Valid characters beside such a byte are kept, and an encoded
// surrogate counts as three invalid bytes.
INSTANTIATE_TEST_SUITE_P(Rows, PathNamesShown,
                         ::testing::Values(ShownNameRow{"utf8StaysAsItIs", "caf\xc3\xa9/x.txt", "caf\xc3\xa9/x.txt"},
                                           ShownNameRow{"backslashInUtf8Stays", R"(a\b)", R"(a\b)"},
                                           ShownNameRow{"loneByte", "a\xff", R"(a\xff)"},
                                           ShownNameRow{"cutCharacter", "a\xc3", R"(a\xc3)"},
                                           ShownNameRow{"encodedSurrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
                                           ShownNameRow{"backslashDoubled", "a\\\xff", R"(a\\\xff)"},
                                           ShownNameRow{"characterBesideAByte", "\xc3\xa9\xe9", "\xc3\xa9\\xe9"}),
                         rowName);

// Only the exact spelling that shown() produces is read back. \x41 is plain ASCII, \xE9 has
// upper-case digits, \xe is cut short, a suffix may not be 0 or stand in the middle, and \xc3\xa9
// together form a valid character that would not have been escaped.
TEST(PathNamesBytesOf, TextThatNoNameSpellsIsNoName)
{
    for (const char* text : {"plain.txt", R"(a\x41.txt)", R"(a\xE9.txt)", R"(a\q)", R"(a\xe)", R"(a\xe9\0)",
                             R"(a\1b\xff)", R"(a\\b)", R"(a\xc3\xa9)"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PathNames::bytesOf(text), std::nullopt);
    }
    // The closing number only tells equal-looking names apart and may have several digits; it is
    // not part of the bytes.
    EXPECT_EQ(PathNames::bytesOf(R"(a\xe9\12)"), std::string("a\xe9"));
}

} // namespace
} // namespace quillet::test
