/*
 * Checks how a ReviewPreferences object loads one JSON value from a SettingsStore, corrects or
 * discards it, announces changes and writes them back, and how the display settings and enums
 * convert to and from text. The fixture owns one settings file in a temporary folder. A test puts
 * text under the storage key, then builds the preferences, since the value is looked at straight
 * after construction. It then compares the value in memory with the text that a second store reads
 * from the same file. The parameterised rows mainly take one complete stored text, alter a single
 * piece, and apply the matching change to an equal struct.
 */
#include "core/Errors.h"
#include "core/SettingsStore.h"
#include "review/ReviewPreferences.h"
#include "support/RowNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using quillet::DiffStyle;
using quillet::NativeDiffDisplay;
using quillet::ReviewPreferences;
using quillet::ReviewPreferenceValues;
using quillet::SettingsStore;
using quillet::Theme;

namespace {

// A stored value with every field away from its default.
const char* const kStored
    = R"({"diffStyle":"unified","theme":"dark","display":{"syntaxTheme":"github","font":"menlo",)"
      R"("fontSize":15,"lineSpacing":"compact","ligatures":true,"indicators":"bars","inlineDiff":"char",)"
      R"("backgrounds":false,"wrap":false,"lineNumbers":false,"minimizeComments":true},)"
      R"("hideWhitespace":true,"agentID":"claude","repositoryID":"repo-1","prState":"merged"})";

// The struct twin of kStored. The two have to be changed together: the "Complete" row and the
// equal-value test both rely on the text decoding to exactly this value.
ReviewPreferenceValues storedValues()
{
    ReviewPreferenceValues values;
    values.diffStyle = DiffStyle::unified;
    values.theme = Theme::dark;
    // Filled by position, in the order of the keys in kStored. The last four flags are
    // backgrounds, wrap, lineNumbers and minimizeComments, so swapping two fields of the same type
    // in the struct would still compile and set the wrong one.
    values.display = {"github", "menlo", 15, "compact", true, "bars", "char", false, false, false, true};
    values.hideWhitespace = true;
    values.agentID = "claude";
    values.repositoryID = "repo-1";
    values.prState = "merged";
    return values;
}

// The stored text with one piece replaced.
std::string storedWith(const std::string& from, const std::string& to)
{
    std::string text = kStored;
    // Finds the first occurrence and leaves later ones alone, so `from` must be specific: a bare
    // `true` would hit "ligatures" rather than "hideWhitespace". The rows pass a key with its
    // value, or a value that occurs once.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A piece that is not found has been reported above. The text then comes back unchanged,
    // because replace() at npos would throw std::out_of_range.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class PreferencesStore : public testing::Test {
protected:
    // What another instance reading the file now would see.
    std::optional<std::string> storedText() const
    {
        // Opens the file anew on each call, so a change that reached m_store but not the disk
        // would show up as a difference.
        return SettingsStore((m_root / "settings.ini").string()).get(ReviewPreferences::storageKey);
    }

    // Members are initialised in declaration order: the root path comes from the folder and the
    // store's file name from the root, so these three lines cannot be reordered.
    quillet::test::TempFolder m_folder{"quillet-preferences-XXXXXX"};
    const fs::path m_root = m_folder.path();
    // Closed before the folder goes.
    std::unique_ptr<SettingsStore> m_store = std::make_unique<SettingsStore>((m_root / "settings.ini").string());
};

TEST_F(PreferencesStore, NothingStoredGivesTheDefaults)
{
    ReviewPreferences preferences(*m_store, true);
    const auto& value = preferences.value();
    EXPECT_EQ(value.diffStyle, DiffStyle::split);
    EXPECT_EQ(value.theme, Theme::system);
    EXPECT_EQ(value.display, NativeDiffDisplay{});
    // The comparison above would accept whatever a default-constructed display holds. These
    // literals pin the defaults that a user without stored settings gets.
    EXPECT_EQ(value.display.syntaxTheme, "pierre");
    EXPECT_EQ(value.display.fontSize, 13);
    EXPECT_FALSE(value.hideWhitespace);
    EXPECT_EQ(value.agentID, "");
    // No repository is an absent optional, while no agent is an empty string. The writer keeps the
    // same difference: it leaves out one key and writes "" for the other.
    EXPECT_EQ(value.repositoryID, std::nullopt);
    EXPECT_EQ(value.prState, "open");
    EXPECT_EQ(storedText(), std::nullopt) << "loading writes nothing";
}

using quillet::test::PrintTo;

// One stored text and the value it must load as. The callback is a plain function pointer, so the
// lambdas in the rows cannot capture anything.
struct StoredRow {
    const char* name;
    std::string stored;
    // Applied to storedValues(); null: the defaults apply as a whole.
    void (*expect)(ReviewPreferenceValues&);
};

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from
// testing::Test and the latter would bring in a second Test base.
class StoredPreferences : public PreferencesStore, public testing::WithParamInterface<StoredRow> {};

TEST_P(StoredPreferences, ReadAsTheRulesSay)
{
    const auto& row = GetParam();
    // The text has to be in the store before the preferences are built, as the test never asks
    // them to reload.
    ASSERT_TRUE(m_store->set(ReviewPreferences::storageKey, row.stored));
    ReviewPreferences preferences(*m_store, true);
    ReviewPreferenceValues expected;
    if (row.expect != nullptr) {
        // Starting from the stored values and changing one field also proves that the other fields
        // survive. For "FontSizeAboveRange" everything must match kStored except the size, which
        // goes from 15 to 16.
        expected = storedValues();
        row.expect(expected);
    }
    EXPECT_EQ(preferences.value(), expected);
    // Corrections stay in memory: a stored size of 40 is used as 16, yet the file still says 40.
    EXPECT_EQ(storedText(), row.stored) << "loading never rewrites the stored text";
}

// Two outcomes are kept apart. An unknown name inside the display or in the state filter, or a
// size out of range, costs just that field. A wrong type, an unknown diff style or theme, or a
// missing required key discards the whole value, which the rows mark with a null callback. A
// missing "prState" therefore loses everything, while "draft" merely becomes "open".
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredPreferences,
    testing::Values(
        StoredRow{"Complete", kStored,
                  [](ReviewPreferenceValues&) {
                  }},
        StoredRow{"WithoutRepository", storedWith(R"("repositoryID":"repo-1",)", ""),
                  [](ReviewPreferenceValues& v) {
                      // The repository is optional, so leaving its key out does not spoil the
                      // rest, unlike leaving out "agentID" further down.
                      v.repositoryID.reset();
                  }},
        StoredRow{"NullRepository", storedWith(R"("repo-1")", "null"),
                  [](ReviewPreferenceValues& v) {
                      // An explicit null reads the same as an absent key here, whereas a null
                      // agent discards the whole value.
                      v.repositoryID.reset();
                  }},
        StoredRow{"UnknownKeysIgnored", storedWith(R"("agentID")", R"("future":[1,2],"agentID")"),
                  [](ReviewPreferenceValues&) {
                  }},
        StoredRow{"FontSizeAboveRange", storedWith(R"("fontSize":15)", R"("fontSize":40)"),
                  [](ReviewPreferenceValues& v) {
                      // A size that is too large moves to the upper bound, 16, and not to the
                      // default of 13.
                      v.display.fontSize = 16;
                  }},
        StoredRow{"FontSizeBelowRange", storedWith(R"("fontSize":15)", R"("fontSize":2)"),
                  [](ReviewPreferenceValues& v) {
                      // A size that is too small moves to the lower bound: 2 becomes 10.
                      v.display.fontSize = 10;
                  }},
        StoredRow{"FontSizeWrittenAsReal", storedWith(R"("fontSize":15)", R"("fontSize":12.0)"),
                  [](ReviewPreferenceValues& v) {
                      // A real with no fractional part counts as a whole number, so 12.0 reads as
                      // 12. By contrast, 12.5 and 1e300 discard the whole value.
                      v.display.fontSize = 12;
                  }},
        StoredRow{"UnknownSyntaxTheme", storedWith(R"("github")", R"("solarized")"),
                  [](ReviewPreferenceValues& v) {
                      v.display.syntaxTheme = "pierre";
                  }},
        StoredRow{"SyntaxThemeOtherCase", storedWith(R"("github")", R"("GitHub")"),
                  [](ReviewPreferenceValues& v) {
                      // Names are matched with their case, so "GitHub" is as unknown as
                      // "solarized" and falls back to the default.
                      v.display.syntaxTheme = "pierre";
                  }},
        StoredRow{"UnknownFont", storedWith(R"("menlo")", R"("comic")"),
                  [](ReviewPreferenceValues& v) {
                      v.display.font = "system";
                  }},
        StoredRow{"UnknownLineSpacing", storedWith(R"("compact")", R"("airy")"),
                  [](ReviewPreferenceValues& v) {
                      v.display.lineSpacing = "normal";
                  }},
        StoredRow{"UnknownIndicators", storedWith(R"("bars")", R"("dots")"),
                  [](ReviewPreferenceValues& v) {
                      v.display.indicators = "classic";
                  }},
        StoredRow{"UnknownInlineDiff", storedWith(R"("char")", R"("line")"),
                  [](ReviewPreferenceValues& v) {
                      v.display.inlineDiff = "word";
                  }},
        StoredRow{"UnknownStateFilter", storedWith(R"("merged")", R"("draft")"),
                  [](ReviewPreferenceValues& v) {
                      v.prState = "open";
                  }},
        StoredRow{"WithoutStateFilter", storedWith(R"(,"prState":"merged")", ""), nullptr},
        // A sort stored by earlier builds is read without error and ignored.
        StoredRow{"WithAStoredSort", storedWith(R"("prState":"merged")", R"("prState":"merged","prSort":"title")"),
                  [](ReviewPreferenceValues&) {
                  }},
        StoredRow{"WithAnUnknownStoredSort",
                  storedWith(R"("prState":"merged")", R"("prState":"merged","prSort":"stars")"),
                  [](ReviewPreferenceValues&) {
                  }},
        StoredRow{"WithoutAgent", storedWith(R"("agentID":"claude",)", ""), nullptr},
        StoredRow{"UnknownDiffStyle", storedWith(R"("unified")", R"("stacked")"), nullptr},
        StoredRow{"UnknownTheme", storedWith(R"("dark")", R"("sepia")"), nullptr},
        StoredRow{"DisplayWithoutAKey", storedWith(R"("wrap":false,)", ""), nullptr},
        StoredRow{"FontSizeAsText", storedWith(R"("fontSize":15)", R"("fontSize":"15")"), nullptr},
        StoredRow{"FontSizeFractional", storedWith(R"("fontSize":15)", R"("fontSize":12.5)"), nullptr},
        StoredRow{"FontSizeHuge", storedWith(R"("fontSize":15)", R"("fontSize":1e300)"), nullptr},
        StoredRow{"WrongTypeOfFlag", storedWith(R"("hideWhitespace":true)", R"("hideWhitespace":"yes")"), nullptr},
        StoredRow{"NullAgent", storedWith(R"("claude")", "null"), nullptr},
        StoredRow{"NotJson", "{\"diffStyle\":", nullptr}, StoredRow{"NotAnObject", "[1,2,3]", nullptr},
        StoredRow{"EmptyText", "", nullptr}),
    quillet::test::rowName);

