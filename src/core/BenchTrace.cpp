#include "core/BenchTrace.h"
#include "core/ResidentMemory.h"

#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace quillet::BenchTrace {

namespace {

// How often the watch expects the main loop to come round when idle.
constexpr guint kWatchIntervalMs = 2;
// A gap at least this long is written as a "stall" line of its own, so that
// a profile of the same run can be cut to the turns that stalled.
constexpr gint64 kStallLineMicros = 50 * 1000;

struct Trace {
    std::FILE* file = nullptr;
    gint64 lastTurn = 0; // when the watch last ran, monotonic microseconds
    gint64 longest = 0;  // the longest gap seen since the last request

    Trace()
    {
        const char* path = g_getenv("QUILLET_BENCH_TRACE");
        if (path == nullptr || *path == '\0') {
            return;
        }
        file = std::fopen(path, "a");
        if (file == nullptr) {
            return;
        }
        lastTurn = g_get_monotonic_time();
        // Ahead of redraws and input, so a gap is the loop's own stall and
        // not the watch waiting behind other sources.
        g_timeout_add_full(G_PRIORITY_HIGH, kWatchIntervalMs, &Trace::turned, this, nullptr);
    }

    static gboolean turned(gpointer data)
    {
        auto* self = static_cast<Trace*>(data);
        const gint64 now = g_get_monotonic_time();
        const gint64 gap = now - self->lastTurn - gint64(kWatchIntervalMs) * 1000;
        self->longest = std::max(self->longest, gap);
        if (gap >= kStallLineMicros) {
            // Stamped with its start, the last turn before it.
            std::fprintf(self->file, "%" G_GINT64_FORMAT " stall %.1f until %" G_GINT64_FORMAT "\n", self->lastTurn,
                         double(gap) / 1000.0, now);
            std::fflush(self->file);
        }
        self->lastTurn = now;
        return G_SOURCE_CONTINUE;
    }
};

Trace& trace()
{
    static Trace instance;
    return instance;
}

} // namespace

bool enabled()
{
    return trace().file != nullptr;
}

void mark(std::string_view milestone, std::string_view detail)
{
    markAt(g_get_monotonic_time(), milestone, detail);
}

void markAt(std::int64_t monotonicMicros, std::string_view milestone, std::string_view detail)
{
    Trace& t = trace();
    if (t.file == nullptr) {
        return;
    }
    // The stall still running up to now counts too.
    const gint64 now = g_get_monotonic_time();
    const gint64 longest = std::max(t.longest, now - t.lastTurn - gint64(kWatchIntervalMs) * 1000);
    std::fprintf(t.file, "%" G_GINT64_FORMAT " %.*s %.1f %.*s\n", monotonicMicros, int(milestone.size()),
                 milestone.data(), double(std::max<gint64>(longest, 0)) / 1000.0, int(detail.size()), detail.data());
    std::fflush(t.file);
}

void request(std::string_view detail)
{
    Trace& t = trace();
    if (t.file == nullptr) {
        return;
    }
    t.longest = 0;
    t.lastTurn = g_get_monotonic_time();
    mark("request", detail);
}

void memory(std::string_view step)
{
    Trace& t = trace();
    if (t.file == nullptr) {
        return;
    }
    const auto [rss, peak] = residentMemory();
    // The allocator's view: blocks in use (live data) and free blocks it
    // still holds (slack), summed over every arena.
    const struct mallinfo2 heap = mallinfo2();
    const double inUse = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    const double slack = double(heap.fordblks) / (1024.0 * 1024.0);
    // Written whole in one call, so lines from several threads never mix.
    std::fprintf(t.file, "%" G_GINT64_FORMAT " memory 0.0 %.*s rss %.1f MB, peak %.1f MB, heap %.1f MB, free %.1f MB\n",
                 g_get_monotonic_time(), int(step.size()), step.data(), rss, peak, inUse, slack);
    std::fflush(t.file);
}

} // namespace quillet::BenchTrace
