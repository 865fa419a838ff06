// A word longer than a piece is cut where a piece ends; a reader sees one
// character where a letter takes a combining mark, where emoji join, or in
// a flag's two letters, and a cut there would draw its parts apart, each
// on its own, in two labels. Pieces end between user-perceived characters.

#include "agent/InlinePieces.h"
#include "agent/TranscriptInline.h"
#include "core/UnicodeText.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

using test::PrintTo;

struct WordCase {
    const char* name;
    // Before the repeated character: moves where the pieces' ends fall.
    std::string lead;
    std::string character;
};

// A word of some 20 KB without a space: every piece is cut inside it.
std::string longWord(const WordCase& row)
{
    std::string text = row.lead;
    while (text.size() < 20 * 1024) {
        text += row.character;
    }
    return text;
}

// Pieces that split no character have, together, as many characters as
// the text.
void expectCutBetweenCharacters(const std::string& text, const std::vector<std::string>& pieces)
{
    std::string joined;
    std::size_t characters = 0;
    for (const auto& piece : pieces) {
        ASSERT_FALSE(piece.empty());
        joined += piece;
        characters += unicode::userPerceivedLength(piece);
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(characters, unicode::userPerceivedLength(text)) << pieces.size() << " pieces";
}

class LongWord : public testing::TestWithParam<WordCase> {};

TEST_P(LongWord, ShownPlainIsCutBetweenCharacters)
{
    const std::string text = longWord(GetParam());
    expectCutBetweenCharacters(text, InlinePieces::plainTexts(text));
}

TEST_P(LongWord, ShownFormattedIsCutBetweenCharacters)
{
    const std::string text = longWord(GetParam());
    std::vector<std::string> pieces;
    for (const auto& piece : InlinePieces::cut(TranscriptInline::runs(text, {}))) {
        std::string joined;
        for (const auto& run : piece) {
            joined += run.text;
        }
        pieces.push_back(joined);
    }
    expectCutBetweenCharacters(text, pieces);
}

INSTANTIATE_TEST_SUITE_P(Characters, LongWord,
                         testing::Values(WordCase{"letter_and_combining_accent", "", "e\u0301"},
                                         WordCase{"letter_and_two_combining_marks", "ab", "a\u0323\u0302"},
                                         WordCase{"family_of_joined_emoji", "",
                                                  "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
                                         WordCase{"emoji_with_skin_tone", "x", "\U0001F44D\U0001F3FD"},
                                         WordCase{"flag_of_two_regional_letters", "x", "\U0001F1E9\U0001F1EA"},
                                         WordCase{"keycap_sequence", "", "1\uFE0F\u20E3"}),
                         test::rowName);

} // namespace
} // namespace quillet
