/*
 * Checks that runInWorker runs its callable on another thread and that blockOn brings the result,
 * or the exception thrown there, back to the calling thread.
 */
#include "core/RunInWorker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace quillet {
namespace {

TEST(RunInWorkerTest, RunsOffTheMainThreadAndResumesOnIt)
{
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workedOn;
    // The closure owns its 1000-character string, so the text is right only if the closure lives
    // until the worker has run it.
    const std::string text = blockOn(runInWorker([&workedOn, piece = std::string(1000, 'x')] {
        workedOn = std::this_thread::get_id();
        return piece + "!";
    }));
    EXPECT_EQ(text, std::string(1000, 'x') + "!");
    EXPECT_NE(workedOn, mainThread);
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
}

TEST(RunInWorkerTest, AnExceptionReachesTheAwaiter)
{
    try {
        blockOn(runInWorker([]() -> int { throw DecodingError("bad bytes"); }));
        FAIL() << "no exception";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), "bad bytes");
    }
}

} // namespace
} // namespace quillet
