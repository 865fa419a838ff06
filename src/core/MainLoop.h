#pragma once

#include "core/Cancellation.h"
#include "core/Task.h"

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillet {

namespace detail {

// Where a sleep stands among the sleeps of its context: ordered by deadline
// (monotonic microseconds), then by the order the sleeps began.
struct SleepKey {
    GMainContext* context;
    gint64 deadline;
    guint64 sequence;
    auto operator<=>(const SleepKey&) const = default;
};

class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds delay, CancellationToken token) : m_delay(delay), m_token(std::move(token))
    {
    }
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;
    ~SleepAwaiter();

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const;

private:
    static gboolean fired(gpointer data);
    void removeTimer() noexcept;

    std::chrono::milliseconds m_delay;
    CancellationToken m_token;
    std::shared_ptr<ResumeSlot> m_slot;
    // Set while the sleep waits in its context's queue.
    std::optional<SleepKey> m_key;
    GSource* m_timer = nullptr;
    CancellationRegistration m_registration;
    bool m_cancelled = false;
};

} // namespace detail

// Resumes after `delay` on the main context. Sleeps of one context end in the
// order of their deadlines (those with equal deadlines in the order they
// began), however late the loop wakes. Cancelling `token` ends the wait early
// with a `CancellationError`.
Task<void> sleepFor(std::chrono::milliseconds delay, CancellationToken token = {});

// Iterates the thread-default main context until `done()` is true, looking
// at it at least every 10 ms. Returns false if `limit` passes first (a guard
// for tests, not a timing tool).
bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(5));

namespace detail {

template <class T>
Task<void> blockOnRunner(Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>& result,
                         std::exception_ptr& error, bool& finished)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.emplace(true);
        } else {
            result.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    finished = true;
}

} // namespace detail

// Runs the thread-default main context until `task` completes and returns its
// result (or rethrows its exception). For tests and small programs only: the
// application never blocks on a task.
template <class T>
T blockOn(Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool finished = false;
    Task<void> runner = detail::blockOnRunner(std::move(task), result, error, finished);
    detail::TaskAccess::start(runner);
    GMainContext* context = g_main_context_ref_thread_default();
    while (!finished) {
        g_main_context_iteration(context, TRUE);
    }
    g_main_context_unref(context);
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace quillet
