#pragma once

// Waiting in tests: the main loop runs until a named condition holds, never
// for a length of time. The deadline only keeps a broken run from hanging
// the suite; when it passes, the failure names what never came. A test that
// checks something does NOT happen waits instead for a later event that
// proves the quiet (a reply to a later request, a turn of the loop, a frame).

#include "core/MainLoop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace quillet::test {

// Far beyond the slowest turn of a loaded machine: a wait that reaches it
// waits for something that will never come.
inline constexpr std::chrono::milliseconds kWaitDeadline = std::chrono::seconds(60);

// Runs the main loop until `condition` holds. Used as
// `ASSERT_TRUE(waitUntil("the window was released", [&] { ... }))`.
[[nodiscard]] inline testing::AssertionResult waitUntil(std::string_view what, const std::function<bool()>& condition,
                                                        std::chrono::milliseconds deadline = kWaitDeadline)
{
    if (runMainLoopUntil(condition, deadline)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "gave up after " << deadline.count() << " ms waiting until " << what;
}

// Runs the main loop until everything already due on it has run: an idle of
// the lowest priority is dispatched only on a turn where nothing else is
// ready. It proves nothing about work that waits on a timer or on another
// process; wait for that work's own answer.
[[nodiscard]] inline testing::AssertionResult waitForLoopTurn(std::chrono::milliseconds deadline = kWaitDeadline)
{
    bool turned = false;
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_LOW);
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &turned, nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(idle, context);
    g_main_context_unref(context);
    const bool done = runMainLoopUntil([&] { return turned; }, deadline);
    // Gone before `turned` is, whether it ran or the wait gave up.
    g_source_destroy(idle);
    g_source_unref(idle);
    if (done) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "gave up after " << deadline.count()
                                       << " ms waiting for a turn of the main loop with nothing else to run";
}

// Runs whatever is ready on the main loop without waiting for more. Bounded,
// so a source that makes itself ready again cannot keep the caller here.
inline void drainMainLoop()
{
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {}
}

} // namespace quillet::test
