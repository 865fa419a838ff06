#pragma once

// Small result records of engine methods that a single sender reads. The
// larger records live with the subsystems that own them.

#include "core/JsonDecode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// The handshake answer of "hello"; other members are ignored.
struct Hello {
    std::int64_t protocolVersion = 0;

    static Hello fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// The same answer as the self-check modes read it: the engine's process id.
struct SelfCheckHello {
    std::int64_t pid = 0;

    static SelfCheckHello fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// One row of "review_statuses".
struct PRReviewStatus {
    struct YourReview {
        std::string commitSha;

        static YourReview fromJson(const nlohmann::json& json);
        nlohmann::json toJson() const;
    };

    std::int64_t prNumber = 0;
    std::string headSha;
    std::optional<YourReview> yourReview;
    bool reviewRequested = false;

    static PRReviewStatus fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// One row of "draft_counts".
struct PRDraftCount {
    std::int64_t prNumber = 0;
    std::int64_t count = 0;

    static PRDraftCount fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// The result of "start_agent_session".
struct Started {
    std::string sessionId;

    static Started fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// The result of the four prompt methods.
struct Sent {
    bool queued = false;

    static Sent fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// The result of "submit_review".
struct SubmissionResult {
    std::string url;

    static SubmissionResult fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

} // namespace quillet
