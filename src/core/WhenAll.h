/*
 * Runs several tasks at once on the calling thread. Each task is wrapped in a runner coroutine
 * that stores its result in a slot and counts down a shared counter; the awaiter starts the
 * runners in order, and the last one to finish wakes the parent, which rethrows the first error or
 * collects the slots. State and slots live in the parent's frame, so the runners can hold plain
 * pointers to them.
 */
#pragma once

#include "core/Task.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillet {

namespace detail {

template <class T>
using WhenAllValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared by the runners of one whenAll and the coroutine awaiting them. It is
// owned by the awaiting coroutine's frame; destroying that frame destroys the
// runners with it.
struct WhenAllState {
    std::size_t remaining = 0;
    std::exception_ptr firstError;
    // Null while the runners are being started, so one that finishes during that time only counts
    // down.
    std::shared_ptr<ResumeSlot> parent;
    std::vector<Task<void>> runners;

    ~WhenAllState()
    {
        // A queued wake-up shares this slot and may outlive the frame; clearing the handle leaves
        // it nothing to resume.
        if (parent) {
            parent->handle = {};
        }
    }

    void runnerFinished()
    {
        if (--remaining == 0 && parent) {
            scheduleResume(parent);
        }
    }
};

template <class T>
Task<void> whenAllRunner(WhenAllState* state, Task<T> task, std::optional<WhenAllValue<T>>* out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            // Filled for a void task too, as the tuple form dereferences every slot.
            out->emplace();
        } else {
            out->emplace(co_await std::move(task));
        }
    } catch (...) {
        if (!state->firstError) {
            state->firstError = std::current_exception();
        }
    }
    // Reached after a failure as well, or the count would never get to zero and the parent would
    // stay suspended.
    state->runnerFinished();
}

struct WhenAllAwaiter {
    WhenAllState* state;
    bool await_ready() const noexcept { return state->runners.empty(); }
    bool await_suspend(std::coroutine_handle<> h)
    {
        // The full count is set before any start: three tasks that finish at once go 3, 2, 1, 0,
        // not to zero after the first.
        state->remaining = state->runners.size();
        for (auto& runner : state->runners) {
            TaskAccess::start(runner);
        }
        // Everything finished during the loop, so the parent goes on at once without a main-loop
        // dispatch.
        if (state->remaining == 0) {
            return false;
        }
        state->parent = std::make_shared<ResumeSlot>(h);
        return true;
    }
    void await_resume() const
    {
        if (state->firstError) {
            std::rethrow_exception(state->firstError);
        }
    }
};

template <class Tuple, class... Ts, std::size_t... I>
void addWhenAllRunners(WhenAllState& state, Tuple& slots, std::index_sequence<I...>, Task<Ts>&... tasks)
{
    (state.runners.push_back(whenAllRunner<Ts>(&state, std::move(tasks), &std::get<I>(slots))), ...);
}

} // namespace detail

// Runs every task concurrently and resumes when all have finished. If any
// failed, rethrows the failure that happened first (the others still ran to
// their end). Void tasks yield `std::monostate`.
template <class... Ts>
Task<std::tuple<detail::WhenAllValue<Ts>...>> whenAll(Task<Ts>... tasks)
{
    detail::WhenAllState state;
    std::tuple<std::optional<detail::WhenAllValue<Ts>>...> slots;
    detail::addWhenAllRunners<decltype(slots), Ts...>(state, slots, std::index_sequence_for<Ts...>{}, tasks...);
    detail::WhenAllAwaiter finished{&state};
    co_await finished;
    co_return std::apply([](auto&... slot) { return std::tuple<detail::WhenAllValue<Ts>...>(std::move(*slot)...); },
                         slots);
}

template <class T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks)
{
    detail::WhenAllState state;
    // Sized once and never grown, since the runners point into it; results keep the order of the
    // tasks, not of finishing.
    std::vector<std::optional<T>> slots(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        state.runners.push_back(detail::whenAllRunner<T>(&state, std::move(tasks[i]), &slots[i]));
    }
    detail::WhenAllAwaiter finished{&state};
    co_await finished;
    std::vector<T> results;
    results.reserve(slots.size());
    for (auto& slot : slots) {
        results.push_back(std::move(*slot));
    }
    co_return results;
}

inline Task<void> whenAll(std::vector<Task<void>> tasks)
{
    detail::WhenAllState state;
    std::vector<std::optional<std::monostate>> slots(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        state.runners.push_back(detail::whenAllRunner<void>(&state, std::move(tasks[i]), &slots[i]));
    }
    detail::WhenAllAwaiter finished{&state};
    co_await finished;
}

} // namespace quillet
