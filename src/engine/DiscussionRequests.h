#pragma once

// The engine's requests about a review's conversation, typed: the hosting
// site's threads and checks, the reviewer's drafts and private notes, a reply,
// the submission and the earlier feedback. Each sends its method through a
// request function at once and reads the answer into its record; it fails as
// the request function does (EngineFailure, the decoder's error, a
// CancellationError).

#include "core/DiffRecords.h"
#include "core/FeedbackRecords.h"
#include "core/PrivateReviewNote.h"
#include "core/ReviewCheck.h"
#include "core/ReviewDraft.h"
#include "core/ReviewThread.h"
#include "engine/EngineRequest.h"
#include "engine/EngineResults.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::engine {

Task<std::vector<ReviewThread>> getThreads(const EngineRequest& request, const std::string& repoId,
                                           std::int64_t prNumber);
Task<std::vector<ReviewCheck>> getChecks(const EngineRequest& request, const std::string& repoId,
                                         std::int64_t prNumber);

// The writes answer the record as written; with `Answer` void, any answer
// counts as written (for callers that load the list again instead).

// The drafts of the review `scopeKey`, and those of its earlier states.
Task<std::vector<ReviewDraft>> listDrafts(const EngineRequest& request, const std::string& scopeKey);
Task<std::vector<ReviewDraft>> listOutdatedDrafts(const EngineRequest& request, const std::string& scopeKey);
// A new draft on `selection`; the body goes out exactly as typed.
template <class Answer = ReviewDraft>
Task<Answer> createDraft(const EngineRequest& request, const std::string& scopeKey, const LineSelection& selection,
                         const std::string& body);
template <class Answer = ReviewDraft>
Task<Answer> updateDraft(const EngineRequest& request, const std::string& id, const std::string& body);
// Any answer means deleted.
Task<void> deleteDraft(const EngineRequest& request, const std::string& id);

Task<std::vector<PrivateReviewNote>> listNotes(const EngineRequest& request, const std::string& scopeKey);
// A new note on `selection`; the body goes out exactly as typed.
template <class Answer = PrivateReviewNote>
Task<Answer> createNote(const EngineRequest& request, const std::string& scopeKey, const LineSelection& selection,
                        const std::string& body);
template <class Answer = PrivateReviewNote>
Task<Answer> updateNote(const EngineRequest& request, const std::string& id, const std::string& body);
template <class Answer = PrivateReviewNote>
Task<Answer> setNoteDone(const EngineRequest& request, const std::string& id, bool done);
// Any answer means deleted.
Task<void> deleteNote(const EngineRequest& request, const std::string& id);

// The thread with the reply added.
Task<ReviewThread> replyToThread(const EngineRequest& request, const std::string& scopeKey, const std::string& threadId,
                                 const std::string& body);
// `event`: the decision as the hosting site names it. `expected`: the drafts
// as the reviewer saw them; each goes out with its text's SHA-256 instead of
// the text, as the texts together may be longer than the engine reads in one
// request.
Task<SubmissionResult> submitReview(const EngineRequest& request, const std::string& scopeKey, const std::string& event,
                                    const std::string& body, const std::vector<ReviewDraft>& expected);
Task<PreviousFeedback> getReviewFeedback(const EngineRequest& request, const std::string& scopeKey);

} // namespace quillet::engine
