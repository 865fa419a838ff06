// Texts a hosting service gives (titles, names, labels) reach labels, title
// bars and tooltips cut to one line of a few hundred characters: valid
// UTF-8, no line breaks, never a character cut in two, an ellipsis where
// text was left out.

#include "core/UnicodeText.h"
#include "support/RowNames.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

using quillet::test::PrintTo;

struct DisplayLineRow {
    const char* name;
    std::string text;
    std::size_t characters;
    std::string expected;
};

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t index = 0; index < times; ++index) {
        text += piece;
    }
    return text;
}

class DisplayLineTest : public testing::TestWithParam<DisplayLineRow> {};

TEST_P(DisplayLineTest, IsOneValidLineWithinItsCharacters)
{
    const auto& row = GetParam();
    const std::string shown = unicode::displayLine(row.text, row.characters);
    EXPECT_EQ(shown, row.expected);
    EXPECT_TRUE(g_utf8_validate_len(shown.data(), shown.size(), nullptr));
    EXPECT_LE(unicode::userPerceivedLength(shown), row.characters);
    EXPECT_EQ(shown.find_first_of("\r\n\t\v\f", 0), std::string::npos);
}

// "é" as e and a combining acute accent; a family of three joined emoji;
// the flag of France as two regional indicators.
const std::string kCombined = "e\xcc\x81";
const std::string kFamily = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
const std::string kFlag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";
const std::string kEllipsis = "\xe2\x80\xa6";

INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayLineTest,
    testing::Values(DisplayLineRow{"ShortTextUnchanged", "Speed up the parser", 20, "Speed up the parser"},
                    DisplayLineRow{"ExactlyTheCharacters", "abcde", 5, "abcde"},
                    DisplayLineRow{"LongerCutWithAnEllipsis", "abcdefgh", 5, "abcd" + kEllipsis},
                    DisplayLineRow{"MegabyteTitle", std::string(1 << 20, 'x'), 8, "xxxxxxx" + kEllipsis},
                    DisplayLineRow{"UnbrokenSixtyFourKilobytes", repeated("\xe6\xbc\xa2", 64 << 10), 3,
                                   "\xe6\xbc\xa2\xe6\xbc\xa2" + kEllipsis},
                    DisplayLineRow{"LineBreaksBecomeSpaces", "one\ntwo\r\nthree\u2028four", 40, "one two three four"},
                    DisplayLineRow{"ControlCharactersBecomeSpaces",
                                   std::string("a\tb\0c\x1b"
                                               "d\x7f",
                                               8),
                                   40, "a b c d "},
                    DisplayLineRow{"CombiningMarkKeptWithItsLetterAtTheCut", repeated(kCombined, 10), 4,
                                   repeated(kCombined, 3) + kEllipsis},
                    DisplayLineRow{"CombiningMarksCountOnce", repeated(kCombined, 4), 4, repeated(kCombined, 4)},
                    DisplayLineRow{"JoinedEmojiKeptWholeAtTheCut", "ab" + kFamily + kFamily, 3, "ab" + kEllipsis},
                    DisplayLineRow{"JoinedEmojiCountOnce", "a" + kFamily, 2, "a" + kFamily},
                    DisplayLineRow{"FlagsKeptWholeAtTheCut", repeated(kFlag, 5), 3, kFlag + kFlag + kEllipsis},
                    DisplayLineRow{"InvalidBytesReplaced",
                                   "a\xff"
                                   "b",
                                   5,
                                   "a\xef\xbf\xbd"
                                   "b"},
                    DisplayLineRow{"CutInsideACharacterReplaced", "ab\xe6\xbc", 5, "ab\xef\xbf\xbd\xef\xbf\xbd"},
                    // One letter under endless combining marks is one character of a
                    // megabyte; the bytes kept are bounded too.
                    DisplayLineRow{"EndlessCombiningMarks", "ab " + repeated("\xcc\x81", 1 << 19), 4, "ab" + kEllipsis},
                    // A bidi override, embedding or isolate the text opens and
                    // leaves open would reorder what follows it on the line.
                    DisplayLineRow{"AnUnclosedOverrideIsLeftOut", "mal\u202Elory", 20, "mallory"},
                    DisplayLineRow{"AnUnclosedIsolateIsLeftOut", "feat\u2067/evil", 20, "feat/evil"},
                    DisplayLineRow{"AnUnclosedEmbeddingIsLeftOut", "a\u202Bb\u202Ac\u202C", 20, "ab\u202Ac\u202C"},
                    DisplayLineRow{"AnOverrideLeftOpenInAnIsolateEndsWithIt", "a\u2067b\u202Ec\u2069d", 20,
                                   "a\u2067b\u202Ec\u2069d"},
                    DisplayLineRow{"ClosedControlsAreKept", "a\u202Eb\u202Cc\u2068d\u2069", 20,
                                   "a\u202Eb\u202Cc\u2068d\u2069"},
                    DisplayLineRow{"AnOverrideClosedPastTheCutIsLeftOut", "\u202Eabcdef\u202C", 5, "abc" + kEllipsis},
                    DisplayLineRow{"NothingShownForNoCharacters", "abc", 0, ""},
                    DisplayLineRow{"EmptyStaysEmpty", "", 10, ""}),
    test::rowName);

} // namespace
} // namespace quillet
