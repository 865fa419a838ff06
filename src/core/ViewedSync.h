#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The engine's answer to "sync_viewed": the marks of one review scope.
struct ViewedSync {
    std::vector<std::string> viewedPaths;
    // Marked files whose content changed since they were marked.
    std::vector<std::string> changedPaths;
    // A problem the engine met while syncing, ready to show; the marks are
    // still applied in full.
    std::optional<std::string> syncError;

    static ViewedSync fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    // Keys in field order; `syncError` left out when absent.
    nlohmann::ordered_json toOrderedJson() const;
    bool operator==(const ViewedSync&) const = default;
};

} // namespace quillet
