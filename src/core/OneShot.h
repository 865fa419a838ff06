#pragma once

#include "core/Task.h"

#include <list>
#include <memory>
#include <type_traits>
#include <variant>

namespace quillet {

// A result that is set once and may be awaited by any number of callers,
// before or after it is set. Waiters are resumed from the main context in the
// order they started waiting, never inside `setValue`/`setException`.
// Destroying an unset OneShot that still has waiters ends their waits with a
// `CancellationError`, so nobody waits forever on an abandoned result.
template <class T = void>
class OneShot {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    OneShot() : m_state(std::make_shared<State>()) {}
    OneShot(OneShot&&) noexcept = default;
    OneShot& operator=(OneShot&& other) noexcept
    {
        if (this != &other) {
            abandon();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;
    ~OneShot() { abandon(); }

    // Only the first of setValue/setException counts; later calls return false.
    bool setValue(Stored value) requires(!std::is_void_v<T>)
    {
        if (m_state->set) {
            return false;
        }
        m_state->value.emplace(std::move(value));
        return finish();
    }
    bool setValue() requires std::is_void_v<T>
    {
        if (m_state->set) {
            return false;
        }
        m_state->value.emplace();
        return finish();
    }
    bool setException(std::exception_ptr error)
    {
        if (m_state->set) {
            return false;
        }
        m_state->error = std::move(error);
        return finish();
    }

    bool isSet() const noexcept { return m_state && m_state->set; }

    // Each waiter receives its own copy of the value.
    Task<T> wait() const { return waitOn(m_state, false); }
    // Waits and moves the value out instead of copying it: for a result with
    // exactly one waiter (such as a large engine response).
    Task<T> take() const { return waitOn(m_state, true); }

private:
    struct State {
        bool set = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::list<std::shared_ptr<detail::ResumeSlot>> waiters;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        std::shared_ptr<detail::ResumeSlot> slot;
        typename std::list<std::shared_ptr<detail::ResumeSlot>>::iterator position;

        Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter()
        {
            if (!slot) {
                return;
            }
            if (slot->handle && !state->set) {
                state->waiters.erase(position);
            }
            slot->handle = {};
        }

        bool await_ready() const noexcept { return state->set; }
        void await_suspend(std::coroutine_handle<> h)
        {
            slot = std::make_shared<detail::ResumeSlot>(h);
            position = state->waiters.insert(state->waiters.end(), slot);
        }
        void await_resume() const noexcept {}
    };

    static Task<T> waitOn(std::shared_ptr<State> state, [[maybe_unused]] bool move)
    {
        if (!state) {
            throw CancellationError();
        }
        co_await Awaiter(state);
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            if (move) {
                co_return std::move(*state->value);
            }
            co_return *state->value;
        }
    }

    bool finish()
    {
        m_state->set = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto& slot : waiters) {
            detail::scheduleResume(std::move(slot));
        }
        return true;
    }

    void abandon() noexcept
    {
        if (m_state && !m_state->set && !m_state->waiters.empty()) {
            m_state->error = std::make_exception_ptr(CancellationError());
            finish();
        }
    }

    std::shared_ptr<State> m_state;
};

// Runs `task` to its end and hands its outcome to `result`, so that what it
// fetches can be awaited by several callers, or in another order than tasks
// started side by side end.
template <class T>
Task<void> deliverTo(Task<T> task, std::shared_ptr<OneShot<T>> result) requires(!std::is_void_v<T>)
{
    try {
        result->setValue(co_await std::move(task));
    } catch (...) {
        result->setException(std::current_exception());
    }
}

} // namespace quillet
