#include "rpc/WriteTurns.h"

namespace quillet::host {

WriteTurns::~WriteTurns()
{
    if (m_source != 0)
        g_source_remove(m_source);
    if (m_sliceEnd != 0)
        g_source_remove(m_sliceEnd);
}

bool WriteTurns::sliceLeft()
{
    const gint64 now = g_get_monotonic_time();
    // A slice lasts until the loop turns, however long its writes took:
    // a slow disk makes fewer writes per turn, not a turn that never ends.
    if (m_sliceEnd == 0) {
        m_sliceStart = now;
        m_sliceEnd = g_idle_add_full(G_PRIORITY_HIGH, &WriteTurns::endSlice, this, nullptr);
    }
    return now - m_sliceStart < kSliceMicroseconds;
}

bool WriteTurns::grantNow()
{
    return m_waiting.empty() && m_source == 0 && sliceLeft();
}

void WriteTurns::enqueue(std::coroutine_handle<> waiting)
{
    m_waiting.push_back(waiting);
    if (m_source == 0)
        m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &WriteTurns::drain, this, nullptr);
}

gboolean WriteTurns::drain(gpointer data)
{
    auto* self = static_cast<WriteTurns*>(data);
    while (!self->m_waiting.empty()) {
        if (!self->sliceLeft())
            return G_SOURCE_CONTINUE;
        std::coroutine_handle<> next = self->m_waiting.front();
        self->m_waiting.pop_front();
        // Runs the request up to its answer or its next wait.
        next.resume();
    }
    self->m_source = 0;
    return G_SOURCE_REMOVE;
}

gboolean WriteTurns::endSlice(gpointer data)
{
    static_cast<WriteTurns*>(data)->m_sliceEnd = 0;
    return G_SOURCE_REMOVE;
}

} // namespace quillet::host
