#pragma once

#include <string>

namespace quillet::ProcessExit {

// Names the process id of a test program (its test runner sets it). That
// process is never ended through here: a self-check or watchdog started by
// a test would end it with a status the test runner takes for the test's
// own verdict. It ends instead with kEndedTestStatus and says why.
inline constexpr const char* kTestProcessVariable = "QUILLET_TEST_PROCESS";
inline constexpr int kEndedTestStatus = 70;

// Ends the process with `status` after flushing standard output and standard
// error. Every path that must end the process (package verification, the
// watchdog, self-check verdicts) goes through here, so no buffered PASS or
// FAIL line is ever lost. No destructors or exit handlers run: the process
// may be deep inside the main loop when it decides to end.
[[noreturn]] void exit(int status);

// Writes `line` and a newline to standard error and ends with status 1.
[[noreturn]] void fail(const std::string& line);

// Every write to standard output reaches the reader at once (a supervising
// script follows the windows self-check line by line).
void makeStandardOutputUnbuffered();

} // namespace quillet::ProcessExit