TEST_F(PreferencesStore, UnreadableValueStaysStoredAndOtherKeysAreKept)
{
    // A second key in the same file, to show that a failed load leaves its neighbours as they
    // were.
    ASSERT_TRUE(m_store->set("nativeAgentSettings.codex", "{\"model\":\"x\"}"));
    ASSERT_TRUE(m_store->set(ReviewPreferences::storageKey, "not json"));
    ReviewPreferences preferences(*m_store, true);
    EXPECT_EQ(preferences.value(), ReviewPreferenceValues{});
    // Text that cannot be parsed is not replaced by the defaults. It stays until some later change
    // writes a new value.
    EXPECT_EQ(storedText(), std::optional<std::string>("not json"));
    EXPECT_EQ(SettingsStore((m_root / "settings.ini").string()).get("nativeAgentSettings.codex"),
              std::optional<std::string>("{\"model\":\"x\"}"));
}

TEST_F(PreferencesStore, EveryChangeWritesTheWholeValueInFieldOrder)
{
    ReviewPreferences preferences(*m_store, true);
    auto value = preferences.value();
    value.theme = Theme::light;
    preferences.setValue(value);
    // Comparing the exact text pins the key order and shows that untouched defaults are written
    // too. "repositoryID" is missing because the optional is empty.
    EXPECT_EQ(storedText(),
              std::optional<std::string>(
                  R"({"diffStyle":"split","theme":"light","display":{"syntaxTheme":"pierre","font":"system",)"
                  R"("fontSize":13,"lineSpacing":"normal","ligatures":false,"indicators":"classic",)"
                  R"("inlineDiff":"word","backgrounds":true,"wrap":true,"lineNumbers":true,)"
                  R"("minimizeComments":false},"hideWhitespace":false,"agentID":"","prState":"open"})"));

    value.repositoryID = "r";
    preferences.setValue(value);
    // Once set, the repository takes its place between the agent and the state filter, and is not
    // appended at the end.
    EXPECT_NE(storedText()->find(R"("agentID":"","repositoryID":"r","prState":"open")"), std::string::npos);

    // A new instance reads back what was written.
    EXPECT_EQ(ReviewPreferences(*m_store, true).value(), value);
}

