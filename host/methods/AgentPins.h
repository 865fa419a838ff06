#pragma once

#include <optional>
#include <string_view>

namespace quillet::host {

// The package.json and package-lock.json an adapter installs from: the
// adapter at one version and every package under it at the version and
// checksum the lock names.
struct AgentPin {
    std::string_view manifest;
    std::string_view lock;
};

// The pin of a known adapter (by agent id), none for any other.
std::optional<AgentPin> agentPin(std::string_view agentId);

} // namespace quillet::host
