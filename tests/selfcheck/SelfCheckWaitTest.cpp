// The self-checks' polling wait on a condition read from the models: how
// many times it looks, what it yields, and what ends it early.

#include "selfcheck/SelfCheckWait.h"

#include "core/Errors.h"
#include "core/MainLoop.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quillet::test {
namespace {

using quillet::test::PrintTo;

struct PollRow {
    const char* name;
    int attempts;
    // The look on which the condition holds; 0 for never.
    int holdsOnLook;
    bool conditionThrows;
    bool modelFailed;
    // What the wait yields, or none where it throws.
    std::optional<bool> held;
    // The text of the failure that ends it; empty for none.
    std::string error;
    int looks;
};

class SelfCheckPollModel : public testing::TestWithParam<PollRow> {};

TEST_P(SelfCheckPollModel, LooksUntilTheConditionHoldsOrTheWaitEnds)
{
    const PollRow& row = GetParam();
    int looks = 0;
    const auto condition = [&] {
        ++looks;
        if (row.conditionThrows) {
            throw EngineFailure("The condition broke.");
        }
        return looks == row.holdsOnLook;
    };
    SelfCheckWait::Failure failure;
    if (row.modelFailed) {
        failure = [] {
            return std::optional<std::string>("The model failed.");
        };
    }
    std::optional<bool> held;
    std::string error;
    try {
        held = blockOn(SelfCheckWait::pollModel(row.attempts, condition, failure));
    } catch (const EngineFailure& e) {
        error = e.message();
    }
    EXPECT_EQ(held, row.held);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(looks, row.looks);
}

INSTANTIATE_TEST_SUITE_P(Rows, SelfCheckPollModel,
                         testing::Values(PollRow{"HoldsAtOnce", 3, 1, false, false, true, "", 1},
                                         PollRow{"HoldsOnTheLastLook", 3, 3, false, false, true, "", 3},
                                         PollRow{"NeverHolds", 3, 0, false, false, false, "", 3},
                                         PollRow{"TheModelsFailureEndsTheWait", 3, 0, false, true, std::nullopt,
                                                 "The model failed.", 1},
                                         PollRow{"AHoldingConditionBeatsTheFailure", 3, 1, false, true, true, "", 1},
                                         PollRow{"AThrowingConditionEndsTheWait", 3, 0, true, false, std::nullopt,
                                                 "The condition broke.", 1}),
                         rowName);

} // namespace
} // namespace quillet::test
