#pragma once

// The time-out of each path the application sends engine requests on (the
// method names are in core/EngineProtocol.h).

#include "core/EngineProtocol.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace quillet {

// Who sends a request; each path has its own time-out rule.
enum class EngineRequestPath {
    handshake,    // inside EngineClient::connect
    reviewModel,  // ReviewModel's own typed calls
    reviewData,   // ReviewDataModel and its ThreadReplyModel
    submission,   // ReviewSubmissionModel
    feedback,     // ReviewFeedbackModel
    commitRange,  // CommitRangeModel
    overview,     // OverviewModel's load function
    agent,        // AgentModel's own typed calls
    browser,      // PRBrowserModel
    pendingLinks, // NativeWorkspace::processPendingLinks
    selfCheck,    // the smoke-test modes
};

// The time-outs of every request path, in one place. The application never
// changes them; tests shorten them to provoke deadlines quickly.
struct EngineTimeouts {
    std::chrono::milliseconds handshake{std::chrono::seconds(10)};
    std::chrono::milliseconds standard{std::chrono::seconds(45)};
    std::chrono::milliseconds agentSession{std::chrono::seconds(120)};
    std::chrono::milliseconds feedback{std::chrono::seconds(120)};
    std::chrono::milliseconds longRunning{std::chrono::seconds(360)};

    // The process-wide table.
    static EngineTimeouts& current();
};

// The time-out of `method` sent on `path`; none means no deadline.
std::optional<std::chrono::milliseconds> engineTimeout(EngineRequestPath path, std::string_view method);

} // namespace quillet