TEST_F(PreferencesStore, AnEqualValueChangesNothing)
{
    // The stored text is spaced differently from what the writer produces,
    // so a rewrite would show.
    const std::string spaced = storedWith(R"("theme":"dark")", R"("theme" : "dark")");
    ASSERT_TRUE(m_store->set(ReviewPreferences::storageKey, spaced));
    ReviewPreferences preferences(*m_store, true);
    int changes = 0;
    preferences.signalChanged().connect([&changes](const ReviewPreferenceValues&) { ++changes; });
    // The spaced text decodes to this same value, so the call has nothing to change. No signal and
    // unchanged spacing together show that neither observers nor the file were touched.
    preferences.setValue(storedValues());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(storedText(), spaced);
}

TEST_F(PreferencesStore, ChangeSignalCarriesTheOldValue)
{
    ReviewPreferences preferences(*m_store, true);
    // An optional tells a signal that never fired from one that carried default values. The
    // assertion below relies on that before it looks inside.
    std::optional<ReviewPreferenceValues> old;
    preferences.signalChanged().connect([&](const ReviewPreferenceValues& before) {
        old = before;
        EXPECT_TRUE(preferences.value().hideWhitespace) << "the new value is in place when observers run";
    });
    auto value = preferences.value();
    value.hideWhitespace = true;
    preferences.setValue(value);
    ASSERT_TRUE(old.has_value());
    EXPECT_FALSE(old->hideWhitespace);
}

