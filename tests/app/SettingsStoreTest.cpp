/*
 * Checks a key-value settings store through the file it keeps on disk. The fixture gives each test
 * a fresh settings path in a temporary folder, and tests either let the store create that file or
 * seed it with chosen bytes first. Values are then read back through a second store on the same
 * path, so that they must have come from disk rather than from the first store's memory. Two
 * row-driven suites reuse the fixture, one for damaged files that must be salvaged and one for
 * keys that must be accepted or refused.
 */
#include "core/SettingsStore.h"
#include "support/RowNames.h"
#include "support/TempFolder.h"
#include "support/WarningCatcher.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quillet::SettingsStore;

namespace {

class SettingsStoreTest : public testing::Test {
protected:
    // Returns an empty string when the file is missing, since a failed open yields no characters.
    // Binary mode keeps the bytes exact for comparisons with the seeded text.
    std::string fileText() const
    {
        std::ifstream input(m_path, std::ios::binary);
        std::ostringstream text;
        text << input.rdbuf();
        return text.str();
    }

    // The files the damaged settings were kept as.
    std::vector<fs::path> asideFiles() const
    {
        std::vector<fs::path> found;
        // Iterating a missing folder would throw, and the folder is absent until a test or the
        // store creates it.
        if (!fs::exists(m_path.parent_path())) {
            return found;
        }
        const std::string prefix = m_path.filename().string() + ".unreadable-";
        for (const auto& entry : fs::directory_iterator(m_path.parent_path())) {
            // rfind with position 0 is a starts-with test: "settings.ini.unreadable-1" would
            // match, "settings.ini" does not. The order of the results is unspecified.
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    static std::string readFile(const fs::path& path)
    {
        std::ifstream input(path, std::ios::binary);
        std::ostringstream text;
        text << input.rdbuf();
        return text.str();
    }

    // Declaration order matters here: m_root is built from m_folder and m_path from m_root.
    quillet::test::TempFolder m_folder{"quillet-settings-XXXXXX"};
    const fs::path m_root = m_folder.path();
    // The fixture does not create nested/folder. Tests that seed the file make it themselves; in
    // the others a successful set() shows that the store does.
    const fs::path m_path = m_root / "nested/folder/settings.ini";
};

using quillet::test::WarningCatcher;

TEST_F(SettingsStoreTest, DefaultPathIsUnderTheUserConfigFolder)
{
    // Needs XDG_CONFIG_HOME to be set in the test's environment, because a std::string cannot be
    // built from a null pointer.
    EXPECT_EQ(SettingsStore::defaultPath(),
              std::string(g_getenv("XDG_CONFIG_HOME")) + "/com.dornfeld.quillet/settings.ini");
    EXPECT_EQ(SettingsStore::shared().path(), SettingsStore::defaultPath());
}

TEST_F(SettingsStoreTest, ValuesSurviveIntoANewInstance)
{
    // The JSON holds backslash escapes as literal characters, plus # and ;, so a file format with
    // its own escapes or comments must not interpret them.
    const std::string json
        = "{\"body\":\"line one\\nline two\",\"quote\":\"\\\"q\\\"\",\"mark\":\"# not a comment ; \\u00e9\"}";
    // Unlike the JSON, this has a real line break and tab, and a final backslash that could be
    // taken for the start of an escape.
    const std::string awkward = "  leading and trailing spaces  \n\tsecond line\\";
    {
        SettingsStore store(m_path.string());
        EXPECT_TRUE(store.set("quilletPreferences.v1", json));
        EXPECT_TRUE(store.set("nativeAgentSettings.codex", awkward));
        EXPECT_TRUE(store.set("review-repo_1-12", "{\"w\":1500}"));
        EXPECT_TRUE(store.set("empty", ""));
    }
    SettingsStore reopened(m_path.string());
    EXPECT_EQ(reopened.get("quilletPreferences.v1"), json);
    EXPECT_EQ(reopened.get("nativeAgentSettings.codex"), awkward);
    EXPECT_EQ(reopened.get("review-repo_1-12"), std::optional<std::string>("{\"w\":1500}"));
    // A stored empty string must stay distinct from a key that was never set, which gives nullopt.
    EXPECT_EQ(reopened.get("empty"), std::optional<std::string>(""));
    EXPECT_EQ(reopened.get("never-set"), std::nullopt);
}

TEST_F(SettingsStoreTest, ReadingAMissingFileCreatesNothing)
{
    SettingsStore store(m_path.string());
    EXPECT_EQ(store.get("quilletPreferences.v1"), std::nullopt);
    // Removing an absent key counts as success, yet must not bring a file into being.
    EXPECT_TRUE(store.remove("quilletPreferences.v1"));
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(SettingsStoreTest, FileIsPrivateToTheUser)
{
    SettingsStore store(m_path.string());
    ASSERT_TRUE(store.set("key", "value"));
    const auto permissions = fs::status(m_path).permissions();
    // Masks out the owner's bits: mode 0600 leaves nothing, while 0644 would leave 0044 and fail.
    EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SettingsStoreTest, RemoveDeletesOnlyThatKey)
{
    {
        SettingsStore store(m_path.string());
        ASSERT_TRUE(store.set("a", "1"));
        ASSERT_TRUE(store.set("b", "2"));
        EXPECT_TRUE(store.remove("a"));
        EXPECT_EQ(store.get("a"), std::nullopt);
    }
    SettingsStore reopened(m_path.string());
    EXPECT_EQ(reopened.get("a"), std::nullopt);
    EXPECT_EQ(reopened.get("b"), std::optional<std::string>("2"));
}

TEST_F(SettingsStoreTest, UnreadableFileIsLeftAloneUntilAWriteAndThenKeptAside)
{
    fs::create_directories(m_path.parent_path());
    const std::string garbage = "this is [not a key file\n\x01\x02";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the store reads them.
    std::ofstream(m_path, std::ios::binary) << garbage;
    // Created before the store, so that a warning from either its construction or its first read
    // is caught.
    WarningCatcher warnings;
    SettingsStore store(m_path.string());
    EXPECT_EQ(store.get("anything"), std::nullopt);
    EXPECT_EQ(fileText(), garbage);
    EXPECT_FALSE(warnings.messages.empty()) << "a damaged file is not passed over in silence";
    EXPECT_TRUE(store.set("anything", "now"));
    // A new store reads the file again, which shows the replacement is readable.
    EXPECT_EQ(SettingsStore(m_path.string()).get("anything"), std::optional<std::string>("now"));
    const auto aside = asideFiles();
    // Asserted rather than expected, since aside[0] below needs an element.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), garbage);
    EXPECT_TRUE(warnings.mention(aside[0].string())) << "the log names where the old file went";
}

// One kind of damage and its outcome: keys in readable must survive it, keys in lost must not be
// found.
struct DamageRow {
    const char* name;
    std::string damage; // inserted after the line "old=1" of the [defaults] group
    std::vector<std::string> readable;
    std::vector<std::string> lost;
};

class SettingsStoreDamage : public SettingsStoreTest, public testing::WithParamInterface<DamageRow> {};

TEST_P(SettingsStoreDamage, KeepsEveryReadableEntryAndTheFileAside)
{
    const auto& row = GetParam();
    fs::create_directories(m_path.parent_path());
    // The damage lands in the middle of [defaults], with one good entry before it and two after,
    // so a reader that stops at the first bad line loses the later ones.
    const std::string original = "# kept comment\n[defaults]\nold=1\n" + row.damage
        + "quilletPreferences.v1={\"diffStyle\":\"split\"}\nframe-review-r-7={\"w\":1500}\n[other]\nx=y\n";
    std::ofstream(m_path, std::ios::binary) << original;
    WarningCatcher warnings;
    {
        SettingsStore store(m_path.string());
        for (const auto& key : row.readable) {
            EXPECT_TRUE(store.get(key).has_value()) << key;
        }
        for (const auto& key : row.lost) {
            EXPECT_FALSE(store.get(key).has_value()) << key;
        }
        EXPECT_EQ(store.get("quilletPreferences.v1"), std::optional<std::string>("{\"diffStyle\":\"split\"}"));
        // Salvaging happens in memory at first; reading must leave the damaged file untouched.
        EXPECT_EQ(fileText(), original);
        // The first write is what moves the damaged bytes aside and puts a new file in place.
        ASSERT_TRUE(store.set("new", "2"));
    }
    EXPECT_FALSE(warnings.messages.empty());
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), original);

    SettingsStore reopened(m_path.string());
    EXPECT_EQ(reopened.get("new"), std::optional<std::string>("2"));
    // The salvaged entries must have been carried into the new file, not just held by the first
    // store.
    for (const auto& key : row.readable) {
        EXPECT_TRUE(reopened.get(key).has_value()) << key;
    }
    EXPECT_NE(fileText().find("# kept comment"), std::string::npos);
    EXPECT_NE(fileText().find("[other]"), std::string::npos);
    // The new file reads whole: nothing more is set aside.
    ASSERT_TRUE(reopened.set("newer", "3"));
    // Still one after another write: a second aside file would mean the rewritten file was itself
    // judged damaged.
    EXPECT_EQ(asideFiles().size(), 1u);
}

// BinaryNoise passes the length 5 because its text contains a zero byte, where a plain C string
// would end after two characters. BrokenGroupHeader reopens [defaults] after the damage, so "old"
// before it and the entries after it are readable while "lost" is not.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsStoreDamage,
    testing::Values(DamageRow{"LineWithoutEqualsSign", "this line is damaged\n", {"old", "frame-review-r-7"}, {}},
                    DamageRow{"EmptyKey", "=1\n", {"old", "frame-review-r-7"}, {}},
                    DamageRow{"BinaryNoise", std::string("\x01\x02\0\x03\n", 5), {"old", "frame-review-r-7"}, {}},
                    // Entries under a broken header belong to no group; the next header
                    // starts a readable group again.
                    DamageRow{
                        "BrokenGroupHeader", "[broken\nlost=1\n[defaults]\n", {"old", "frame-review-r-7"}, {"lost"}}),
    quillet::test::rowName);

// The undamaged counterpart of the salvage test: an ordinary write must also keep comments and
// foreign groups.
TEST_F(SettingsStoreTest, KeepsOtherContentOfTheFile)
{
    fs::create_directories(m_path.parent_path());
    std::ofstream(m_path) << "# kept comment\n[defaults]\nold=1\n[other]\nx=y\n";
    SettingsStore store(m_path.string());
    ASSERT_TRUE(store.set("new", "2"));
    const auto text = fileText();
    EXPECT_NE(text.find("# kept comment"), std::string::npos) << text;
    EXPECT_NE(text.find("[other]"), std::string::npos) << text;
    EXPECT_EQ(store.get("old"), std::optional<std::string>("1"));
}

TEST_F(SettingsStoreTest, WriteFailureIsReported)
{
    fs::create_directories(m_root);
    std::ofstream(m_root / "a-file") << "x";
    // A regular file stands where the parent folder should be, so the write fails whatever the
    // user's permissions, even for root.
    SettingsStore store((m_root / "a-file/settings.ini").string());
    EXPECT_FALSE(store.set("key", "value"));
}

using quillet::test::PrintTo;

struct KeyRow {
    const char* name;
    std::string key;
    bool valid;
};

class SettingsStoreKeys : public SettingsStoreTest, public testing::WithParamInterface<KeyRow> {};

TEST_P(SettingsStoreKeys, RefusesNamesTheFileCannotHold)
{
    const auto& row = GetParam();
    // The one valid flag drives all three checks, so isValidKey(), set() and get() must agree on
    // every row.
    EXPECT_EQ(SettingsStore::isValidKey(row.key), row.valid);
    SettingsStore store(m_path.string());
    EXPECT_EQ(store.set(row.key, "value"), row.valid);
    EXPECT_EQ(store.get(row.key).has_value(), row.valid);
    if (!row.valid) {
        EXPECT_FALSE(fs::exists(m_path)) << "a refused key must not write the file";
    }
}

// Slashes, dots, hyphens and non-ASCII UTF-8 are accepted. Spaces are refused at either end, and
// the byte 0xff is refused because it cannot occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsStoreKeys,
                         testing::Values(KeyRow{"Preferences", "quilletPreferences.v1", true},
                                         KeyRow{"AgentSettings", "nativeAgentSettings.claude-code", true},
                                         KeyRow{"FrameName", "review-owner/name-12", true},
                                         KeyRow{"Unicode", "nativeAgentSettings.\xc3\xa9t\xc3\xa9", true},
                                         KeyRow{"Empty", "", false}, KeyRow{"EqualsSign", "a=b", false},
                                         KeyRow{"LineBreak", "a\nb", false}, KeyRow{"Brackets", "a[de]", false},
                                         KeyRow{"LeadingSpace", " a", false}, KeyRow{"TrailingSpace", "a ", false},
                                         KeyRow{"CommentMark", "#a", false},
                                         KeyRow{"InvalidUtf8", std::string("a\xff"), false}),
                         quillet::test::rowName);

} // namespace
