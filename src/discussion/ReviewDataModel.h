#pragma once

#include "core/ReviewCheck.h"
#include "core/ReviewThread.h"
#include "core/Task.h"
#include "discussion/CommentEditor.h"
#include "core/PrivateReviewNote.h"
#include "discussion/ReviewCommentCard.h"
#include "core/ReviewDraft.h"
#include "discussion/ThreadReplyModel.h"
#include "engine/EngineRequest.h"
#include "review/PageAction.h"
#include "review/ReviewSnapshot.h"

#include <sigc++/sigc++.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quillet {

// The discussion of one review window: threads and CI checks of the pull
// request, the reviewer's local drafts of the shown scope and of earlier ones,
// private notes, and the inspector's selection state. Reads the engine only
// while the review is live.
class ReviewDataModel : public std::enable_shared_from_this<ReviewDataModel>, public sigc::trackable {
public:
    // The kinds of data a load fetches, in the order of a full reload.
    enum class Resource { threads, checks, drafts, notes, outdatedDrafts };
    static constexpr std::array<Resource, 5> allResources
        = {Resource::threads, Resource::checks, Resource::drafts, Resource::notes, Resource::outdatedDrafts};
    enum class Tab { agent, threads, drafts, notes, feedback };
    enum class ThreadFilter { all, unresolved, resolved, outdated };
    enum class NoteFilter { open, all, done, outdated };
    static const char* label(Tab tab);
    static const char* label(ThreadFilter filter);
    static const char* label(NoteFilter filter);

    // The notes of one file in the Notes list, under the file's current path.
    struct NoteGroup {
        std::string path;
        std::vector<PrivateReviewNote> notes;
        bool operator==(const NoteGroup&) const = default;
    };
    // Groups by current diff path (the note's own path when the snapshot has
    // no file for it), keeping list order inside a group; groups in the file
    // manager's natural order of their paths.
    static std::vector<NoteGroup> noteGroups(const std::vector<PrivateReviewNote>& notes,
                                             const ReviewSnapshot& snapshot);

    static std::shared_ptr<ReviewDataModel> create(const ReviewSnapshot& snapshot, EngineRequest request);

    ReviewDataModel(const ReviewDataModel&) = delete;
    ReviewDataModel& operator=(const ReviewDataModel&) = delete;

    // The inspector's notes tab filters its list with this.
    NoteFilter noteFilter() const noexcept { return m_noteFilter; }
    void setNoteFilter(NoteFilter filter);
    const std::vector<PrivateReviewNote>& privateNotes() const noexcept { return m_privateNotes; }
    const std::set<std::string>& changingNotes() const noexcept { return m_changingNotes; }
    Tab tab() const noexcept { return m_tab; }
    void setTab(Tab tab);
    ThreadFilter filter() const noexcept { return m_filter; }
    void setFilter(ThreadFilter filter);
    const std::optional<std::string>& selectedThreadID() const noexcept { return m_selectedThreadID; }
    const std::set<std::string>& expandedThreads() const noexcept { return m_expandedThreads; }
    void setExpanded(const std::string& threadID, bool expanded);
    const std::vector<ReviewThread>& threads() const noexcept { return m_threads; }
    const std::vector<ReviewCheck>& checks() const noexcept { return m_checks; }
    const std::vector<ReviewDraft>& drafts() const noexcept { return m_drafts; }
    const std::vector<ReviewDraft>& outdatedDrafts() const noexcept { return m_outdatedDrafts; }
    const std::set<Resource>& loading() const noexcept { return m_loading; }
    const std::map<Resource, std::string>& errors() const noexcept { return m_errors; }
    bool saving() const noexcept { return m_saving; }
    // The editor whose text was saved last; none before the first save.
    const std::optional<std::string>& lastSavedEditorID() const noexcept { return m_lastSavedEditorID; }
    const std::set<std::string>& deleting() const noexcept { return m_deleting; }
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    bool live() const noexcept { return m_live; }
    const ReviewScope& scope() const noexcept { return m_scope; }
    ThreadReplyModel& reply() const noexcept { return *m_reply; }
    const std::shared_ptr<ThreadReplyModel>& replyModel() const noexcept { return m_reply; }

    // Resets for a new snapshot; a live one starts a full reload.
    void reviewChanged(const ReviewSnapshot& snapshot, bool live);
    Task<void> refresh(Resource resource);
    // The engine says `resource` changed: reloads it, with at most one load
    // of it in flight and one more waiting, however many changes come.
    void resourceChanged(Resource resource);
    // All five loads at once; returns when every one has ended.
    Task<void> refreshButtonTapped();
    std::optional<ReviewThread> showThread(const std::string& threadID);
    void replyPosted(const ReviewThread& thread);

    std::vector<ReviewThread> visibleThreads() const;
    // Whether the thread filter lets `thread` through: what visibleThreads()
    // keeps, for a reader that takes the threads one at a time.
    bool passesFilter(const ReviewThread& thread) const noexcept;
    // The inspector's notes tab lists these.
    std::vector<PrivateReviewNote> visibleNotes() const;
    std::string checkSummary() const;
    std::string checkSymbol() const;

    // --- Cards on the diff page ---------------------------------------------
    // Thread cards, then draft cards, then note cards of the snapshot's scope
    // that sit on lines of its diff; each group in its list's order.
    std::vector<ReviewCommentCard> inlineComments(const ReviewSnapshot& snapshot) const;
    // Open private notes per current diff path (an old path counts for the
    // file's current path); paths without one are absent.
    std::map<std::string, std::int64_t> openNoteCounts(const ReviewSnapshot& snapshot) const;

