#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillet::NativeRun {

// The process's argument list, program path first, as the process was
// started (read afresh on every call; never cached).
std::vector<std::string> arguments();

// The argument list the process was started with, never stood in for: what
// may end the process (the self-check modes) is decided from this one.
std::vector<std::string> launchArguments();

// A verification run (self-checks, screenshots, test runners) keeps the
// user's stored state untouched: true when any argument is one of the check
// flags ("--smoke-test", "--live-smoke-test", "--agent-smoke-test",
// "--windows-smoke-test") or "--screenshot", matched whole and exactly.
bool isVerification();
bool isVerification(const std::vector<std::string>& arguments);

// A check run reports its own result: a verification run, or the package
// verification ("--verify-package"). It never hands its arguments to an
// instance already running, which would answer for it without checking.
bool isCheck(const std::vector<std::string>& arguments);

// Flags are whole elements, matched exactly.
bool hasFlag(const std::vector<std::string>& arguments, const std::string& flag);
// The element right after the first element equal to `flag`; absent when
// the flag is missing or last.
std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, const std::string& flag);

// Tests stand in an argument list for the process's own; std::nullopt
// restores the real one.
void overrideArgumentsForTesting(std::optional<std::vector<std::string>> arguments);

} // namespace quillet::NativeRun
