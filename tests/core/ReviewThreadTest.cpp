/*
 * Checks how threads and checks are read from JSON, written back and compared, and what a check
 * shows for its state. The thread tests start from one sample object and alter a single field to
 * reach each case. The check tests run tables over the symbol, which depends on status and
 * conclusion, and over the link, which exists only for some addresses.
 */
#include "core/ReviewCheck.h"
#include "core/ReviewThread.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quillet {
namespace {

using Json = nlohmann::json;

// Parses a new object on each call, so a test can change its own without affecting another.
Json threadJson()
{
    return Json::parse(R"({"id":"t1","path":"a.ts","line":10,"startLine":8,"side":"RIGHT","isResolved":false,
        "isOutdated":false,"comments":[{"id":"c1","author":"mira","body":"Why?","createdAt":"2026-01-01T00:00:00Z"}]})");
}

TEST(ReviewThreadTest, DecodesAndEncodesAllFields)
{
    const auto thread = ReviewThread::fromJson(threadJson());
    EXPECT_EQ(thread.line, 10);
    EXPECT_EQ(thread.startLine, 8);
    EXPECT_EQ(thread.side, LineSelection::Side::right);
    ASSERT_EQ(thread.comments.size(), 1u);
    EXPECT_EQ(thread.comments[0].author, "mira");
    // JSON objects compare by key and value, so the order in which toJson writes the fields
    // doesn't matter.
    EXPECT_EQ(thread.toJson(), threadJson());
}

// Both spellings of a missing line decode alike, and writing settles on leaving the key out, so a
// null doesn't survive a round trip.
TEST(ReviewThreadTest, AbsentOrNullLineIsNoneAndIsNotWritten)
{
    for (const bool useNull : {false, true}) {
        Json json = threadJson();
        if (useNull) {
            json["line"] = nullptr;
        } else {
            json.erase("line");
        }
        const auto thread = ReviewThread::fromJson(json);
        EXPECT_EQ(thread.line, std::nullopt);
        EXPECT_FALSE(thread.toJson().contains("line"));
    }
}

TEST(ReviewThreadTest, RefusesLowerCaseSideAndBrokenComments)
{
    Json json = threadJson();
    json["side"] = "left";
    EXPECT_THROW(ReviewThread::fromJson(json), DecodingError);
    // Starts again from the intact sample; otherwise the bad side would still be there and could
    // cause the throw by itself.
    json = threadJson();
    json["comments"][0].erase("createdAt");
    EXPECT_THROW(ReviewThread::fromJson(json), DecodingError);
}

TEST(ReviewThreadTest, EqualityCoversComments)
{
    const auto a = ReviewThread::fromJson(threadJson());
    auto b = a;
    EXPECT_EQ(a, b);
    // Changing the copy must leave the original as it was, even though copies share their comment
    // bodies until then.
    b.comments[0].body = "Why not?";
    EXPECT_NE(a, b);
}

// The Threads tab copies each thread into its rows on every refresh: a
// comment of megabytes copied there each time held the main loop.
TEST(ReviewThreadTest, CopiesShareTheCommentBodies)
{
    Json json = threadJson();
    json["comments"][0]["body"] = std::string(1024 * 1024, '|');
    const auto thread = ReviewThread::fromJson(json);
    const auto copy = thread;
    // Equal addresses show that both threads refer to one buffer; comparing the contents alone
    // would also pass for a full copy.
    EXPECT_EQ(copy.comments[0].body.data(), thread.comments[0].body.data());
    EXPECT_EQ(copy, thread);
}

using quillet::test::PrintTo;

struct SymbolCase {
    const char* name;
    const char* status;
    std::optional<std::string> conclusion;
    const char* symbol;
};

class ReviewCheckSymbolTest : public testing::TestWithParam<SymbolCase> {};

// The status decides first: a check that isn't completed shows the clock even if it already
// carries a conclusion.
TEST_P(ReviewCheckSymbolTest, FollowsStatusThenConclusion)
{
    const auto& row = GetParam();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((ReviewCheck{"c", row.status, row.conclusion, std::nullopt}.symbol()), row.symbol);
}

// Among completed checks, six conclusions count as failed, cancelled and action_required among
// them. Only success gets the checkmark; skipped and a missing conclusion share the neutral
// symbol.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewCheckSymbolTest,
    testing::Values(SymbolCase{"RunningEvenWithFailure", "in_progress", "failure", "clock"},
                    SymbolCase{"Queued", "queued", std::nullopt, "clock"},
                    SymbolCase{"Failure", "completed", "failure", "xmark.circle.fill"},
                    SymbolCase{"TimedOut", "completed", "timed_out", "xmark.circle.fill"},
                    SymbolCase{"Cancelled", "completed", "cancelled", "xmark.circle.fill"},
                    SymbolCase{"ActionRequired", "completed", "action_required", "xmark.circle.fill"},
                    SymbolCase{"StartupFailure", "completed", "startup_failure", "xmark.circle.fill"},
                    SymbolCase{"Error", "completed", "error", "xmark.circle.fill"},
                    SymbolCase{"Success", "completed", "success", "checkmark.circle.fill"},
                    SymbolCase{"NoConclusion", "completed", std::nullopt, "minus.circle"},
                    SymbolCase{"Skipped", "completed", "skipped", "minus.circle"}),
    test::rowName);

struct LinkCase {
    const char* name;
    std::optional<std::string> url;
    // Only the presence of a link is compared, not its address.
    bool linked;
};

class ReviewCheckLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(ReviewCheckLinkTest, OnlySecureLinksWithAHost)
{
    const auto& row = GetParam();
    const ReviewCheck check{"c", "completed", std::nullopt, row.url};
    EXPECT_EQ(check.link().has_value(), row.linked);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReviewCheckLinkTest,
                         testing::Values(LinkCase{"Https", "https://ci.example.com/run/1", true},
                                         LinkCase{"Http", "http://ci.example.com/run/1", false},
                                         LinkCase{"NoHost", "https:///run/1", false},
                                         LinkCase{"JavaScript", "javascript:alert(1)", false},
                                         LinkCase{"NotAURL", "run 1", false}, LinkCase{"Absent", std::nullopt, false}),
                         test::rowName);

// A null conclusion reads as none and is then left out when written, like the absent link. The
// status is required, so JSON without it throws.
TEST(ReviewCheckTest, OptionalFieldsAreOmitted)
{
    const auto check = ReviewCheck::fromJson(Json::parse(R"({"name":"build","status":"completed","conclusion":null})"));
    EXPECT_EQ(check.conclusion, std::nullopt);
    EXPECT_EQ(check.toJson(), Json::parse(R"({"name":"build","status":"completed"})"));
    EXPECT_THROW(ReviewCheck::fromJson(Json::parse(R"({"name":"build"})")), DecodingError);
}

} // namespace
} // namespace quillet
