#pragma once

#include "EngineContext.h"
#include "core/Task.h"

#include <glib.h>

#include <coroutine>
#include <deque>

namespace quillet::host {

// Requests that write the store take turns, a few milliseconds' worth per
// turn of the main loop: each write commits to disk before it is answered,
// so a burst of hundreds in one read would otherwise hold the loop for
// most of a second, and every other request, the reading of later lines and
// the writing of answers with it. Writes start in the order they came, so
// a later change to a draft never overtakes an earlier one; requests that
// write nothing go on beside them.
class WriteTurns {
public:
    static constexpr gint64 kSliceMicroseconds = 3000;

    WriteTurns() = default;
    ~WriteTurns();
    WriteTurns(const WriteTurns&) = delete;
    WriteTurns& operator=(const WriteTurns&) = delete;

    struct Turn {
        WriteTurns& turns;
        bool await_ready() { return turns.grantNow(); }
        void await_suspend(std::coroutine_handle<> waiting) { turns.enqueue(waiting); }
        void await_resume() const noexcept {}
    };
    // Awaited before a write request's own work; resumes on the loop.
    Turn turn() { return Turn{*this}; }

private:
    // Whether this turn of the loop has time left for a write; the first
    // call of a turn starts its slice.
    bool sliceLeft();
    bool grantNow();
    void enqueue(std::coroutine_handle<> waiting);
    static gboolean drain(gpointer self);
    static gboolean endSlice(gpointer self);

    std::deque<std::coroutine_handle<>> m_waiting;
    guint m_source = 0;   // drains m_waiting
    guint m_sliceEnd = 0; // ends the slice on the loop's next turn
    gint64 m_sliceStart = 0;
};

// Waits for the store write's turn, right before the write.
inline Task<void> takeWriteTurn(EngineContext& context)
{
    if (context.writeTurns != nullptr) {
        WriteTurns::Turn turn = context.writeTurns->turn();
        co_await turn;
    }
}

} // namespace quillet::host
