#include "support/SuiteShared.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quillet::test {

namespace {

// The drops not run yet, oldest first. Tests run on the main thread only.
std::vector<std::function<void()>>& pendingDrops()
{
    static std::vector<std::function<void()>> drops;
    return drops;
}

class SuiteSharedDrops : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (info.result() != nullptr && info.result()->Failed()) {
            dropSuiteShared();
        }
    }

    void OnTestSuiteEnd(const testing::TestSuite&) override { dropSuiteShared(); }
};

} // namespace

void dropAfterSuiteOrFailure(std::function<void()> drop)
{
    pendingDrops().push_back(std::move(drop));
}

void dropSuiteShared()
{
    // Taken out before they run: a drop that runs the main loop may reach
    // code that registers another.
    while (!pendingDrops().empty()) {
        std::vector<std::function<void()>> drops;
        drops.swap(pendingDrops());
        for (auto& drop : drops) {
            drop();
        }
    }
}

void installSuiteSharedDrops()
{
    testing::UnitTest::GetInstance()->listeners().Append(new SuiteSharedDrops);
}

} // namespace quillet::test
