// Error texts are made from outside input (an engine's output, a file, the
// diff page) and end up in labels: they are bounded and valid UTF-8.

#include "core/Errors.h"
#include "core/UnicodeText.h"
#include "support/RowNames.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quillet {
namespace {

using quillet::test::PrintTo;

bool validUtf8(const std::string& text)
{
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

struct BoundedRow {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
};

class BoundedTextTest : public testing::TestWithParam<BoundedRow> {};

TEST_P(BoundedTextTest, IsValidAndWithinTheLimit)
{
    const auto& row = GetParam();
    const std::string result = unicode::boundedText(row.text, row.limit);
    EXPECT_EQ(result, row.expected);
    EXPECT_LE(result.size(), row.limit);
    EXPECT_TRUE(validUtf8(result));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BoundedTextTest,
    testing::Values(BoundedRow{"ShortValidTextUnchanged", "caf\xc3\xa9", 8, "caf\xc3\xa9"},
                    BoundedRow{"ExactlyTheLimit", "abcdefgh", 8, "abcdefgh"},
                    BoundedRow{"LongerCutWithAnEllipsis", "abcdefghi", 8, "abcde\xe2\x80\xa6"},
                    // "é" is two bytes; cutting between them would leave half a character.
                    BoundedRow{"CutNeverSplitsACharacter", "abcd\xc3\xa9\xc3\xa9\xc3\xa9", 8, "abcd\xe2\x80\xa6"},
                    BoundedRow{"InvalidBytesReplaced",
                               "a\xff"
                               "b",
                               8,
                               "a\xef\xbf\xbd"
                               "b"},
                    BoundedRow{"NulReplaced", std::string("a\0b", 3), 8,
                               "a\xef\xbf\xbd"
                               "b"},
                    // Three replacement characters no longer fit in eight bytes.
                    BoundedRow{"ReplacementsThatOutgrowTheLimit", "\xff\xff\xff", 8, "\xef\xbf\xbd\xe2\x80\xa6"}),
    test::rowName);

TEST(ErrorTextTest, EveryErrorMessageIsReadyForALabel)
{
    // A bad engine line of many megabytes, quoted in a message.
    const std::string huge = "Unexpected: " + std::string(32 << 20, 'x') + "\xff";
    const EngineFailure failure(huge);
    EXPECT_LE(failure.message().size(), kMaximumErrorTextBytes);
    EXPECT_TRUE(validUtf8(failure.message()));
    EXPECT_EQ(failure.message().rfind("Unexpected: xxx", 0), 0u);
    EXPECT_STREQ(failure.what(), failure.message().c_str());

    const DecodingError invalid("Key \"\xc3\" is not a string");
    EXPECT_EQ(invalid.message(), "Key \"\xef\xbf\xbd\" is not a string");

    // Exceptions that are not our own reach models through describeError.
    const std::string described = describeError(std::make_exception_ptr(std::runtime_error(huge)));
    EXPECT_LE(described.size(), kMaximumErrorTextBytes);
    EXPECT_TRUE(validUtf8(described));
}

TEST(ErrorTextTest, TheEnginesExitMessageWithItsWholeErrorTailFits)
{
    const std::string exit = "Engine exited (1). " + std::string(16384, 'e');
    EXPECT_EQ(EngineFailure(exit).message(), exit);
}

} // namespace
} // namespace quillet
