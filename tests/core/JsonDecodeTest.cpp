#include "core/DiffRecords.h"
#include "core/EngineRecords.h"
#include "core/JsonDecode.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace quillet {
namespace {

using Json = nlohmann::json;

std::string decodingMessage(const std::function<void()>& decode)
{
    try {
        decode();
    } catch (const DecodingError& error) {
        return error.message();
    }
    return "(no error)";
}

using quillet::test::PrintTo;

struct IntegerCase {
    const char* name;
    const char* json;
    std::optional<std::int64_t> expected;
};

class IntegerFieldTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerFieldTest, TakesIntegralNumbersOnly)
{
    const auto& row = GetParam();
    const Json object = Json::parse(std::string(R"({"n":)") + row.json + "}");
    if (row.expected) {
        EXPECT_EQ(required<std::int64_t>(object, "n"), *row.expected);
    } else {
        EXPECT_THROW(required<std::int64_t>(object, "n"), DecodingError);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegerFieldTest,
                         testing::Values(IntegerCase{"Integer", "42", 42}, IntegerCase{"Negative", "-7", -7},
                                         IntegerCase{"IntegralDouble", "3.0", 3}, IntegerCase{"Exponent", "1e3", 1000},
                                         IntegerCase{"Fraction", "3.5", std::nullopt},
                                         IntegerCase{"String", "\"3\"", std::nullopt},
                                         IntegerCase{"Boolean", "true", std::nullopt},
                                         IntegerCase{"Null", "null", std::nullopt},
                                         IntegerCase{"Largest", "9223372036854775807", INT64_MAX},
                                         IntegerCase{"BeyondSigned", "9223372036854775808", std::nullopt},
                                         IntegerCase{"HugeDouble", "1e300", std::nullopt}),
                         test::rowName);

TEST(JsonDecodeTest, NarrowIntegerFieldsCheckTheirRange)
{
    EXPECT_THROW(required<int>(Json::parse(R"({"n":4294967296})"), "n"), DecodingError);
    EXPECT_EQ(required<int>(Json::parse(R"({"n":-5})"), "n"), -5);
}

TEST(JsonDecodeTest, OptionalMembersAcceptAbsenceAndNull)
{
    const Json object = Json::parse(R"({"a":null,"b":"x"})");
    EXPECT_EQ(optional<std::string>(object, "a"), std::nullopt);
    EXPECT_EQ(optional<std::string>(object, "missing"), std::nullopt);
    EXPECT_EQ(optional<std::string>(object, "b"), "x");
    EXPECT_THROW(optional<bool>(object, "b"), DecodingError);
}

TEST(JsonDecodeTest, NullableValuesReadNullAsNothing)
{
    EXPECT_EQ(decodeJson<std::optional<bool>>(Json(nullptr)), std::nullopt);
    EXPECT_EQ(decodeJson<std::optional<bool>>(Json(true)), true);
    EXPECT_THROW(decodeJson<std::optional<bool>>(Json("yes")), DecodingError);
    EXPECT_EQ(encodeJson(std::optional<bool>()), Json(nullptr));
}

TEST(JsonDecodeTest, StringMapsNameTheFailingMember)
{
    try {
        decodeJson<std::map<std::string, std::int64_t>>(Json::parse(R"({"a":1,"b":"x"})"));
        FAIL() << "decoded a map with a string among its integers";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), "Key \"b\" is not an integer");
    }
}

struct MessageCase {
    const char* name;
    std::function<void()> decode;
    const char* message;
};

class DecodingMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(DecodingMessageTest, NamesTheKey)
{
    EXPECT_EQ(decodingMessage(GetParam().decode), GetParam().message);
}

const Json kScope
    = Json::parse(R"({"key":"k","repoId":"r","prNumber":1,"baseSha":"b","headSha":"h","mergeBaseSha":"m"})");

Json withScope(const std::function<void(Json&)>& change)
{
    Json detail = {{"title", "t"}, {"url", "u"}, {"scope", kScope}};
    change(detail);
    return detail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodingMessageTest,
    testing::Values(
        MessageCase{"MissingKey", [] { EnginePRDetail::fromJson(withScope([](Json& j) { j.erase("scope"); })); },
                    "Missing key \"scope\""},
        MessageCase{"NullRequiredKey",
                    [] { EnginePRDetail::fromJson(withScope([](Json& j) { j["title"] = nullptr; })); },
                    "Key \"title\" is null"},
        MessageCase{"WrongType",
                    [] { EnginePRDetail::fromJson(withScope([](Json& j) { j["scope"]["prNumber"] = "1"; })); },
                    "Key \"scope.prNumber\" is not an integer"},
        MessageCase{"NestedMissing",
                    [] { EnginePRDetail::fromJson(withScope([](Json& j) { j["scope"].erase("headSha"); })); },
                    "Missing key \"scope.headSha\""},
        MessageCase{
            "ListElement",
            [] {
                DiffPayload::fromJson(Json::parse(
                    R"({"scopeKey":"k","patch":"","files":[{"path":"a","status":"m","binary":false,"tooLarge":false,"additions":1,"deletions":0},{"path":"b","status":"m","tooLarge":false,"additions":1,"deletions":0}]})"));
            },
            "Missing key \"files[1].binary\""},
        MessageCase{
            "BadSide",
            [] { LineSelection::fromJson(Json::parse(R"({"path":"a","startLine":1,"endLine":1,"side":"left"})")); },
            "Key \"side\" is not \"LEFT\" or \"RIGHT\""},
        MessageCase{"NotAnObject", [] { EngineRepo::fromJson(Json::array()); }, "The value is not an object"}),
    test::rowName);

} // namespace
} // namespace quillet
