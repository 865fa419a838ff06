#pragma once

// Coroutines on the GLib main context.
//
// `Task<T>` is a lazily started coroutine: nothing runs until it is awaited
// (or handed to `spawn`). Awaiting it starts it and resumes the awaiter when it
// finishes; an exception thrown inside reaches the awaiter. A task is
// move-only, and destroying it (started or not) destroys the coroutine frame
// together with everything it is awaiting.
//
// Coroutines suspended on asynchronous events (timers, GIO callbacks, one-shot
// results) are resumed from a main-context dispatch, never from another thread
// and never from inside the call that produced the event: `OneShot::setValue`
// and `CancellationToken::cancel` only queue the resumption.
//
// This header is the whole library: it also brings in `CancellationToken`,
// `OneShot`, `whenAll`, `gioAsync`, `sleepFor` and `blockOn`.
//
// Detached work and lifetimes. A model starts fire-and-forget work with
// `spawn`, passing a static coroutine a `std::weak_ptr` to itself; the
// coroutine never keeps the model alive across a suspension and checks it is
// still there and still current after every `co_await` (`awaitFor` in
// core/ModelAwait.h does both):
//
//     spawn(Loading::reload(weak_from_this()));
//
// Lambdas that are coroutines must not use their captures after the first
// suspension (GCC 12); use functions with parameters as above.

#include "core/Errors.h"

#include <glib.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillet {

template <class T = void>
class Task;

namespace detail {

// A suspended coroutine waiting to be woken by someone who may outlive it.
// The awaiter clears `handle` when it is destroyed, so a late wake-up finds
// nothing to resume.
struct ResumeSlot {
    explicit ResumeSlot(std::coroutine_handle<> h) : handle(h) {}
    std::coroutine_handle<> handle;
};

// Queues `slot` to be resumed from the thread-default main context, in the
// order of the calls, on a later dispatch.
void scheduleResume(std::shared_ptr<ResumeSlot> slot);

// Reports an exception that reached the top of a detached task.
void reportDetachedException(std::exception_ptr error) noexcept;

class PromiseBase {
public:
    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept
        {
            return h.promise().m_continuation;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { m_error = std::current_exception(); }
    void setContinuation(std::coroutine_handle<> c) noexcept { m_continuation = c; }

protected:
    std::coroutine_handle<> m_continuation = std::noop_coroutine();
    std::exception_ptr m_error;
};

template <class T>
class Promise : public PromiseBase {
public:
    Task<T> get_return_object() noexcept;

    template <class U = T>
        requires std::is_convertible_v<U&&, T>
    void return_value(U&& value) noexcept(std::is_nothrow_constructible_v<T, U&&>)
    {
        m_value.emplace(std::forward<U>(value));
    }

    T takeResult()
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        return std::move(*m_value);
    }

private:
    std::optional<T> m_value;
};

template <>
class Promise<void> : public PromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void takeResult()
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
    }
};

struct TaskAccess;

} // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using value_type = T;

    Task() noexcept = default;
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    // False for a default-constructed or moved-from task.
    bool valid() const noexcept { return static_cast<bool>(m_handle); }
    // True once the coroutine has run to its end.
    bool done() const noexcept { return m_handle && m_handle.done(); }

    struct Awaiter {
        std::coroutine_handle<promise_type> handle;
        bool await_ready() const noexcept { return !handle || handle.done(); }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
        {
            handle.promise().setContinuation(awaiting);
            return handle;
        }
        T await_resume()
        {
            if (!handle) {
                throw Error("An empty task was awaited.");
            }
            return handle.promise().takeResult();
        }
    };

    Awaiter operator co_await() & noexcept { return Awaiter{m_handle}; }
    Awaiter operator co_await() && noexcept { return Awaiter{m_handle}; }

private:
    friend class detail::Promise<T>;
    friend struct detail::TaskAccess;
    explicit Task(std::coroutine_handle<promise_type> h) noexcept : m_handle(h) {}

    void reset() noexcept
    {
        if (m_handle) {
            m_handle.destroy();
            m_handle = {};
        }
    }

    std::coroutine_handle<promise_type> m_handle;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept
{
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

struct TaskAccess {
    // Runs `task` up to its first suspension without an awaiter; the task
    // object keeps owning the frame.
    template <class T>
    static void start(Task<T>& task)
    {
        if (task.m_handle && !task.m_handle.done()) {
            task.m_handle.resume();
        }
    }
};

// A self-destroying coroutine frame for `spawn`.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { reportDetachedException(std::current_exception()); }
    };
};

inline Detached runDetached(Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportDetachedException(std::current_exception());
    }
}

} // namespace detail

// Starts `task` at once and lets it run to its end on the main loop. Every
// exception it throws is caught here: a `CancellationError` silently, any
// other with a warning carrying its message.
inline void spawn(Task<void> task)
{
    detail::runDetached(std::move(task));
}

} // namespace quillet

#include "core/Cancellation.h"
#include "core/GioAsync.h"
#include "core/MainLoop.h"
#include "core/OneShot.h"
#include "core/WhenAll.h"
