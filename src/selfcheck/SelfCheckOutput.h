#pragma once

#include <string>

namespace quillet::SelfCheckOutput {

// The lines of a self-check run. PASS and CHECK lines go to standard output
// and are flushed at once, so a supervising script sees each step as it
// passes; the one FAIL line goes to standard error and ends the process.

// "PASS: " + text.
void pass(const std::string& text);
// "CHECK: " + text; a progress note that judges nothing.
void check(const std::string& text);
// `text` as it is: an announcement of what the run is, before its checks.
void announce(const std::string& text);

// Ends a passed run with status 0.
[[noreturn]] void finish();
// Writes `prefix` + `message` as the run's one FAIL line and ends it with
// status 1; nothing is written after it.
[[noreturn]] void fail(const std::string& prefix, const std::string& message);

} // namespace quillet::SelfCheckOutput
