#include "core/MainLoop.h"

#include <map>

namespace quillet {

namespace detail {

namespace {

// The sleeps waiting on this thread, in the order they are to end. A loop
// that wakes late finds several timers due at once and dispatches them in
// the order they were attached, not by deadline; so a timer that fires ends
// every sleep due no later than its own first, and the timers of those find
// nothing left to do.
std::map<SleepKey, std::shared_ptr<ResumeSlot>>& sleepQueue()
{
    thread_local std::map<SleepKey, std::shared_ptr<ResumeSlot>> queue;
    return queue;
}

guint64 nextSleepSequence()
{
    thread_local guint64 sequence = 0;
    return ++sequence;
}

} // namespace

SleepAwaiter::~SleepAwaiter()
{
    if (m_key) {
        sleepQueue().erase(*m_key);
    }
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
    GMainContext* context = g_main_context_ref_thread_default();
    m_key = SleepKey{context, g_get_monotonic_time() + ms * 1000, nextSleepSequence()};
    sleepQueue().emplace(*m_key, m_slot);
    m_timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(m_timer, &SleepAwaiter::fired, new SleepKey(*m_key),
                          [](gpointer data) { delete static_cast<SleepKey*>(data); });
    g_source_attach(m_timer, context);
    g_main_context_unref(context);
    m_registration = m_token.onCancel([this] {
        m_cancelled = true;
        if (m_key) {
            sleepQueue().erase(*m_key);
            m_key.reset();
        }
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
    const SleepKey due = *static_cast<SleepKey*>(data);
    auto& queue = sleepQueue();
    const SleepKey contextStart{due.context, G_MININT64, 0};
    // Each sleep resumed may end or begin others, so the queue is looked at
    // afresh after every one.
    for (auto first = queue.lower_bound(contextStart);
         first != queue.end() && first->first.context == due.context && first->first <= due;
         first = queue.lower_bound(contextStart)) {
        std::shared_ptr<ResumeSlot> slot = std::move(first->second);
        queue.erase(first);
        if (slot->handle) {
            std::exchange(slot->handle, {}).resume();
        }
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