    // --- Editing drafts and notes -------------------------------------------
    // The open editor sheet, if any, and the last save failure shown in it.
    const std::optional<CommentEditor>& editor() const noexcept { return m_editor; }
    const std::optional<std::string>& editorError() const noexcept { return m_editorError; }
    // Open the editor for a new draft / note on the given lines (live only);
    // a draft may start with text written elsewhere (the diff page's
    // composer).
    void composeButtonTapped(std::optional<LineSelection> selection, std::string body = {});
    void composeNoteButtonTapped(std::optional<LineSelection> selection);
    // Open the editor for a loaded draft of this scope / a loaded note.
    void editButtonTapped(const ReviewDraft& draft);
    void editNoteButtonTapped(const PrivateReviewNote& note);
    // The editor sheet's own cancel: closes the editor with this id.
    void cancelEditor(const std::string& editorID);
    // The text typed in the open editor sheet so far. Text that a review
    // change or another editor closes the sheet on is kept per lines (or per
    // record) and offered again when the editor opens there next.
    void editorBodyChanged(const std::string& editorID, std::string body);
    // The open editor started from text kept that way.
    bool editorRestored() const noexcept { return m_editorRestored; }
    // Saves the editor sheet's edited copy of the open editor; never throws,
    // a failure shows in editorError().
    Task<void> saveButtonTapped(CommentEditor edited);
    // Inspector actions; never throw, failures land in errors().
    Task<void> deleteButtonTapped(ReviewDraft draft);
    Task<void> noteDoneButtonTapped(PrivateReviewNote note);
    Task<void> deleteNoteButtonTapped(PrivateReviewNote note);
    // The diff page's inline composer: `draft` or `note`; other actions are
    // refused. Throws EngineFailure with the message for the page, the
    // request's own error, or CancellationError when the review changed
    // meanwhile.
    Task<void> createInlineComment(PageAction action, LineSelection selection, std::string body);
    // A card action from the diff page: kind "draft" or "note", action
    // `save` (with body), `remove` or `done` (notes only, with done). Throws
    // like createInlineComment().
    Task<void> mutateArtifact(std::string kind, std::string id, PageAction action, std::optional<std::string> body,
                              std::optional<bool> done);

private:
    ReviewDataModel(const ReviewSnapshot& snapshot, EngineRequest request);
    // The loads, and the writes of ReviewDataModel+Editing.cpp; each holds
    // the model only between its awaits.
    struct Loading;
    struct Editing;
    // What a resource's load answers: its list, drafts for both draft lists.
    using Loaded = std::variant<std::vector<ReviewThread>, std::vector<ReviewCheck>, std::vector<ReviewDraft>,
                                std::vector<PrivateReviewNote>>;
    static Task<Loaded> requestLoad(const EngineRequest& request, Resource resource, const ReviewScope& scope);
    void apply(Resource resource, Loaded loaded, const ReviewScope& scope);
    void notify() { m_changed.emit(); }
    void openEditor(CommentEditor::Kind kind, std::optional<std::string> recordID, LineSelection selection,
                    std::string body);
    // A page write succeeded: drops any refresh of `resource` still running.
    void supersedeRefresh(Resource resource);
    void replaceDraft(ReviewDraft draft);
    void replaceNote(PrivateReviewNote note);
    // Keeps the open editor's typed text before the sheet goes away unsaved.
    void keepUnsavedBody();
    // The kept text for an editor opening on these lines or this record.
    std::optional<std::string> takeUnsavedBody(const CommentEditor& editor);

    NoteFilter m_noteFilter = NoteFilter::open;
    std::vector<PrivateReviewNote> m_privateNotes;
    std::set<std::string> m_changingNotes;
    Tab m_tab = Tab::agent;
    ThreadFilter m_filter = ThreadFilter::all;
    std::optional<std::string> m_selectedThreadID;
    std::set<std::string> m_expandedThreads;
    std::vector<ReviewThread> m_threads;
    std::vector<ReviewCheck> m_checks;
    std::vector<ReviewDraft> m_drafts;
    std::vector<ReviewDraft> m_outdatedDrafts;
    std::set<Resource> m_loading;
    std::map<Resource, std::string> m_errors;
    bool m_saving = false;
    std::optional<std::string> m_lastSavedEditorID;
    std::set<std::string> m_deleting;
    std::optional<CommentEditor> m_editor;
    std::optional<std::string> m_editorError;
    // The open editor's text as it opened, to tell typed text from it.
    std::string m_editorOpenedBody;
    bool m_editorRestored = false;
    // Unsaved editor texts by CommentEditor kind and record or lines.
    std::map<std::string, std::string> m_unsavedBodies;

    // Only a live review (loaded through the engine) sends requests.
    bool m_live = false;
    ReviewScope m_scope;
    // Renewed on every review change.
    std::string m_generation;
    // The token of the newest load of each kind of data.
    std::map<Resource, std::string> m_requests;
    // Resources whose change-driven reload is in flight, and those changed
    // again meanwhile; both emptied on every review change.
    std::set<Resource> m_changeReloads;
    std::set<Resource> m_changedAgain;
    EngineRequest m_request;
    std::shared_ptr<ThreadReplyModel> m_reply;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
