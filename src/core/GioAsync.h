#pragma once

#include "core/Task.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace quillet {

// A strong reference to a finished GIO operation's result, for its `_finish`.
class AsyncResultRef {
public:
    AsyncResultRef() noexcept = default;
    explicit AsyncResultRef(GAsyncResult* result) noexcept : m_result(result) {}
    AsyncResultRef(AsyncResultRef&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    AsyncResultRef& operator=(AsyncResultRef&& other) noexcept
    {
        std::swap(m_result, other.m_result);
        return *this;
    }
    AsyncResultRef(const AsyncResultRef&) = delete;
    AsyncResultRef& operator=(const AsyncResultRef&) = delete;
    ~AsyncResultRef()
    {
        if (m_result != nullptr) {
            g_object_unref(m_result);
        }
    }

    GAsyncResult* get() const noexcept { return m_result; }
    operator GAsyncResult*() const noexcept { return m_result; }

private:
    GAsyncResult* m_result = nullptr;
};

namespace detail {

struct GioSlot {
    explicit GioSlot(std::coroutine_handle<> h) : handle(h) {}
    ~GioSlot()
    {
        if (result != nullptr) {
            g_object_unref(result);
        }
    }
    std::coroutine_handle<> handle; // cleared when the awaiting coroutine is gone
    GAsyncResult* result = nullptr;
    bool finished = false;
};

// Cancels the operation if the awaiting coroutine is destroyed before the
// callback arrives, and makes the late callback a no-op.
template <class Starter>
class GioAwaiter {
public:
    GioAwaiter(Starter starter, GCancellable* cancellable) : m_starter(std::move(starter)), m_cancellable(cancellable)
    {
        if (m_cancellable != nullptr) {
            g_object_ref(m_cancellable);
        }
    }
    GioAwaiter(const GioAwaiter&) = delete;
    GioAwaiter& operator=(const GioAwaiter&) = delete;
    ~GioAwaiter()
    {
        if (m_slot) {
            if (!m_slot->finished && m_cancellable != nullptr) {
                g_cancellable_cancel(m_cancellable);
            }
            m_slot->handle = {};
        }
        if (m_cancellable != nullptr) {
            g_object_unref(m_cancellable);
        }
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> h)
    {
        m_slot = std::make_shared<GioSlot>(h);
        m_starter(&GioAwaiter::ready, new std::shared_ptr<GioSlot>(m_slot));
    }

    AsyncResultRef await_resume() { return AsyncResultRef(std::exchange(m_slot->result, nullptr)); }

private:
    static void ready(GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<std::shared_ptr<GioSlot>> holder(static_cast<std::shared_ptr<GioSlot>*>(data));
        std::shared_ptr<GioSlot> slot = *holder;
        slot->result = G_ASYNC_RESULT(g_object_ref(result));
        slot->finished = true;
        if (slot->handle) {
            std::exchange(slot->handle, {}).resume();
        }
    }

    Starter m_starter;
    GCancellable* m_cancellable;
    std::shared_ptr<GioSlot> m_slot;
};

} // namespace detail

// Awaits a C GIO operation: `starter(callback, data)` must start it with that
// callback and user data. Yields the `GAsyncResult` for the caller's `_finish`.
// GIO calls back from the main context the operation was started on. When the
// awaiting coroutine is destroyed first, `cancellable` (if given) is
// cancelled and the late callback only drops its result.
//
//     AsyncResultRef r = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
//         g_subprocess_wait_async(process, cancellable, cb, data);
//     }, cancellable);
//     g_subprocess_wait_finish(process, r, &error);
template <class Starter>
detail::GioAwaiter<Starter> gioAsync(Starter starter, GCancellable* cancellable = nullptr)
{
    return detail::GioAwaiter<Starter>(std::move(starter), cancellable);
}

} // namespace quillet
