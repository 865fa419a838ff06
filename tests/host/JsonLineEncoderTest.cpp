/*
 * Holds the encoder's three ways of building JSON text, encode(), event() and wrapString(), to the
 * exact bytes that nlohmann's dump gives for the same value. Tables of rows feed the parameterized
 * tests, and reference() supplies the expected text for them all. One large message at the end
 * also checks the spare capacity of the encoded string.
 */
#include "rpc/JsonLineEncoder.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::host {
namespace {

using nlohmann::json;

// The arguments ask for compact output (-1), with non-ASCII text left unescaped (false). The
// replace handler puts U+FFFD where bytes are not valid UTF-8; the default handler would throw,
// and the rows with bad bytes would have nothing to compare with.
std::string reference(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

using quillet::test::PrintTo;

struct EncoderCase {
    const char* name;
    json value;
};

// Two tests use this fixture, so a row added below is checked both as a whole message and as an
// event's payload.
class JsonLineEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

// The answer must read exactly as nlohmann's own dump would.
TEST_P(JsonLineEncoderTest, MatchesNlohmannDump)
{
    const json& value = GetParam().value;
    EXPECT_EQ(JsonLineEncoder::encode(value), reference(value));
}

// Built from a list so that a 0x00 stays inside the text; a string made from a plain literal would
// end there.
std::string bytes(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

// The number under "u" is 2^64 - 1, the largest a 64-bit unsigned integer holds, and does not fit
// a signed one. The rows with bad UTF-8 put broken sequences next to line ends, quotes, a NUL and
// the end of the text, where a scan could skip or swallow a neighbour.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonLineEncoderTest,
    ::testing::Values(EncoderCase{"EmptyObject", json::object()}, EncoderCase{"EmptyArray", json::array()},
                      EncoderCase{"Scalars",
                                  json{{"n", nullptr},
                                       {"t", true},
                                       {"f", false},
                                       {"i", -42},
                                       {"u", 18446744073709551615ull},
                                       {"d", 0.1},
                                       {"e", 1e300}}},
                      EncoderCase{"Escapes", json{{"s", "quote\" back\\ nl\n cr\r tab\t bs\b ff\f del\x7f"}}},
                      EncoderCase{"ControlBytes", json{{"s", bytes({'a', 0x00, 0x01, 0x1f, 'b'})}}},
                      EncoderCase{"Utf8Text", json{{"s", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}}},
                      EncoderCase{"InvalidUtf8", json{{"s", bytes({'a', 0xff, 'b', 0xc3, '\n', 0xe2, 0x82})}}},
                      EncoderCase{"InvalidUtf8AmongLines",
                                  json{{"s", bytes({'o',  'k', '\n', 'c',  'a',  'f',  0xe9, '\n', 0xc3,
                                                    0xa9, '"', '\n', 't',  0xe2, 0x82, '\n', '\n', 0xc3,
                                                    '\t', 'x', 0xf0, '\n', 0xf0, 0x9f, 0x98, 0x80, 0xc3})}}},
                      EncoderCase{"InvalidUtf8WithNul", json{{"s", bytes({0xc3, 0xa9, 0x00, 0xfe})}}},
                      EncoderCase{"Surrogate", json{{"s", bytes({0xed, 0xa0, 0x80})}}},
                      EncoderCase{"OddKeys", json{{"k\"\n\xc3\xa9", 1}, {bytes({0xff}), 2}}},
                      EncoderCase{"Nested",
                                  json{{"result",
                                        {{"files", json::array({{{"path", "a b"}, {"additions", 3}}})},
                                         {"patch", "diff --git a/x b/x\n+line\n"}}},
                                       {"id", "req-1"},
                                       {"jsonrpc", "2.0"}}}),
    quillet::test::rowName);

// An event line put together by hand reads as the whole message's dump,
// for each kind of payload and odd texts in the other members too.
TEST_P(JsonLineEncoderTest, EventLinesMatchTheMessagesDump)
{
    const json& payload = GetParam().value;
    const std::string scopeKey = "scope \"key\"\n";
    const std::string sessionId = bytes({'s', 0xff, 'i'});
    const std::string event = "agent://update";
    // The order written here does not matter: nlohmann's default object sorts its keys, so params
    // dumps as event, payload, scopeKey, sessionId. The line from event() has to follow that
    // sorted order to match.
    const json message{
        {"jsonrpc", "2.0"},
        {"method", "event"},
        {"params", {{"scopeKey", scopeKey}, {"sessionId", sessionId}, {"event", event}, {"payload", payload}}}};
    EXPECT_EQ(JsonLineEncoder::event(scopeKey, sessionId, event, payload), reference(message));
}

struct WrapCase {
    const char* name;
    std::string text;
};

class JsonLineEncoderWrapTest : public ::testing::TestWithParam<WrapCase> {};

// A text wrapped in its own buffer reads as the same text dumped inside
// the same message, whether its buffer has room to spare or not. Escapes
// at either end, back to back and alone: escaped from the end back, no
// byte is written over one still to be read.
TEST_P(JsonLineEncoderWrapTest, MatchesTheMessagesDump)
{
    const std::string& text = GetParam().text;
    // With nothing before or after it, the result is the quoted and escaped text alone.
    EXPECT_EQ(JsonLineEncoder::wrapString("", text, ""), reference(text));
    const json message{{"files", json::array({1})}, {"patch", text}, {"scopeKey", "k\n"}};
    for (const std::size_t spare : {std::size_t(0), text.size() * 8}) {
        std::string owned = text;
        owned.reserve(owned.size() + spare);
        // The raw literals hold the JSON as it goes on the wire: \n in the last one is a backslash
        // and an n, already escaped. The keys stand in sorted order, as in the reference.
        EXPECT_EQ(JsonLineEncoder::wrapString(R"({"files":[1],"patch":)", std::move(owned), R"(,"scopeKey":"k\n"})"),
                  reference(message))
            << spare << " bytes spare";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, JsonLineEncoderWrapTest,
                         ::testing::Values(WrapCase{"Empty", ""}, WrapCase{"Plain", "diff --git a/x b/x"},
                                           WrapCase{"OnlyEscapes", "\n\n\"\\\t"},
                                           WrapCase{"OnlyControlBytes", bytes({0x01, 0x00, 0x1f})},
                                           WrapCase{"EscapesAtBothEnds", "\nmiddle\x01"},
                                           WrapCase{"LinesOfAPatch", "@@ -1 +1 @@\n-a\n+b\n"},
                                           WrapCase{"Utf8", "caf\xc3\xa9\n\xf0\x9f\x98\x80\""},
                                           WrapCase{"InvalidUtf8", bytes({'a', '\n', 0xff, '"', 0xc3})},
                                           WrapCase{"InvalidUtf8WithNul", bytes({0xc3, 0xa9, 0x00, 0xfe})},
                                           WrapCase{"Surrogate", bytes({0xed, 0xa0, 0x80})},
                                           WrapCase{"EveryLineEndsInABadByte", "+a\xe9\n+b\xe9\n\xe9\xe9\xe9\n"},
                                           WrapCase{"EveryByte",
                                                    [] {
                                                        std::string all;
                                                        // Covers 1 to 0x7f, 127 characters, and returns them
                                                        // twice, 254 in all, so that 0x7f is also followed
                                                        // by 0x01. NUL is left to the rows built with
                                                        // bytes().
                                                        for (int c = 1; c < 0x80; ++c)
                                                            all.push_back(char(c));
                                                        return all + all;
                                                    }()}),
                         quillet::test::rowName);

TEST(JsonLineEncoderLargeTest, LeavesRoomForTheNewline)
{
    std::string patch;
    // Each line holds a tab, two quotes and a newline, four characters that take two bytes once
    // escaped, so the encoded patch is 80000 bytes longer than the raw one.
    for (int i = 0; i < 20000; ++i)
        patch += "+changed line " + std::to_string(i) + "\t\"x\"\n";
    const json message{{"result", {{"patch", patch}}}};
    std::string line = JsonLineEncoder::encode(message);
    EXPECT_EQ(line, reference(message));
    // At least one byte must be spare, so that a newline can be appended without moving the whole
    // line to a new buffer.
    EXPECT_GT(line.capacity(), line.size());
}

} // namespace
} // namespace quillet::host
