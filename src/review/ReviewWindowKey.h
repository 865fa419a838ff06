#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace quillet {

// Which pull request a review window shows: one window per key. Its JSON form
// has exactly the keys "repoId" and "prNumber", both required.
struct ReviewWindowKey {
    std::string repoId;
    std::int64_t prNumber = 0;

    static ReviewWindowKey fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const ReviewWindowKey&) const = default;
    auto operator<=>(const ReviewWindowKey&) const = default;
};

} // namespace quillet
