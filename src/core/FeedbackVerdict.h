#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// An agent's judgement of one earlier thread ("agent://feedback"): the
// engine encodes it from the agent's tool call, the application decodes it.
struct FeedbackVerdict {
    enum class Verdict { addressed, partlyAddressed, notAddressed, authorDisagrees, unclear };
    // Every verdict, in the order the agent's tool lists them.
    static constexpr std::array<Verdict, 5> allVerdicts
        = {Verdict::addressed, Verdict::partlyAddressed, Verdict::notAddressed, Verdict::authorDisagrees,
           Verdict::unclear};

    std::string scopeKey;
    std::string threadId;
    Verdict verdict = Verdict::unclear;
    std::string note;

    // An unknown verdict value fails the whole record.
    static FeedbackVerdict fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const FeedbackVerdict&) const = default;

    static const char* rawValue(Verdict verdict);
    // The verdict whose raw value is `raw` exactly, or none.
    static std::optional<Verdict> fromRawValue(std::string_view raw) noexcept;
    static const char* label(Verdict verdict);
};

} // namespace quillet
