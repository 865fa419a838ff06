/*
 * Checks how ReviewBridgeRequests decides whether a request id may start. begin() accepts an id
 * and makes it active, and finish() moves it to a bounded memory of completed ids. An id is
 * refused while it is in either place, so a repeated request is not carried out twice. The
 * parameterized cases cover the permitted length, and the two tests after them follow ids through
 * begin() and finish().
 */
#include "support/RowNames.h"
#include "window/ReviewBridgeRequests.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using quillet::ReviewBridgeRequests;

namespace {

using quillet::test::PrintTo;

struct IdCase {
    const char* name;
    std::string id;
    bool accepted;
};

class RequestIdRule : public testing::TestWithParam<IdCase> {};

TEST_P(RequestIdRule, DecidesWhetherToCarryOut)
{
    ReviewBridgeRequests requests;
    EXPECT_EQ(requests.begin(GetParam().id), GetParam().accepted);
    // A refused id must leave no trace among the active ones.
    EXPECT_EQ(requests.active().contains(GetParam().id), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RequestIdRule,
                         testing::Values(IdCase{"empty", "", false}, IdCase{"one_character", "a", true},
                                         IdCase{"exactly_199", std::string(199, 'a'), true},
                                         IdCase{"exactly_200", std::string(200, 'a'), false},
                                         IdCase{"multibyte_199_characters",
                                                [] {
                                                    // Each round adds one character of two bytes, giving
                                                    // 199 characters in 398 bytes. Acceptance shows that
                                                    // the limit does not count bytes.
                                                    std::string id;
                                                    for (int i = 0; i < 199; ++i)
                                                        id += "\xc3\xa9";
                                                    return id;
                                                }(),
                                                true}),
                         quillet::test::rowName);

TEST(ReviewBridgeRequests, RefusesAnIdInFlightAndARecentlyFinishedOne)
{
    ReviewBridgeRequests requests;
    ASSERT_TRUE(requests.begin("r1"));
    EXPECT_FALSE(requests.begin("r1"));
    requests.finish("r1");
    EXPECT_TRUE(requests.active().empty());
    // No longer active, but still remembered as completed.
    EXPECT_FALSE(requests.begin("r1"));
}

TEST(ReviewBridgeRequests, AcceptsAnIdAgainAfter256LaterRequestsFinished)
{
    ReviewBridgeRequests requests;
    ASSERT_TRUE(requests.begin("first"));
    requests.finish("first");
    // "first" and these 255 ids fill the memory of 256 exactly, so "first" is its oldest entry and
    // the next one to finish pushes it out.
    for (int index = 0; index < 255; ++index) {
        const auto id = "later-" + std::to_string(index);
        ASSERT_TRUE(requests.begin(id));
        requests.finish(id);
    }
    EXPECT_FALSE(requests.begin("first")); // still among the last 256
    ASSERT_TRUE(requests.begin("later-255"));
    requests.finish("later-255");
    // The size stays at 256 after the 257th id has finished.
    EXPECT_EQ(requests.completed().size(), 256u);
    EXPECT_TRUE(requests.begin("first"));
}

} // namespace
