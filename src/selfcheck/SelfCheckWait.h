#pragma once

#include "core/Task.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillet::SelfCheckWait {

// Every wait of a self-check looks again after this long.
inline constexpr std::chrono::milliseconds kInterval{100};

// What makes waiting pointless (the model's error, say), or none.
using Failure = std::function<std::optional<std::string>()>;

// The polling wait: evaluates `condition` up to `attempts` times, sleeping
// kInterval after each miss. Before each sleep a set `failure` is asked and
// its text ends the wait (EngineFailure). Yields whether the condition held;
// the caller turns a false into its own time-out message. A condition that
// throws ends the wait with its error.
Task<bool> poll(int attempts, std::function<Task<bool>()> condition, Failure failure = {});

// The same for a condition read from the models without awaiting.
Task<bool> pollModel(int attempts, std::function<bool()> condition, Failure failure = {});

// The settle loop: `rounds` rounds, each of which sleeps kInterval only
// while `holds` is false. The caller checks the condition afterwards.
Task<void> settle(int rounds, std::function<bool()> holds);

} // namespace quillet::SelfCheckWait
