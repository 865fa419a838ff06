// An overview being generated when its prompt can no longer end with a
// turn's end: stopping the session or losing the engine ends the
// generation, so the overview can be asked for again.

#include "review/LiveReviewFixture.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

struct PromptEndCase {
    const char* name;
    std::function<void(ReviewModel&)> end;
    const char* failure;
};

class OverviewPromptEnd : public testing::TestWithParam<PromptEndCase> {};

TEST_P(OverviewPromptEnd, FinishesTheGenerationLikeATurnsEnd)
{
    LiveReviewFixture fixture;
    auto model = fixture.loaded();
    blockOn(model->generateOverviewButtonTapped());
    ASSERT_TRUE(model->overview()->generating());
    ASSERT_EQ(fixture.engine.count("generate_overview"), 1u);

    GetParam().end(*model);
    ASSERT_TRUE(runMainLoopUntil([&] { return !model->agent()->changing(); }, std::chrono::seconds(10)));

    EXPECT_FALSE(model->overview()->generating());
    EXPECT_EQ(model->overview()->failure(), std::string("The overview run failed: ") + GetParam().failure);
    EXPECT_TRUE(model->canGenerateOverview());
    blockOn(model->generateOverviewButtonTapped());
    EXPECT_EQ(fixture.engine.count("generate_overview"), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OverviewPromptEnd,
    testing::Values(PromptEndCase{"session_stopped", [](ReviewModel& m) { blockOn(m.agent()->stopButtonTapped()); },
                                  "The agent session was stopped."},
                    PromptEndCase{"engine_disconnected",
                                  [](ReviewModel& m) { m.agent()->disconnected("Engine connection closed."); },
                                  "Engine connection closed."}),
    test::rowName);

} // namespace
