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

// A routed member's value reaches its reader exactly as the tree would hold
// it; the tree keeps the member, as null. Only the outermost object's
// members are offered, each with the members before it.
TEST(JsonParseTest, RoutedMembersReachTheirReaderAsTheTreeWouldHoldThem)
{
    const std::string text = R"({"id":7,"result":{"patch":"d\u00e9","n":[1,-2,2.5,18446744073709551615,true,null],)"
                             R"("o":{"a":1,"a":2,"result":3}},"after":{"result":4}})";
    nlohmann::json expected = nlohmann::json::parse(text);
    const nlohmann::json expectedResult = expected["result"];
    expected["result"] = nullptr;
    for (bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "whole");
        JsonTreeReader reader;
        std::vector<std::string> offered;
        const JsonMemberRoute route = [&](const nlohmann::json& members, std::string_view key) -> JsonValueReader* {
            offered.emplace_back(key);
            return key == "result" && members.value("id", 0) == 7 ? &reader : nullptr;
        };
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size(); at += 5) {
            pieces.push_back(text.substr(at, 5));
        }
        EXPECT_EQ(inPieces ? parseJson(std::move(pieces), route) : parseJson(text, route), expected);
        EXPECT_EQ(reader.take(), expectedResult);
        EXPECT_EQ(offered, (std::vector<std::string>{"id", "result", "after"}));
    }
}

struct RoutedDepthRow {
    const char* name;
    // Levels of the routed value; the object around it adds one.
    std::size_t levels;
    bool accepted;
};

class JsonRoutedDepthTest : public testing::TestWithParam<RoutedDepthRow> {};

// The bound counts the whole text: a routed value is no way around it.
TEST_P(JsonRoutedDepthTest, CountsTheObjectAroundTheRoutedValue)
{
    const auto& row = GetParam();
    const std::string text = R"({"result":)" + nestedArrays(row.levels) + "}";
    JsonTreeReader reader;
    const JsonMemberRoute route = [&](const nlohmann::json&, std::string_view) -> JsonValueReader* {
        return &reader;
    };
    if (!row.accepted) {
        try {
            parseJson(text, route);
            FAIL() << "accepted";
        } catch (const JsonDepthError& error) {
            EXPECT_EQ(error.message(), kTooDeep);
        }
        return;
    }
    EXPECT_EQ(parseJson(text, route), nlohmann::json::parse(R"({"result":null})"));
    EXPECT_EQ(reader.take().dump(), nestedArrays(row.levels));
}

INSTANTIATE_TEST_SUITE_P(Rows, JsonRoutedDepthTest,
                         testing::Values(RoutedDepthRow{"AtTheBound", kMaximumJsonDepth - 1, true},
                                         RoutedDepthRow{"OnePastTheBound", kMaximumJsonDepth, false},
                                         RoutedDepthRow{"FarPastTheBound", 150000, false}),
                         test::rowName);

// A fault in a routed value reads as the same fault without the route.
TEST(JsonParseTest, RoutedSyntaxErrorsAreTheTreesOwn)
{
    JsonTreeReader reader;
    const JsonMemberRoute route = [&](const nlohmann::json&, std::string_view) -> JsonValueReader* {
        return &reader;
    };
    for (const std::string text : {R"({"result":{"a":[1,2}]})", R"({"result":"x)", R"({"result":tru})",
                                   R"({"result":{}}x)", R"({"result":1,})"}) {
        SCOPED_TRACE(text);
        std::string plain;
        try {
            parseJson(text);
        } catch (const DecodingError& error) {
            plain = error.message();
        }
        ASSERT_FALSE(plain.empty());
        try {
            parseJson(text, route);
            FAIL() << "accepted";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.message(), plain);
        }
    }
}

} // namespace
} // namespace quillet
