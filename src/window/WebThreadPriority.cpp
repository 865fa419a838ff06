/*
 * Walks the process's thread list in /proc and asks the kernel to move each thread found under
 * FIFO or round-robin scheduling to SCHED_OTHER, counting the successes.
 */
#include "window/WebThreadPriority.h"

#include <glib.h>

#include <sched.h>
#include <sys/types.h>

namespace quillet {

int keepThreadsOrdinary()
{
    GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
    if (tasks == nullptr) {
        return 0;
    }
    int changed = 0;
    while (const char* name = g_dir_read_name(tasks)) {
        const auto thread = static_cast<pid_t>(g_ascii_strtoll(name, nullptr, 10));
        const int policy = sched_getscheduler(thread);
        if (thread <= 0 || policy < 0) {
            continue;
        }
        // The kernel can report the reset-on-fork flag inside the policy value, which would then
        // equal neither constant below.
        const int base = policy & ~SCHED_RESET_ON_FORK;
        if (base != SCHED_FIFO && base != SCHED_RR) {
            continue;
        }
        const sched_param ordinary{};
        if (sched_setscheduler(thread, SCHED_OTHER, &ordinary) == 0) {
            ++changed;
        }
    }
    g_dir_close(tasks);
    return changed;
}

} // namespace quillet
