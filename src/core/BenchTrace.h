#pragma once

// Milestones of opening a review, for the benchmark of the whole path
// (bench/open_large_pr.cpp). Off unless QUILLET_BENCH_TRACE names a file;
// then each mark appends one line to it:
//
//   <CLOCK_MONOTONIC microseconds> <milestone> <longest main-loop stall, ms> [detail]
//
// The clock is the one every process of the machine shares, so the
// benchmark compares the lines with its own request times. The stall is
// the longest time the main loop went without turning since the last
// "request" mark (or since the process started). Each time the main loop
// goes 50 ms or more without turning, a line of its own tells when:
//
//   <start, microseconds> stall <its length, ms> until <end, microseconds>

#include <cstdint>
#include <string_view>

namespace quillet::BenchTrace {

bool enabled();

// Appends a milestone line; does nothing when tracing is off.
void mark(std::string_view milestone, std::string_view detail = {});

// The same for a milestone reached earlier, at `monotonicMicros` (the clock
// of g_get_monotonic_time), such as one the diff page reports afterwards.
void markAt(std::int64_t monotonicMicros, std::string_view milestone, std::string_view detail = {});

// A new request starts: marks it and forgets the longest stall so far.
void request(std::string_view detail = {});

// Appends a "memory" line after `step`: the process's resident memory now
// and its peak so far (VmRSS and VmHWM of /proc/self/status), and the
// allocator's blocks in use and free blocks it holds, in MB, with no stall
// figure. Safe on any thread; does nothing when tracing is off.
void memory(std::string_view step);

} // namespace quillet::BenchTrace
