#pragma once

// The engine's request catalogue: for every method the application sends
// (names in core/EngineProtocol.h), the parameter keys it carries, the record
// its result is read into, and the time-out of each request path.

#include "core/EngineProtocol.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace quillet {

// One parameter key of a method. A conditional key is left out entirely when
// its condition does not hold; no key is ever sent as null.
struct EngineParam {
    const char* key;
    // "text", "integer", "Bool", "object" or "list".
    const char* kind;
    bool conditional = false;
};

struct EngineMethodInfo {
    const char* name;
    std::vector<EngineParam> params;
    // The record the result is read into, as the senders name it.
    const char* result;
};

// All 45 methods, in catalogue order.
const std::vector<EngineMethodInfo>& engineMethodTable();
// The entry for `name`, or null for a name the protocol does not have.
const EngineMethodInfo* findEngineMethod(std::string_view name);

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
