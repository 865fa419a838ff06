// Results shared between callers asking for the same key at the same time
// or shortly after one another.

#include "git/SharedResults.h"

#include "core/MainLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Work whose end the test decides, counting how often it was started.
struct Gate {
    int started = 0;
    // The result is held through a shared pointer so that a running task can keep it alive on its
    // own, whatever happens to the Gate.
    std::shared_ptr<OneShot<std::string>> result = std::make_shared<OneShot<std::string>>();

    // The pointer is taken by value because a coroutine copies its parameters into its frame, so
    // the wait holds its own reference.
    static Task<std::string> await(std::shared_ptr<OneShot<std::string>> result)
    {
        std::string value = co_await result->wait();
        co_return value;
    }

    // The returned callable captures this, so the Gate has to outlive every start of the work. The
    // count goes up when the callable is invoked, before anything waits.
    std::function<Task<std::string>()> work()
    {
        return [this] {
            ++started;
            return await(result);
        };
    }
};

TEST(SharedResultsTest, CallersOfOneKeyWaitForOneRun)
{
    SharedResults<std::string> shared(2);
    Gate gate;
    std::vector<Task<std::string>> callers;
    // All three calls are made before the gate gets its value, so the later two find the first run
    // still unfinished.
    for (int i = 0; i < 3; ++i)
        callers.push_back(shared.get("a", gate.work()));
    gate.result->setValue("listed");
    EXPECT_EQ(blockOn(whenAll(std::move(callers))), (std::vector<std::string>(3, "listed")));
    EXPECT_EQ(gate.started, 1);
}

TEST(SharedResultsTest, KeepsTheMostRecentlyUsedResults)
{
    SharedResults<std::string> shared(2);
    int runs = 0;
    auto work = [&runs](std::string key) {
        return [&runs, key] {
            ++runs;
            // The key is passed as a parameter rather than captured: the inner lambda is a
            // temporary, and a coroutine does not copy its lambda's captures into its frame.
            return [](std::string value) -> Task<std::string> {
                co_return value;
            }(key);
        };
    };
    // With room for two results, "a" and "b" run, "a" is a hit that makes "b" the oldest, "c" runs
    // and pushes "b" out, and the last "a" is a hit again: three runs.
    for (const char* key : {"a", "b", "a", "c", "a"})
        EXPECT_EQ(blockOn(shared.get(key, work(key))), key);
    // "b" was the least recently used when "c" came.
    EXPECT_EQ(runs, 3);
    // A fourth run shows that "b" was really dropped.
    EXPECT_EQ(blockOn(shared.get("b", work("b"))), "b");
    EXPECT_EQ(runs, 4);
}

TEST(SharedResultsTest, AFailureReachesItsWaitersAndIsNotKept)
{
    SharedResults<std::string> shared(2);
    Gate failing;
    Task<std::string> first = shared.get("a", failing.work());
    Task<std::string> second = shared.get("a", failing.work());
    failing.result->setException(std::make_exception_ptr(std::runtime_error("git failed")));
    EXPECT_THROW(blockOn(std::move(first)), std::runtime_error);
    EXPECT_THROW(blockOn(std::move(second)), std::runtime_error);
    EXPECT_EQ(failing.started, 1);

    // This gate has its value before the call, so the retry ends at once. Its count of one shows
    // the work ran again instead of the earlier failure being replayed.
    Gate retried;
    retried.result->setValue("listed");
    EXPECT_EQ(blockOn(shared.get("a", retried.work())), "listed");
    EXPECT_EQ(retried.started, 1);
}

} // namespace
} // namespace quillet::test