TEST_F(PreferencesStore, ValuesSetAtRunTimeAreKeptUnsanitised)
{
    ReviewPreferences preferences(*m_store, true);
    auto value = preferences.value();
    // The limits apply when stored text is loaded, not here: the same 40 read from the file would
    // become 16.
    value.display.fontSize = 40;
    value.display.syntaxTheme = "custom";
    preferences.setValue(value);
    EXPECT_EQ(preferences.value().display.fontSize, 40);
    EXPECT_NE(storedText()->find(R"("syntaxTheme":"custom")"), std::string::npos);
}

TEST_F(PreferencesStore, NonPersistingInstanceNeverReadsOrWrites)
{
    // A valid value that differs from the defaults, so an instance that did read the store would
    // fail the comparison below.
    ASSERT_TRUE(m_store->set(ReviewPreferences::storageKey, kStored));
    ReviewPreferences preferences(*m_store, false);
    EXPECT_FALSE(preferences.persists());
    EXPECT_EQ(preferences.value(), ReviewPreferenceValues{});

    int changes = 0;
    preferences.signalChanged().connect([&changes](const ReviewPreferenceValues&) { ++changes; });
    auto value = preferences.value();
    value.diffStyle = DiffStyle::unified;
    preferences.setValue(value);
    EXPECT_EQ(changes, 1) << "observers still hear of changes";
    EXPECT_EQ(preferences.value().diffStyle, DiffStyle::unified);
    // A write would have replaced this text with one holding the default theme and display.
    EXPECT_EQ(storedText(), std::optional<std::string>(kStored));
}

