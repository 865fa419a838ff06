#pragma once

// The live engine self-check's run: the values its four phases hand on to
// each other, and one member per phase (LiveEngineSmokeTest.cpp: start and
// load; +Drafts.cpp: drafts and notes through the page; +Restart.cpp:
// persistence across an engine restart; +Ranges.cpp: commit ranges and the
// end). Private to the mode.

#include "core/DiffRecords.h"
#include "core/Task.h"
#include "core/PrivateReviewNote.h"
#include "core/ReviewDraft.h"
#include "selfcheck/PageScript.h"

#include <memory>
#include <optional>
#include <string>

namespace quillet {

class EngineClient;
class PRBrowserModel;
class ReviewDataModel;
class ReviewModel;
class ReviewPageCoordinator;

class LiveEngineRun {
public:
    static constexpr const char* kFailPrefix = "FAIL: live connection: ";
    // The drafts phase edits the draft and the note to these; the restart
    // phase expects them back from the restarted engine.
    static constexpr const char* kEditedDraftBody = "Native inline edited draft \u2014 local only";
    static constexpr const char* kEditedNoteBody = "Edited private follow-up \u2014 kept locally across pushes";

    LiveEngineRun(std::shared_ptr<ReviewPageCoordinator> coordinator, std::shared_ptr<PRBrowserModel> browser);

    // Every phase in order; fails with the first check that does not hold.
    Task<void> run();
    EngineClient& engine() const;

private:
    // Loading: the pull request loads, renders, fetches a file's contents
    // through the page and loads its discussion and previous feedback.
    Task<void> loadPullRequest();
    Task<void> roundTripFileContents();
    // Drafts and notes: a draft and a note made, edited and (the note) completed
    // and reopened through the page.
    Task<void> draftsAndNotes();
    Task<void> createDraft();
    Task<void> createNote();
    Task<void> completeAndReopenNote();
    // Restart: the viewed mark, the draft and the note survive an engine
    // restart; the draft is deleted.
    Task<void> restartEngine();
    Task<std::int64_t> engineIdentity();
    // Ranges: commit ranges, the note's deletion.
    Task<void> commitRanges();
    Task<void> deleteNote();

    // Waits until the page's current scope shows the card `id` of `kind`
    // with `body` in its text, or, without a body, shows no such card.
    Task<void> waitForReviewCard(std::string id, std::string kind, std::optional<std::string> body);

    ReviewDataModel& details() const;

    std::shared_ptr<ReviewPageCoordinator> m_coordinator;
    std::shared_ptr<ReviewModel> m_model;
    std::shared_ptr<PRBrowserModel> m_browser;
    // Taken once the pull request has loaded; every script runs on it.
    PageScript::HeldView m_view;
    // The first textual file of the loaded diff.
    DiffFile m_contextFile;
    LineSelection m_draftSelection;
    // What the page's composer created in this run, found by an id that did
    // not exist before (a leftover of an earlier run may carry the same body).
    ReviewDraft m_createdDraft;
    PrivateReviewNote m_createdNote;
    std::string m_liveScopeKey;
    bool m_earlierViewed = false;
};

} // namespace quillet
