#pragma once

#include "core/PROverviewRecord.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillet {

// What the diff page is told about the overview; equal states need not be
// sent again.
struct OverviewWireState {
    struct State {
        // "none", "generating", "ready" or "failed".
        std::string status = "none";
        bool stale = false;
        // The failure text, ready to show.
        std::optional<std::string> error;
        // The page may offer to generate an overview now.
        bool canGenerate = false;

        nlohmann::json toJson() const;
        bool operator==(const State&) const = default;
    };

    bool visible = false;
    std::optional<PROverviewRecord> record;
    State state;

    // "record" and "error" are left out when absent.
    nlohmann::json toJson() const;
    bool operator==(const OverviewWireState&) const = default;
};

} // namespace quillet
