#include "core/MainLoop.h"

namespace quillet {

namespace detail {

SleepAwaiter::~SleepAwaiter()
{
    removeTimer();
    if (m_slot) {
        m_slot->handle = {};
    }
}

bool SleepAwaiter::await_ready() const
{
    m_token.throwIfCancelled();
    return false;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h)
{
    m_slot = std::make_shared<ResumeSlot>(h);
    const auto ms = m_delay.count() < 0 ? 0 : m_delay.count();
    m_timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(m_timer, &SleepAwaiter::fired, new std::shared_ptr<ResumeSlot>(m_slot),
                          [](gpointer data) { delete static_cast<std::shared_ptr<ResumeSlot>*>(data); });
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(m_timer, context);
    g_main_context_unref(context);
    m_registration = m_token.onCancel([this] {
        m_cancelled = true;
        removeTimer();
        scheduleResume(m_slot);
    });
}

void SleepAwaiter::await_resume() const
{
    if (m_cancelled) {
        throw CancellationError();
    }
}

gboolean SleepAwaiter::fired(gpointer data)
{
    std::shared_ptr<ResumeSlot> slot = *static_cast<std::shared_ptr<ResumeSlot>*>(data);
    if (slot->handle) {
        std::exchange(slot->handle, {}).resume();
    }
    return G_SOURCE_REMOVE;
}

void SleepAwaiter::removeTimer() noexcept
{
    if (m_timer != nullptr) {
        g_source_destroy(m_timer);
        g_source_unref(m_timer);
        m_timer = nullptr;
    }
}

} // namespace detail

Task<void> sleepFor(std::chrono::milliseconds delay, CancellationToken token)
{
    co_await detail::SleepAwaiter(delay, std::move(token));
}

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    GMainContext* context = g_main_context_ref_thread_default();
    bool timedOut = false;
    GSource* guard = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        guard,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(guard, context);
    // Wakes the loop now and then, so conditions on state outside the loop
    // (a file another process writes) are looked at again.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    while (!done() && !timedOut) {
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    g_source_destroy(guard);
    g_source_unref(guard);
    g_main_context_unref(context);
    return done();
}

} // namespace quillet
