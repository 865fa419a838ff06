#pragma once

#include "core/JSONValue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace quillet {

// The overview an agent last wrote for a pull request, as the engine keeps it.
struct PROverviewRecord {
    std::string repoId;
    std::int64_t prNumber = 0;
    // The head it was written for; another head makes it stale.
    std::string headSha;
    std::string agent;
    std::string createdAt;
    // Opaque here; handed to the diff page unchanged.
    JSONValue overview;

    // All six keys are required.
    static PROverviewRecord fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const PROverviewRecord&) const = default;
};

} // namespace quillet
