#include "core/Task.h"

#include <deque>
#include <typeinfo>

namespace quillet::detail {

namespace {

// One FIFO of pending resumptions per thread, drained by a single idle source
// on that thread's default main context. A single queue (rather than one
// source per wake-up) keeps the order of wake-ups exact and costs one
// allocation-free push per resumption.
struct ResumeQueue {
    std::deque<std::shared_ptr<ResumeSlot>> slots;
    GSource* source = nullptr;

    ~ResumeQueue()
    {
        if (source != nullptr) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
};

ResumeQueue& resumeQueue()
{
    thread_local ResumeQueue queue;
    return queue;
}

gboolean drainResumeQueue(gpointer)
{
    ResumeQueue& queue = resumeQueue();
    // Only the slots queued before this dispatch: a coroutine that keeps
    // re-queueing itself must not starve the sources behind it.
    std::size_t count = queue.slots.size();
    while (count-- > 0 && !queue.slots.empty()) {
        std::shared_ptr<ResumeSlot> slot = std::move(queue.slots.front());
        queue.slots.pop_front();
        if (slot->handle) {
            std::coroutine_handle<> handle = std::exchange(slot->handle, {});
            handle.resume();
        }
    }
    if (queue.slots.empty()) {
        g_source_unref(queue.source);
        queue.source = nullptr;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void scheduleResume(std::shared_ptr<ResumeSlot> slot)
{
    ResumeQueue& queue = resumeQueue();
    queue.slots.push_back(std::move(slot));
    if (queue.source == nullptr) {
        queue.source = g_idle_source_new();
        g_source_set_priority(queue.source, G_PRIORITY_DEFAULT);
        g_source_set_callback(queue.source, drainResumeQueue, nullptr, nullptr);
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(queue.source, context);
        g_main_context_unref(context);
    }
}

void reportDetachedException(std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // Cancelled work ends quietly.
    } catch (const std::exception& e) {
        g_warning("A detached task failed: %s", e.what());
    } catch (...) {
        g_warning("A detached task failed with an unknown exception.");
    }
}

} // namespace quillet::detail
