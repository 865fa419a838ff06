/*
 * Checks how settle turns the end of a task into something the caller can inspect instead of an
 * exception. Small coroutines that return, throw or sleep are passed to settle and run with
 * blockOn. A task with a result settles into an outcome holding a value or a failure, while a
 * Task<void> settles straight into an exception_ptr that is null on success. The last test awaits
 * settle inside a coroutine instead.
 */
#include "core/Settle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

Task<std::string> greeting(std::string name)
{
    co_await sleepFor(1ms);
    co_return "hello " + name;
}

Task<std::optional<bool>> noAnswer()
{
    co_return std::nullopt;
}

Task<int> refused(std::string message)
{
    co_await sleepFor(1ms);
    throw EngineFailure(std::move(message), "validation");
    co_return 0;
}

Task<void> touch(bool* touched)
{
    co_await sleepFor(1ms);
    *touched = true;
}

Task<void> failVoid(std::string message)
{
    throw EngineFailure(std::move(message));
    // Without a co_return this would be a plain function that throws at the call, before settle
    // had a task to settle.
    co_return;
}

Task<int> countAfter(CancellationToken token)
{
    // The hour does not pass here: the token is cancelled before the task runs, so the sleep
    // throws and the return is not reached.
    co_await sleepFor(1h, token);
    co_return 1;
}

// A move-only value with no default constructor must pass through unchanged.
struct Ticket {
    explicit Ticket(int n) : number(std::make_unique<int>(n)) {}
    std::unique_ptr<int> number;
};

Task<Ticket> issue(int n)
{
    co_return Ticket(n);
}

// Shaped like the model coroutines: the argument task is a temporary built
// in the await expression, the outcome is bound to a local first.
Task<std::string> settledText(std::string name, bool fail)
{
    if (fail) {
        auto outcome = co_await settle(refused("no " + name));
        co_return outcome.failure ? "failed: " + describeError(outcome.failure) : "value";
    }
    auto outcome = co_await settle(greeting(std::move(name)));
    co_return outcome.failure ? "failed" : *outcome.value;
}

} // namespace

TEST(SettleTest, ValueIsKeptAndNoFailureIsSet)
{
    auto outcome = blockOn(settle(greeting("ada")));
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_FALSE(outcome.failure);
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, "hello ada");
}

TEST(SettleTest, AnEmptyOptionalResultIsStillASuccess)
{
    auto outcome = blockOn(settle(noAnswer()));
    EXPECT_TRUE(outcome.succeeded());
    // Two optionals are nested: the outer one says that a result came, the inner one is that
    // result and is empty. Success must follow the outer one.
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.value->has_value());
}

TEST(SettleTest, MoveOnlyValuesWithoutDefaultConstructorPassThrough)
{
    auto outcome = blockOn(settle(issue(7)));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value->number, 7);
}

TEST(SettleTest, ExceptionBecomesFailureWithItsOriginalType)
{
    auto outcome = blockOn(settle(refused("nope")));
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_FALSE(outcome.value);
    ASSERT_TRUE(outcome.failure);
    try {
        // Rethrowing the stored pointer gives access to the exception's real type, and with it to
        // the validation flag that a plain message would lose.
        std::rethrow_exception(outcome.failure);
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure.message(), "nope");
        EXPECT_TRUE(failure.isValidation());
    } catch (...) {
        ADD_FAILURE() << "the failure lost its type";
    }
}

TEST(SettleTest, VoidTaskYieldsNullOnSuccessAndTheExceptionOnFailure)
{
    bool touched = false;
    EXPECT_FALSE(blockOn(settle(touch(&touched))));
    EXPECT_TRUE(touched);

    std::exception_ptr failure = blockOn(settle(failVoid("broken")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(describeError(failure), "broken");
}

TEST(SettleTest, CancellationIsSettledAsAFailureNotThrown)
{
    CancellationToken token;
    token.cancel();
    std::exception_ptr failure = blockOn(settle(sleepFor(1h, token)));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);

    auto outcome = blockOn(settle(countAfter(token)));
    EXPECT_FALSE(outcome.value);
    ASSERT_TRUE(outcome.failure);
    EXPECT_THROW(std::rethrow_exception(outcome.failure), CancellationError);
}

TEST(SettleTest, TemporaryTasksInsideACoroutineSettleBothWays)
{
    EXPECT_EQ(blockOn(settledText("bob", false)), "hello bob");
    EXPECT_EQ(blockOn(settledText("bob", true)), "failed: no bob");
}
