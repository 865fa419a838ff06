#include "core/EngineRecords.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unordered_set>

namespace quillet {
namespace {

using Json = nlohmann::json;

Json scopeJson(std::int64_t prNumber = 5)
{
    return {{"key", "scope-1"}, {"repoId", "repo-1"}, {"prNumber", prNumber},
            {"baseSha", "b"},   {"headSha", "h"},     {"mergeBaseSha", "m"}};
}

TEST(EngineEventTest, NullPayloadDecodesToNull)
{
    const auto event = EngineEvent::fromJson(
        Json::parse(R"({"scopeKey":"s","sessionId":"x","event":"drafts://changed","payload":null})"));
    EXPECT_EQ(event.event, "drafts://changed");
    EXPECT_TRUE(event.payload.isNull());
}

TEST(EngineEventTest, PayloadIsKeptAsAValue)
{
    const auto event = EngineEvent::fromJson(
        Json::parse(R"({"scopeKey":"s","sessionId":"x","event":"agent://update","payload":{"n":2,"t":"a"}})"));
    EXPECT_EQ(event.payload["n"], JSONValue(2.0));
    EXPECT_EQ(event.payload["t"], JSONValue("a"));
}

TEST(EngineEventTest, MissingOrMistypedMembersFail)
{
    for (const char* text : {R"({"scopeKey":"s","sessionId":"x","event":"e"})",
                             R"({"scopeKey":"s","sessionId":1,"event":"e","payload":null})",
                             R"({"sessionId":"x","event":"e","payload":null})",
                             R"({"scopeKey":"s","sessionId":"x","event":null,"payload":1})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(EngineEvent::fromJson(Json::parse(text)), DecodingError);
    }
}

TEST(EngineRepoTest, EqualityAndHashCoverAllFields)
{
    const EngineRepo a{"id", "/p", "o", "n"};
    EngineRepo b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<EngineRepo>{}(a), std::hash<EngineRepo>{}(b));
    b.path = "/q";
    EXPECT_NE(a, b);
    std::unordered_set<EngineRepo> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(EngineRepo::fromJson(a.toJson()), a);
}

TEST(EnginePRTest, DecodesWithUnknownKeysAndIntegralNumbers)
{
    const auto pr = EnginePR::fromJson(Json::parse(
        R"({"number":12.0,"title":"t","author":"a","headRefName":"h","baseRefName":"b","isDraft":false,"labels":["x","y"],"updatedAt":"2026-01-01T00:00:00Z","extra":{}})"));
    EXPECT_EQ(pr.number, 12);
    EXPECT_EQ(pr.labels, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(pr.updatedAt, "2026-01-01T00:00:00Z");
    EXPECT_EQ(EnginePR::fromJson(pr.toJson()), pr);
}

// An older engine's list says nothing of the state: the record claims none,
// and writes none back.
TEST(EnginePRTest, AStateIsKeptAndAnAbsentOneStaysUnknown)
{
    const Json unstated = Json::parse(
        R"({"number":1,"title":"t","author":"a","headRefName":"h","baseRefName":"b","isDraft":false,"labels":[],"updatedAt":"u"})");
    const auto unknown = EnginePR::fromJson(unstated);
    EXPECT_EQ(unknown.state, std::nullopt);
    EXPECT_EQ(unknown.toJson(), unstated);
    EXPECT_EQ(EnginePR::fromJson(unknown.toJson()), unknown);
    for (const char* state : {"open", "closed", "merged"}) {
        Json stated = unstated;
        stated["state"] = state;
        const auto pr = EnginePR::fromJson(stated);
        EXPECT_EQ(pr.state, state);
        EXPECT_EQ(EnginePR::fromJson(pr.toJson()), pr);
    }
}

TEST(EnginePRTest, AListFailsAsAWholeWhenOneElementLacksLabels)
{
    const Json list = Json::parse(
        R"([{"number":1,"title":"t","author":"a","headRefName":"h","baseRefName":"b","isDraft":false,"labels":[],"updatedAt":"u"},
            {"number":2,"title":"t","author":"a","headRefName":"h","baseRefName":"b","isDraft":true,"updatedAt":"u"}])");
    try {
        decodeJson<std::vector<EnginePR>>(list);
        FAIL() << "decoded a list with a broken element";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), "Missing key \"[1].labels\"");
    }
}

TEST(EnginePRDetailTest, OptionalMembersMayBeAbsentOrNull)
{
    const auto detail = EnginePRDetail::fromJson(
        Json{{"title", "t"}, {"url", "u"}, {"scope", scopeJson()}, {"isDraft", nullptr}, {"headRefName", "feature"}});
    EXPECT_EQ(detail.author, std::nullopt);
    EXPECT_EQ(detail.isDraft, std::nullopt);
    EXPECT_EQ(detail.headRefName, "feature");
    const Json encoded = detail.toJson();
    EXPECT_FALSE(encoded.contains("author"));
    EXPECT_FALSE(encoded.contains("isDraft"));
    EXPECT_EQ(EnginePRDetail::fromJson(encoded), detail);
}

TEST(EnginePRDetailTest, WithoutScopeItFails)
{
    EXPECT_THROW(EnginePRDetail::fromJson(Json{{"title", "t"}, {"url", "u"}}), DecodingError);
}

TEST(ReviewScopeTest, RoundTrips)
{
    const auto scope = ReviewScope::fromJson(scopeJson(9));
    EXPECT_EQ(scope.prNumber, 9);
    EXPECT_EQ(scope.toJson(), scopeJson(9));
}

TEST(EngineEnvironmentTest, AllMembersRequired)
{
    EXPECT_THROW(EngineEnvironment::fromJson(Json{{"gh", true}, {"git", true}}), DecodingError);
    EXPECT_THROW(EngineEnvironment::fromJson(Json{{"gh", 1}, {"ghAuthed", true}, {"git", true}}), DecodingError);
}

using quillet::test::PrintTo;

struct GitHubURLCase {
    const char* name;
    const char* url;
    std::int64_t prNumber;
    std::optional<std::string> expected;
};

class GitHubURLTest : public testing::TestWithParam<GitHubURLCase> {};

TEST_P(GitHubURLTest, OffersOnlyTheSecureLinkOfThisPullRequest)
{
    const auto& row = GetParam();
    EnginePRDetail detail;
    detail.url = row.url;
    detail.scope.prNumber = row.prNumber;
    EXPECT_EQ(detail.githubURL(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GitHubURLTest,
    testing::Values(
        GitHubURLCase{"Https", "https://github.com/o/r/pull/5", 5, "https://github.com/o/r/pull/5"},
        GitHubURLCase{"WithTail", "https://github.com/o/r/pull/5/files", 5, "https://github.com/o/r/pull/5/files"},
        GitHubURLCase{"CapitalSchemeAndHost", "HTTPS://GITHUB.COM/o/r/pull/5", 5, "https://GITHUB.COM/o/r/pull/5"},
        GitHubURLCase{"Http", "http://github.com/o/r/pull/5", 5, std::nullopt},
        GitHubURLCase{"OtherHost", "https://gitlab.com/o/r/pull/5", 5, std::nullopt},
        GitHubURLCase{"WwwHost", "https://www.github.com/o/r/pull/5", 5, std::nullopt},
        GitHubURLCase{"UserPart", "https://me@github.com/o/r/pull/5", 5, std::nullopt},
        GitHubURLCase{"UserAndPassword", "https://me:secret@github.com/o/r/pull/5", 5, std::nullopt},
        GitHubURLCase{"OtherNumber", "https://github.com/o/r/pull/6", 5, std::nullopt},
        GitHubURLCase{"NotAPullRequest", "https://github.com/o/r/issues/5", 5, std::nullopt},
        GitHubURLCase{"Empty", "", 5, std::nullopt}, GitHubURLCase{"Garbage", "::not a url", 5, std::nullopt}),
    test::rowName);

} // namespace
} // namespace quillet
