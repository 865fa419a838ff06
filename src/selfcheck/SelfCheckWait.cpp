/*
 * Builds the waits of the self-checks from one loop shape: test, then sleep, so a condition that
 * already holds costs no pause. With zero or fewer attempts the condition is not evaluated and
 * poll yields false.
 */
#include "selfcheck/SelfCheckWait.h"

#include "core/Errors.h"

namespace quillet::SelfCheckWait {

Task<bool> poll(int attempts, std::function<Task<bool>()> condition, Failure failure)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Task<bool> evaluation = condition();
        if (co_await std::move(evaluation)) {
            co_return true;
        }
        // The failure is asked only after a miss, so a condition that holds wins over an error
        // present in the same round.
        if (failure) {
            if (auto text = failure()) {
                throw EngineFailure(std::move(*text));
            }
        }
        co_await sleepFor(kInterval);
    }
    co_return false;
}

Task<bool> pollModel(int attempts, std::function<bool()> condition, Failure failure)
{
    // The wrapper lives in poll's frame for the whole wait, so each
    // evaluation may refer to its capture.
    return poll(
        attempts, [condition = std::move(condition)]() -> Task<bool> { co_return condition(); }, std::move(failure));
}

Task<void> settle(int rounds, std::function<bool()> holds)
{
    for (int round = 0; round < rounds; ++round) {
        if (holds()) {
            co_return;
        }
        co_await sleepFor(kInterval);
    }
}

} // namespace quillet::SelfCheckWait
