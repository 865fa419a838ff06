#pragma once

// What the engine tells about the reviewer's earlier feedback: the threads
// they started or replied to ("get_review_feedback") and an agent's verdict
// on one of them ("agent://feedback", core/FeedbackVerdict.h).

#include "core/DiffRecords.h"
#include "core/FeedbackVerdict.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// One earlier thread. Identity: `threadId`.
struct FeedbackThread {
    std::string threadId;
    std::string path;
    std::optional<std::int64_t> line;
    LineSelection::Side side = LineSelection::Side::right;
    std::string firstBody;
    std::string lastBody;
    std::string lastAuthor;
    std::string lastAt;
    bool resolved = false;
    bool outdated = false;
    bool authorReplied = false;
    // Absent means unknown.
    std::optional<bool> codeChanged;

    static FeedbackThread fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const FeedbackThread&) const = default;
};

struct PreviousFeedback {
    std::string viewer;
    // The commit of the previous review, when known.
    std::optional<std::string> sinceCommit;
    // In the engine's order, which every list keeps.
    std::vector<FeedbackThread> threads;

    static PreviousFeedback fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const PreviousFeedback&) const = default;
};

} // namespace quillet
