#pragma once

// The engine's request catalogue: every method name the application sends,
// the parameter keys it carries, the record its result is read into, and the
// time-out of each request path.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace quillet {

// Method names, as they travel on the wire.
namespace EngineMethod {
inline constexpr const char* hello = "hello";
inline constexpr const char* listViewed = "list_viewed";
inline constexpr const char* checkEnvironment = "check_environment";
inline constexpr const char* listRepos = "list_repos";
inline constexpr const char* openPR = "open_pr";
inline constexpr const char* getDiff = "get_diff";
inline constexpr const char* syncViewed = "sync_viewed";
inline constexpr const char* setViewed = "set_viewed";
inline constexpr const char* getFileContents = "get_file_contents";
inline constexpr const char* reportViewState = "report_view_state";
inline constexpr const char* getOverview = "get_overview";
inline constexpr const char* listCommits = "list_commits";
inline constexpr const char* getRangeDiff = "get_range_diff";
inline constexpr const char* addRepo = "add_repo";
inline constexpr const char* removeRepo = "remove_repo";
inline constexpr const char* listPRs = "list_prs";
inline constexpr const char* reviewStatuses = "review_statuses";
inline constexpr const char* draftCounts = "draft_counts";
inline constexpr const char* getThreads = "get_threads";
inline constexpr const char* getChecks = "get_checks";
inline constexpr const char* listDrafts = "list_drafts";
inline constexpr const char* listOutdatedDrafts = "list_outdated_drafts";
inline constexpr const char* listNotes = "list_notes";
inline constexpr const char* createDraft = "create_draft";
inline constexpr const char* createNote = "create_note";
inline constexpr const char* updateDraft = "update_draft";
inline constexpr const char* updateNote = "update_note";
inline constexpr const char* deleteDraft = "delete_draft";
inline constexpr const char* deleteNote = "delete_note";
inline constexpr const char* setNoteDone = "set_note_done";
inline constexpr const char* replyToThread = "reply_to_thread";
inline constexpr const char* submitReview = "submit_review";
inline constexpr const char* getReviewFeedback = "get_review_feedback";
inline constexpr const char* discoverAgents = "discover_agents";
inline constexpr const char* installAgent = "install_agent";
inline constexpr const char* startAgentSession = "start_agent_session";
inline constexpr const char* stopAgentSession = "stop_agent_session";
inline constexpr const char* cancelAgentTurn = "cancel_agent_turn";
inline constexpr const char* sendAgentMessage = "send_agent_message";
inline constexpr const char* generateOverview = "generate_overview";
inline constexpr const char* summarizeRereview = "summarize_rereview";
inline constexpr const char* checkFeedback = "check_feedback";
inline constexpr const char* dequeueAgentMessage = "dequeue_agent_message";
inline constexpr const char* respondPermission = "respond_permission";
inline constexpr const char* setAgentConfig = "set_agent_config";
} // namespace EngineMethod

// The protocol version the application speaks in "hello".
inline constexpr int engineProtocolVersion = 1;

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
