// Outside JSON is read with a bound on nesting, so that no value accepted
// can overflow the stack when it is later copied, compared or written.

#include "core/Errors.h"
#include "core/JSONValue.h"
#include "core/JsonParse.h"
#include "support/RowNames.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

using quillet::test::PrintTo;

std::string nestedArrays(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

// Objects inside arrays, alternating: {"a":[{"a":[...]}]}.
std::string nestedMixed(std::size_t levels)
{
    std::string open;
    std::string close;
    for (std::size_t level = 0; level < levels; ++level) {
        open += level % 2 == 0 ? "{\"a\":" : "[";
        close += level % 2 == 0 ? "}" : "]";
    }
    return open + "null" + std::string(close.rbegin(), close.rend());
}

const std::string kTooDeep = "The data nests arrays and objects more than 512 levels deep.";

struct DepthRow {
    const char* name;
    std::string text;
    bool accepted;
};

class JsonDepthTest : public testing::TestWithParam<DepthRow> {};

TEST_P(JsonDepthTest, AcceptsUpToTheBoundAndRefusesDeeper)
{
    const auto& row = GetParam();
    // One text, and the same text arriving in three pieces.
    const std::size_t third = row.text.size() / 3;
    const std::vector<std::string> pieces{row.text.substr(0, third), row.text.substr(third, third),
                                          row.text.substr(2 * third)};
    for (bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "whole");
        if (!row.accepted) {
            try {
                inPieces ? parseJson(pieces) : parseJson(row.text);
                FAIL() << "accepted";
            } catch (const JsonDepthError& error) {
                EXPECT_EQ(error.message(), kTooDeep);
            }
            continue;
        }
        const nlohmann::json value = inPieces ? parseJson(pieces) : parseJson(row.text);
        // What the application does with accepted values, all recursive.
        const JSONValue copy(value);
        const JSONValue again = copy;
        EXPECT_EQ(copy, again);
        EXPECT_EQ(again.dump(), row.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonDepthTest,
    testing::Values(DepthRow{"Scalar", "1", true}, DepthRow{"ArraysAtTheBound", nestedArrays(kMaximumJsonDepth), true},
                    DepthRow{"ArraysOnePastTheBound", nestedArrays(kMaximumJsonDepth + 1), false},
                    DepthRow{"ObjectsAndArraysAtTheBound", nestedMixed(kMaximumJsonDepth), true},
                    DepthRow{"ObjectsAndArraysOnePastTheBound", nestedMixed(kMaximumJsonDepth + 1), false},
                    // The engine line that brought the application down.
                    DepthRow{"ArraysOfAThreeHundredKilobyteLine", nestedArrays(150000), false},
                    DepthRow{"UnclosedArrays", std::string(150000, '['), false}),
    test::rowName);

// Whole or cut anywhere into pieces (empty ones included), a text reads as
// the same value as nlohmann's own parser reads it: every string, key and
// number in its place, duplicate keys keeping the last value.
TEST(JsonParseTest, PiecesReadAsTheWholeText)
{
    const std::string longText(300000, 'y');
    const std::string text = R"({"jsonrpc":"2.0","id":7,"result":{"scopeKey":"k\u00e9","patch":")" + longText
        + R"(\n\t\"q\"","files":[{"path":"a b","n":-1.5,"big":18446744073709551615,"ok":true,"none":null},)"
        + R"(["x",[],{}],"",{"a":1,"a":2}]},"k":"v","k2":"")" + "}";
    const nlohmann::json expected = nlohmann::json::parse(text);
    EXPECT_EQ(parseJson(text), expected);
    for (std::size_t size : {std::size_t(1), std::size_t(7), std::size_t(4096), text.size()}) {
        SCOPED_TRACE(size);
        std::vector<std::string> pieces{""};
        for (std::size_t at = 0; at < text.size(); at += size) {
            pieces.push_back(text.substr(at, size));
            pieces.emplace_back();
        }
        EXPECT_EQ(parseJson(std::move(pieces)), expected);
    }
}

TEST(JsonParseTest, SiblingsDoNotAddUpToDepth)
{
    std::string wide = "[";
    for (std::size_t index = 0; index < 2 * kMaximumJsonDepth; ++index) {
        wide += (index == 0 ? "" : ",") + nestedArrays(kMaximumJsonDepth - 1);
    }
    wide += "]";
    EXPECT_EQ(parseJson(wide).size(), 2 * kMaximumJsonDepth);
}

TEST(JsonParseTest, SyntaxErrorsAreShortValidTextWhateverTheInput)
{
    // A huge string with invalid UTF-8 and an unescaped control character at
    // its end: the parser quotes all of it.
    const std::string text = "\"" + std::string(4 << 20, 'x') + "\xff\xfe\x01\"";
    try {
        parseJson(text);
        FAIL() << "accepted";
    } catch (const DecodingError& error) {
        EXPECT_EQ(dynamic_cast<const JsonDepthError*>(&error), nullptr) << "a syntax fault is no depth fault";
        const std::string& message = error.message();
        EXPECT_EQ(message.rfind("The data isn't valid JSON: ", 0), 0u) << message;
        EXPECT_LE(message.size(), 300u);
        EXPECT_TRUE(g_utf8_validate_len(message.data(), message.size(), nullptr));
    }
}

} // namespace
} // namespace quillet
