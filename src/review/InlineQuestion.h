#pragma once

#include "core/DiffRecords.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quillet {

// An agent question asked from the diff page's composer, shown by the page as
// a card on the lines it was asked about. Built from the agent transcript.
struct InlineQuestion {
    // Always "question".
    std::string kind = "question";
    // The agent prompt's id.
    std::string id;
    LineSelection selection;
    std::string question;
    // The answer so far.
    std::string answer;
    std::string status;

    // {"kind", "id", "selection", "question", "answer", "status"}.
    nlohmann::json toJson() const;
    bool operator==(const InlineQuestion&) const = default;
};

} // namespace quillet
