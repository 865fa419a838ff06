#pragma once

// Awaiting a task without letting its failure escape.
//
// A model coroutine drops its lock on the model before awaiting, and must
// re-lock it before it may report anything, failure included. Settling the
// awaited task turns its exception into a value, so that the code after the
// await re-locks first and then decides on success or failure in one place:
//
//     auto outcome = co_await settle(request("list_threads", params));
//     self = weak.lock();
//     if (!self) co_return;
//     if (outcome.failure) { self->m_error = describeError(outcome.failure); co_return; }
//     self->apply(std::move(*outcome.value));
//
// Every exception is settled, `CancellationError` too: a caller that drops
// cancellations silently checks for it itself.

#include "core/Task.h"

#include <exception>
#include <optional>
#include <utility>

namespace quillet {

// The end of a task: exactly one of `value` and `failure` is set.
template <class T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;

    bool succeeded() const noexcept { return !failure; }
};

template <class T>
Task<Settled<T>> settle(Task<T> task)
{
    Settled<T> outcome;
    try {
        T value = co_await std::move(task);
        outcome.value.emplace(std::move(value));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// The void form: the exception the task ended with, or null.
inline Task<std::exception_ptr> settle(Task<void> task)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}

} // namespace quillet
