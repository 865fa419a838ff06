#pragma once

#include "core/DiffRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// A local draft review comment, kept by the engine until the review is
// submitted. Identity: `id`; equality covers every field.
struct ReviewDraft {
    std::string id;
    // The scope the draft was written against; another key means outdated.
    std::string scopeKey;
    std::string path;
    std::int64_t line = 0;
    std::optional<std::int64_t> startLine;
    LineSelection::Side side = LineSelection::Side::right;
    // Markdown.
    std::string body;
    // "agent" for a coding agent's draft; anything else is the reviewer's.
    std::string authorType;
    // "local_draft" while it is still local.
    std::string state;
    // Set on a reply to an existing thread.
    std::optional<std::string> replyToThreadId;
    std::string createdAt;

    static ReviewDraft fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const ReviewDraft&) const = default;

    bool isLocal() const { return state == "local_draft"; }
};

} // namespace quillet
