#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillet {

// An agent's judgement of one earlier thread. Decoded only.
struct FeedbackVerdict {
    enum class Verdict { addressed, partlyAddressed, notAddressed, authorDisagrees, unclear };

    std::string scopeKey;
    std::string threadId;
    Verdict verdict = Verdict::unclear;
    std::string note;

    // An unknown verdict value fails the whole record.
    static FeedbackVerdict fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const FeedbackVerdict&) const = default;

    static const char* rawValue(Verdict verdict);
    static const char* label(Verdict verdict);
};

} // namespace quillet