TEST_F(PreferencesStore, NonPersistingInstancesAreIndependent)
{
    const auto first = ReviewPreferences::makeNonPersisting();
    const auto second = ReviewPreferences::makeNonPersisting();
    auto value = first->value();
    value.theme = Theme::dark;
    first->setValue(value);
    EXPECT_EQ(second->value().theme, Theme::system);
    // The factory is given no store, so a stray write would most likely land in the shared one.
    // The check also needs that store to hold no preferences beforehand.
    EXPECT_EQ(SettingsStore::shared().get(ReviewPreferences::storageKey), std::nullopt);
}

class DisplayKeys : public testing::TestWithParam<const char*> {};

TEST_P(DisplayKeys, EveryKeyIsRequired)
{
    auto json = NativeDiffDisplay{}.toJson();
    // Guards the key list below: a twelfth display field fails here until its name is added there.
    ASSERT_EQ(json.size(), 11U);
    json.erase(GetParam());
    try {
        // The decoded result is not needed. Returning at all is the failure, since one required
        // key has been erased.
        NativeDiffDisplay::fromJson(json);
        FAIL() << "decoded without " << GetParam();
    } catch (const quillet::DecodingError& error) {
        // The message must name the missing key, so that a failed load can be traced to its cause.
        EXPECT_NE(error.message().find(GetParam()), std::string::npos) << error.message();
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, DisplayKeys,
                         testing::Values("syntaxTheme", "font", "fontSize", "lineSpacing", "ligatures", "indicators",
                                         "inlineDiff", "backgrounds", "wrap", "lineNumbers", "minimizeComments"),
                         quillet::test::rowName);

TEST(DisplayJson, RoundTripsAndKeepsFieldOrder)
{
    // The last four flags alternate false, true, false, true, so swapping two neighbours in the
    // encoder or the decoder would change the result.
    const NativeDiffDisplay display{"minimal",  "monaco", 11,   "spacious", true, "none",
                                    "word-alt", false,    true, false,      true};
    EXPECT_EQ(NativeDiffDisplay::fromJson(display.toJson()), display);
    EXPECT_EQ(display.toOrderedJson().dump(),
              R"({"syntaxTheme":"minimal","font":"monaco","fontSize":11,"lineSpacing":"spacious","ligatures":true,)"
              R"("indicators":"none","inlineDiff":"word-alt","backgrounds":false,"wrap":true,"lineNumbers":false,)"
              R"("minimizeComments":true})");
}

TEST(PreferenceEnums, ReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(quillet::themeFromString("system"), Theme::system);
    EXPECT_EQ(quillet::themeFromString("light"), Theme::light);
    EXPECT_EQ(quillet::themeFromString("dark"), Theme::dark);
    // Matching is exact, and a miss gives nullopt instead of a default. What follows is up to the
    // caller; loading stored preferences answers it by discarding the whole value.
    EXPECT_EQ(quillet::themeFromString("Dark"), std::nullopt);
    EXPECT_EQ(quillet::themeFromString(""), std::nullopt);
    EXPECT_EQ(quillet::diffStyleFromString("split"), DiffStyle::split);
    EXPECT_EQ(quillet::diffStyleFromString("unified"), DiffStyle::unified);
    EXPECT_EQ(quillet::diffStyleFromString("Unified"), std::nullopt);
}

} // namespace
