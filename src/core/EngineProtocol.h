#pragma once

// The engine's wire catalogue: the name of every method the application may
// send and of every event it understands, spelled as they travel. The
// application sends with these names and the engine registers its handlers
// under them, so each name is written once for both sides.

#include <array>
#include <string_view>

namespace quillet {

// The protocol version both sides speak in "hello".
inline constexpr int engineProtocolVersion = 1;

namespace EngineMethod {
inline constexpr char hello[] = "hello";
inline constexpr char listViewed[] = "list_viewed";
inline constexpr char checkEnvironment[] = "check_environment";
inline constexpr char listRepos[] = "list_repos";
inline constexpr char openPR[] = "open_pr";
inline constexpr char getDiff[] = "get_diff";
inline constexpr char syncViewed[] = "sync_viewed";
inline constexpr char setViewed[] = "set_viewed";
inline constexpr char getFileContents[] = "get_file_contents";
inline constexpr char reportViewState[] = "report_view_state";
inline constexpr char getOverview[] = "get_overview";
inline constexpr char listCommits[] = "list_commits";
inline constexpr char getRangeDiff[] = "get_range_diff";
inline constexpr char addRepo[] = "add_repo";
inline constexpr char removeRepo[] = "remove_repo";
inline constexpr char listPRs[] = "list_prs";
inline constexpr char reviewStatuses[] = "review_statuses";
inline constexpr char draftCounts[] = "draft_counts";
inline constexpr char getThreads[] = "get_threads";
inline constexpr char getChecks[] = "get_checks";
inline constexpr char listDrafts[] = "list_drafts";
inline constexpr char listOutdatedDrafts[] = "list_outdated_drafts";
inline constexpr char listNotes[] = "list_notes";
inline constexpr char createDraft[] = "create_draft";
inline constexpr char createNote[] = "create_note";
inline constexpr char updateDraft[] = "update_draft";
inline constexpr char updateNote[] = "update_note";
inline constexpr char deleteDraft[] = "delete_draft";
inline constexpr char deleteNote[] = "delete_note";
inline constexpr char setNoteDone[] = "set_note_done";
inline constexpr char replyToThread[] = "reply_to_thread";
inline constexpr char submitReview[] = "submit_review";
inline constexpr char getReviewFeedback[] = "get_review_feedback";
inline constexpr char discoverAgents[] = "discover_agents";
inline constexpr char installAgent[] = "install_agent";
inline constexpr char startAgentSession[] = "start_agent_session";
inline constexpr char stopAgentSession[] = "stop_agent_session";
inline constexpr char cancelAgentTurn[] = "cancel_agent_turn";
inline constexpr char sendAgentMessage[] = "send_agent_message";
inline constexpr char generateOverview[] = "generate_overview";
inline constexpr char summarizeRereview[] = "summarize_rereview";
inline constexpr char checkFeedback[] = "check_feedback";
inline constexpr char dequeueAgentMessage[] = "dequeue_agent_message";
inline constexpr char respondPermission[] = "respond_permission";
inline constexpr char setAgentConfig[] = "set_agent_config";

// Every method, in catalogue order.
inline constexpr auto all = std::to_array<std::string_view>({
    hello,
    listViewed,
    checkEnvironment,
    listRepos,
    openPR,
    getDiff,
    syncViewed,
    setViewed,
    getFileContents,
    reportViewState,
    getOverview,
    listCommits,
    getRangeDiff,
    addRepo,
    removeRepo,
    listPRs,
    reviewStatuses,
    draftCounts,
    getThreads,
    getChecks,
    listDrafts,
    listOutdatedDrafts,
    listNotes,
    createDraft,
    createNote,
    updateDraft,
    updateNote,
    deleteDraft,
    deleteNote,
    setNoteDone,
    replyToThread,
    submitReview,
    getReviewFeedback,
    discoverAgents,
    installAgent,
    startAgentSession,
    stopAgentSession,
    cancelAgentTurn,
    sendAgentMessage,
    generateOverview,
    summarizeRereview,
    checkFeedback,
    dequeueAgentMessage,
    respondPermission,
    setAgentConfig,
});
} // namespace EngineMethod

// The names an event notification carries in its "event" member.
namespace EngineEventName {
inline constexpr char draftsChanged[] = "drafts://changed";
inline constexpr char overviewChanged[] = "overview://changed";
inline constexpr char agentConfig[] = "agent://config";
inline constexpr char agentPermission[] = "agent://permission";
inline constexpr char agentExited[] = "agent://exited";
inline constexpr char agentUpdate[] = "agent://update";
inline constexpr char agentFocus[] = "agent://focus";
inline constexpr char agentNavigate[] = "agent://navigate";
inline constexpr char agentAnnotation[] = "agent://annotation";
inline constexpr char agentFeedback[] = "agent://feedback";
} // namespace EngineEventName

// The kinds of change an "agent://update" carries in its "kind" member.
namespace AgentUpdateKind {
inline constexpr char promptStarted[] = "prompt_started";
inline constexpr char messageChunk[] = "message_chunk";
inline constexpr char thoughtChunk[] = "thought_chunk";
inline constexpr char toolCall[] = "tool_call";
inline constexpr char toolCallUpdate[] = "tool_call_update";
inline constexpr char turnEnd[] = "turn_end";
} // namespace AgentUpdateKind

// The members of an "agent://update" and of its "data".
namespace AgentUpdateKey {
inline constexpr char kind[] = "kind";
inline constexpr char data[] = "data";
inline constexpr char promptId[] = "promptId";
// Of a message or thought chunk.
inline constexpr char text[] = "text";
// Of a tool call and its updates.
inline constexpr char toolCallId[] = "toolCallId";
inline constexpr char title[] = "title";
inline constexpr char status[] = "status";
// Of a turn's end: why it stopped when not at its natural end, or what failed.
inline constexpr char stopReason[] = "stopReason";
inline constexpr char error[] = "error";
} // namespace AgentUpdateKey

} // namespace quillet
