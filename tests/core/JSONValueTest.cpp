#include "core/EngineRecords.h"
#include "core/JSONValue.h"
#include "core/JsonParse.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quillet {
namespace {

TEST(JSONValueTest, ParsesEveryCase)
{
    EXPECT_EQ(JSONValue::parse("{\"a\":1}").kind(), JSONValue::Kind::object);
    EXPECT_EQ(JSONValue::parse("[1,2]").kind(), JSONValue::Kind::array);
    EXPECT_EQ(JSONValue::parse("\"x\"").kind(), JSONValue::Kind::string);
    EXPECT_EQ(JSONValue::parse("-2.5e3").kind(), JSONValue::Kind::number);
    EXPECT_EQ(JSONValue::parse("true").kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(JSONValue::parse("null").kind(), JSONValue::Kind::null);
    EXPECT_TRUE(JSONValue().isNull());
}

TEST(JSONValueTest, BooleansAndNumbersStayApart)
{
    EXPECT_FALSE(JSONValue::parse("true") == JSONValue::parse("1"));
    EXPECT_FALSE(JSONValue::parse("0") == JSONValue::parse("false"));
    EXPECT_EQ(JSONValue::parse("true").numberValue(), std::nullopt);
    EXPECT_EQ(JSONValue::parse("1").boolValue(), std::nullopt);
}

TEST(JSONValueTest, RefusesTextThatIsNotOneValue)
{
    for (const char* text : {"", "{", "[1,]", "{\"a\":}", "1 2", "nul", "'x'", "{\"a\":1}}", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JSONValue::parse(text), DecodingError);
    }
}

TEST(JSONValueTest, TheNumberThreeIsADoubleThatDecodesIntoAnIntegerField)
{
    const JSONValue three = JSONValue::parse("3");
    EXPECT_EQ(three.numberValue(), 3.0);
    EXPECT_EQ(three.decode<std::int64_t>(), 3);
    EXPECT_EQ(JSONValue::parse("3.0").decode<int>(), 3);
    EXPECT_EQ(JSONValue(nlohmann::json(3.0)).dump(), "3");
    EXPECT_THROW(JSONValue::parse("3.5").decode<int>(), DecodingError);
}

using quillet::test::PrintTo;

struct LookupCase {
    const char* name;
    const char* json;
    const char* key;
    const char* expected;
};

class JSONValueLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(JSONValueLookupTest, YieldsTheMemberOrNull)
{
    const auto& row = GetParam();
    EXPECT_EQ(JSONValue::parse(row.json)[row.key], JSONValue::parse(row.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, JSONValueLookupTest,
                         testing::Values(LookupCase{"ObjectWithKey", R"({"a":{"b":[1]}})", "a", R"({"b":[1]})"},
                                         LookupCase{"ObjectHoldingNull", R"({"a":null})", "a", "null"},
                                         LookupCase{"ObjectWithoutKey", R"({"a":1})", "b", "null"},
                                         LookupCase{"Array", R"([{"a":1}])", "a", "null"},
                                         LookupCase{"String", R"("a")", "a", "null"},
                                         LookupCase{"Null", "null", "a", "null"},
                                         LookupCase{"Number", "5", "a", "null"}),
                         test::rowName);

struct EqualityCase {
    const char* name;
    const char* left;
    const char* right;
    bool equal;
};

class JSONValueEqualityTest : public testing::TestWithParam<EqualityCase> {};

TEST_P(JSONValueEqualityTest, ComparesAsTheValuesTheyStandFor)
{
    const auto& row = GetParam();
    const JSONValue left = JSONValue::parse(row.left);
    const JSONValue right = JSONValue::parse(row.right);
    EXPECT_EQ(left == right, row.equal);
    EXPECT_EQ(right == left, row.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JSONValueEqualityTest,
    testing::Values(
        EqualityCase{"EmptyObjectAndEmptyArray", "{}", "[]", false},
        EqualityCase{"MemberOrderIgnored", R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},
        EqualityCase{"ArrayOrderMatters", "[1,2]", "[2,1]", false},
        EqualityCase{"ExtraMember", R"({"a":1})", R"({"a":1,"b":2})", false},
        EqualityCase{"IntegerEqualsIntegralDouble", "3", "3.0", true}, EqualityCase{"ExponentForm", "1e2", "100", true},
        EqualityCase{"DifferentNumbers", "3", "3.5", false},
        EqualityCase{"CanonicallyEquivalentStrings", "\"\\u00e9\"", "\"e\\u0301\"", true},
        EqualityCase{"CanonicallyEquivalentKeys", "{\"caf\\u00e9\":1}", "{\"cafe\\u0301\":1}", true},
        EqualityCase{"DifferentStrings", "\"a\"", "\"A\"", false}, EqualityCase{"NullAndNull", "null", "null", true},
        EqualityCase{"NullAndFalse", "null", "false", false}, EqualityCase{"StringAndNumber", "\"1\"", "1", false},
        EqualityCase{"NestedDifference", R"({"a":{"b":[1,{"c":2}]}})", R"({"a":{"b":[1,{"c":3}]}})", false}),
    test::rowName);

TEST(JSONValueTest, EncodesIntegralNumbersWithoutAFraction)
{
    const JSONValue value(nlohmann::json{{"n", 2.0}, {"r", 2.5}, {"list", {1.0, -4.0}}});
    EXPECT_EQ(value.dump(), R"({"list":[1,-4],"n":2,"r":2.5})");
    EXPECT_EQ(JSONValue::parse(value.dump()), value);
}

TEST(JSONValueTest, DecodesRecordsThroughTheRecordRules)
{
    const JSONValue value = JSONValue::parse(R"({"gh":true,"ghAuthed":false,"git":true,"extra":1})");
    const auto environment = value.decode<EngineEnvironment>();
    EXPECT_TRUE(environment.gh);
    EXPECT_FALSE(environment.ghAuthed);
    EXPECT_TRUE(environment.git);
    EXPECT_THROW(JSONValue::parse(R"({"gh":true})").decode<EngineEnvironment>(), DecodingError);
    EXPECT_THROW(JSONValue::parse("[]").decode<EngineEnvironment>(), DecodingError);

    const auto list
        = JSONValue::parse(R"([{"id":"r","path":"/p","owner":"o","name":"n"}])").decode<std::vector<EngineRepo>>();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "n");
}

TEST(JSONValueTest, DeeplyNestedTextIsRefusedRatherThanOverflowingTheStack)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(JSONValue::parse(deep), DecodingError);
    const std::string atTheBound = std::string(kMaximumJsonDepth, '[') + std::string(kMaximumJsonDepth, ']');
    EXPECT_TRUE(JSONValue::parse(atTheBound).isArray());
}

} // namespace
} // namespace quillet
