#pragma once

#include "core/Task.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillet {
class ProcessRunner;
}

namespace quillet::host {

struct AgentEntry;

// The Node.js range the adapter the engine installs for `agentId` declares
// (its package's `engines.node` in the lockfile the engine carries), none
// when it declares none.
std::optional<std::string> declaredNodeRange(std::string_view agentId);

// The sentence refusing an adapter whose declared range leaves out the
// Node.js this machine has, none when it fits or the range is unreadable.
std::optional<std::string> nodeMismatch(const std::string& agentName, const std::string& range,
                                        std::string_view nodeVersionOutput);

// Refuses (nothing installed or started) with that sentence when the adapter
// would run on a Node.js its package does not support: the first `node` on
// PATH, which the adapter's program starts with. Without a `node` whose
// version can be read there is nothing to compare, and nothing is refused.
Task<void> refuseUnfitNode(ProcessRunner& runner, const AgentEntry& entry);

} // namespace quillet::host
