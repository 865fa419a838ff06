/*
 * Writes drafts and private notes to the engine from the editor sheet, the inspector and the diff
 * page, then brings the model's lists up to date. The public methods pass a weak pointer to the
 * static coroutines of Editing, which lock it, check the request, remember m_generation and give
 * up their reference to awaitFor while the engine works. Sheet and inspector writes keep a failed
 * write's error in the model and reload the list after success; page writes throw to their caller
 * and put the engine's answer straight into the list. A changed m_generation means the review was
 * replaced during the wait.
 */
#include "discussion/ReviewDataModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "core/UnicodeText.h"
#include "engine/DiscussionRequests.h"
#include "review/NewUUID.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace quillet {

namespace {

// Spaces and line breaks alone count as blank, so a body of "  \n" is refused just like an empty
// one.
bool isBlank(std::string_view text)
{
    return unicode::trimWhitespaceAndNewlines(text).empty();
}

// What a write answers: the record written, or nothing for a removal.
using Written = std::variant<std::monostate, ReviewDraft, PrivateReviewNote>;

// Gives tasks with different results one type, so that both arms of a conditional expression agree
// and one `call` variable can hold either. A void task answers monostate, a record task its
// record. The task is taken by value and so lives in this coroutine's frame until it has finished.
template <class T>
Task<Written> written(Task<T> call)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(call);
        co_return Written();
    } else {
        T record = co_await std::move(call);
        co_return Written(std::move(record));
    }
}

LineSelection recordedLines(const std::string& path, std::int64_t line, const std::optional<std::int64_t>& startLine,
                            LineSelection::Side side)
{
    return LineSelection{path, startLine.value_or(line), line, side};
}

} // namespace

// Static functions on a weak pointer instead of member coroutines, so a suspended write does not
// depend on `this` staying alive. Being nested in the model, they can still reach its private
// fields.
struct ReviewDataModel::Editing {
    // Parameters are taken by value because a coroutine may outlive the caller's arguments; a
    // reference parameter could dangle after the first suspension.
    static Task<void> save(std::weak_ptr<ReviewDataModel> weak, CommentEditor edited);
    static Task<void> deleteDraft(std::weak_ptr<ReviewDataModel> weak, ReviewDraft draft);
    // Marks `note` done or not, or deletes it when `done` is none. The
    // answers of the editor's and the notes list's writes are not read: the
    // list is loaded again.
    static Task<void> changeNote(std::weak_ptr<ReviewDataModel> weak, PrivateReviewNote note, std::optional<bool> done);
    // This and mutate report a refused or failed write by throwing. The three above return quietly
    // when they refuse and store a failed write's error in the model.
    static Task<void> createInline(std::weak_ptr<ReviewDataModel> weak, PageAction action, LineSelection selection,
                                   std::string body);
    static Task<void> mutate(std::weak_ptr<ReviewDataModel> weak, std::string kind, std::string id, PageAction action,
                             std::optional<std::string> body, std::optional<bool> done);

    // The operation's review is still the one shown.
    static auto sameReview(const std::string& generation)
    {
        // The lambda holds a reference, so the string passed in must outlive the wait. Callers
        // keep it as a local of their coroutine, which lasts that long.
        return [&generation](const ReviewDataModel& model) {
            return model.m_generation == generation;
        };
    }
};

// --- The editor sheet ------------------------------------------------------

void ReviewDataModel::openEditor(CommentEditor::Kind kind, std::optional<std::string> recordID, LineSelection selection,
                                 std::string body)
{
    // Has to run before m_editor is replaced, since it reads the text of the editor being left. It
    // also clears m_editorRestored, which is set again below if a kept text comes back.
    keepUnsavedBody();
    m_editorError.reset();
    m_editor = CommentEditor{kind, newUUID(), std::move(recordID), std::move(selection), std::move(body)};
    // Remembers the text before a kept one is put in. Restored text therefore still differs from
    // it, and keepUnsavedBody keeps it once more if this editor is left without saving.
    m_editorOpenedBody = m_editor->body;
    // Text handed in for a new comment (the page composer's) is newer than
    // a kept one.
    if (m_editor->recordID || m_editor->body.empty()) {
        // Reached for an existing record or an empty new comment. Taking the text removes it from
        // the store, so from here on the editor holds the only copy.
        if (auto kept = takeUnsavedBody(*m_editor)) {
            m_editor->body = std::move(*kept);
            m_editorRestored = true;
        }
    }
    notify();
}

void ReviewDataModel::composeButtonTapped(std::optional<LineSelection> selection, std::string body)
{
    // Without a live review or a selection there is nothing to attach a draft to, and an editor
    // already open stays as it is.
    if (!m_live || !selection) {
        return;
    }
    m_tab = Tab::drafts;
    openEditor(CommentEditor::Kind::draft, std::nullopt, std::move(*selection), std::move(body));
}

void ReviewDataModel::composeNoteButtonTapped(std::optional<LineSelection> selection)
{
    if (!m_live || !selection) {
        return;
    }
    m_tab = Tab::notes;
    openEditor(CommentEditor::Kind::note, std::nullopt, std::move(*selection), {});
}

// m_drafts is searched only to see that the draft is still listed; the lines and text put in the
// editor are those of the argument.
void ReviewDataModel::editButtonTapped(const ReviewDraft& draft)
{
    // Drafts of earlier pushes are only deleted, never edited.
    const bool loaded
        = std::any_of(m_drafts.begin(), m_drafts.end(), [&](const ReviewDraft& d) { return d.id == draft.id; });
    if (!m_live || !loaded) {
        return;
    }
    openEditor(CommentEditor::Kind::draft, draft.id, recordedLines(draft.path, draft.line, draft.startLine, draft.side),
               draft.body);
}

void ReviewDataModel::editNoteButtonTapped(const PrivateReviewNote& note)
{
    const bool loaded = std::any_of(m_privateNotes.begin(), m_privateNotes.end(),
                                    [&](const PrivateReviewNote& n) { return n.id == note.id; });
    if (!m_live || !loaded) {
        return;
    }
    m_tab = Tab::notes;
    // The lines the note was written on, even when its anchor moved or is gone.
    openEditor(CommentEditor::Kind::note, note.id, recordedLines(note.path, note.line, note.startLine, note.side),
               note.body);
}

// Closes the sheet without keepUnsavedBody, so cancelling discards the text typed since it opened.
// The id check makes a late cancel from an earlier sheet do nothing to the one open now.
void ReviewDataModel::cancelEditor(const std::string& editorID)
{
    if (m_editor && m_editor->id == editorID) {
        m_editor.reset();
        m_editorError.reset();
        notify();
    }
}

Task<void> ReviewDataModel::saveButtonTapped(CommentEditor edited)
{
    return Editing::save(weak_from_this(), std::move(edited));
}

Task<void> ReviewDataModel::Editing::save(std::weak_ptr<ReviewDataModel> weak, CommentEditor edited)
{
    auto self = weak.lock();
    // One save runs at a time for the whole model, and it must come from the editor that is open
    // now. A second tap while m_saving is up, or one from a replaced sheet, returns without a
    // write.
    if (!self || !self->m_live || self->m_saving || !self->m_editor || self->m_editor->id != edited.id
        || isBlank(edited.body)) {
        co_return;
    }
    // A copy, because reviewChanged assigns a new m_generation while this coroutine waits; a
    // reference would compare equal to itself.
    const std::string generation = self->m_generation;
    self->m_saving = true;
    self->m_editorError.reset();
    self->notify();

    const bool note = edited.kind == CommentEditor::Kind::note;
    // Copied into this coroutine's frame, because self is given up during the wait and the model
    // may be destroyed by then.
    EngineRequest request = self->m_request;
    const std::string& key = self->m_scope.key;
    Task<Written> call;
    // With a record id the existing record gets the new text and keeps its lines; without one a
    // new record is made on the selected lines.
    if (edited.recordID) {
        call = note ? written(engine::updateNote<void>(request, *edited.recordID, edited.body))
                    : written(engine::updateDraft<void>(request, *edited.recordID, edited.body));
    } else {
        call = note ? written(engine::createNote<void>(request, key, edited.selection, edited.body))
                    : written(engine::createDraft<void>(request, key, edited.selection, edited.body));
    }
    auto saved = co_await awaitFor(std::move(self), std::move(call), sameReview(generation));
    // Leaving here without lowering m_saving is fine after a change of review: reviewChanged has
    // already reset it.
    if (!(self = std::move(saved.self))) {
        co_return;
    }
    // The sheet may have been cancelled or replaced by another during the wait. The write still
    // counts as saved then, but the other sheet must be neither closed nor given this error.
    const bool sameEditor = self->m_editor && self->m_editor->id == edited.id;
    if (!saved.failure) {
        self->m_lastSavedEditorID = edited.id;
        if (sameEditor) {
            self->m_editor.reset();
            self->notify();
        }
        // `saving` stays up until the list shows the saved text.
        auto reload = self->refresh(note ? Resource::notes : Resource::drafts);
        // The reload is created in a statement of its own because arguments have no fixed order of
        // evaluation and self is moved in the same call. This wait has no check on the review,
        // which is why the generation is compared again at the end.
        auto reloaded = co_await awaitFor(std::move(self), std::move(reload));
        reloaded.rethrowFailure();
        if (!(self = std::move(reloaded.self))) {
            co_return;
        }
    } else if (sameEditor) {
        // The editor stays open with its text, so the user can try again.
        self->m_editorError = describeError(saved.failure);
    }
    // After a change of review m_saving was reset and may already belong to a newer save, which
    // must not lose its flag here.
    if (self->m_generation == generation) {
        self->m_saving = false;
        self->notify();
    }
}

// --- Inspector actions -----------------------------------------------------

Task<void> ReviewDataModel::deleteButtonTapped(ReviewDraft draft)
{
    return Editing::deleteDraft(weak_from_this(), std::move(draft));
}

Task<void> ReviewDataModel::Editing::deleteDraft(std::weak_ptr<ReviewDataModel> weak, ReviewDraft draft)
{
    auto self = weak.lock();
    // m_deleting holds the ids being deleted, so a second tap on the same draft is ignored while
    // different drafts can be deleted side by side.
    if (!self || !self->m_live || self->m_deleting.count(draft.id)) {
        co_return;
    }
    const auto sameID = [&](const ReviewDraft& d) {
        return d.id == draft.id;
    };
    // Both lists count, since drafts of earlier pushes can be deleted too.
    const bool loaded = std::any_of(self->m_drafts.begin(), self->m_drafts.end(), sameID)
        || std::any_of(self->m_outdatedDrafts.begin(), self->m_outdatedDrafts.end(), sameID);
    if (!loaded) {
        co_return;
    }
    const std::string generation = self->m_generation;
    // Set before the first wait, so that a tap arriving during the request already finds the id.
    self->m_deleting.insert(draft.id);
    self->notify();
    EngineRequest request = self->m_request;
    auto call = engine::deleteDraft(request, draft.id);
    auto deleted = co_await awaitFor(std::move(self), std::move(call), sameReview(generation));
    if (!(self = std::move(deleted.self))) {
        co_return;
    }
    if (!deleted.failure) {
        // The draft may have been a current or an outdated one.
        auto reloadDrafts = self->refresh(Resource::drafts);
        // The review is checked here as well: if it changed, the second reload would only load the
        // new review's list for an old deletion.
        auto drafts = co_await awaitFor(std::move(self), std::move(reloadDrafts), sameReview(generation));
        drafts.rethrowFailure();
        if (!(self = std::move(drafts.self))) {
            co_return;
        }
        auto reloadOutdated = self->refresh(Resource::outdatedDrafts);
        auto outdated = co_await awaitFor(std::move(self), std::move(reloadOutdated));
        outdated.rethrowFailure();
        if (!(self = std::move(outdated.self))) {
            co_return;
        }
    } else {
        // Stored under drafts even when the draft was an outdated one. The next load of that list
        // clears it.
        self->m_errors[Resource::drafts] = describeError(deleted.failure);
    }
    // A new review has emptied m_deleting, and an equal id in it now would belong to a later
    // deletion.
    if (self->m_generation == generation) {
        self->m_deleting.erase(draft.id);
        self->notify();
    }
}

Task<void> ReviewDataModel::noteDoneButtonTapped(PrivateReviewNote note)
{
    // Read before `note` is moved into the call below.
    const bool done = !note.done;
    return Editing::changeNote(weak_from_this(), std::move(note), done);
}

Task<void> ReviewDataModel::deleteNoteButtonTapped(PrivateReviewNote note)
{
    return Editing::changeNote(weak_from_this(), std::move(note), std::nullopt);
}

Task<void> ReviewDataModel::Editing::changeNote(std::weak_ptr<ReviewDataModel> weak, PrivateReviewNote note,
                                                std::optional<bool> done)
{
    auto self = weak.lock();
    // Marking and deleting share m_changingNotes, so a note cannot be deleted while its done mark
    // is still being written, or the other way round.
    if (!self || !self->m_live || self->m_changingNotes.count(note.id)) {
        co_return;
    }
    const bool loaded = std::any_of(self->m_privateNotes.begin(), self->m_privateNotes.end(),
                                    [&](const PrivateReviewNote& n) { return n.id == note.id; });
    if (!loaded) {
        co_return;
    }
    const std::string generation = self->m_generation;
    self->m_changingNotes.insert(note.id);
    self->notify();
    EngineRequest request = self->m_request;
    // `done` has three states: true and false write that mark, none deletes. Testing the optional
    // itself, not its value, keeps "mark as not done" apart from "delete".
    auto call = done ? written(engine::setNoteDone<void>(request, note.id, *done))
                     : written(engine::deleteNote(request, note.id));
    auto changed = co_await awaitFor(std::move(self), std::move(call), sameReview(generation));
    if (!(self = std::move(changed.self))) {
        co_return;
    }
    if (!changed.failure) {
        auto reload = self->refresh(Resource::notes);
        auto reloaded = co_await awaitFor(std::move(self), std::move(reload));
        reloaded.rethrowFailure();
        if (!(self = std::move(reloaded.self))) {
            co_return;
        }
    } else {
        // The note's row is left unchanged: m_privateNotes is not touched before the engine has
        // answered, so there is nothing to roll back.
        self->m_errors[Resource::notes] = describeError(changed.failure);
    }
    // The reload above waits without a check on the review, so the id may be erased only if the
    // review is still the same.
    if (self->m_generation == generation) {
        self->m_changingNotes.erase(note.id);
        self->notify();
    }
}

// --- Writes from the diff page ---------------------------------------------

void ReviewDataModel::supersedeRefresh(Resource resource)
{
    // Loading::load accepts its answer only while its own token is stored here. A fresh token
    // turns away a load already under way, whose answer may predate the write and would overwrite
    // it.
    m_requests[resource] = newUUID();
    // The load turned away will not clear its own mark, so it is cleared here; otherwise the list
    // would go on showing as loading.
    m_loading.erase(resource);
    m_errors.erase(resource);
    notify();
}

void ReviewDataModel::replaceDraft(ReviewDraft draft)
{
    // Serves new and changed drafts alike, and leaves one entry if a reload has already brought
    // the same id. The draft moves to the end: replacing B in A, B, C gives A, C, B.
    std::erase_if(m_drafts, [&](const ReviewDraft& d) { return d.id == draft.id; });
    m_drafts.push_back(std::move(draft));
    notify();
}

void ReviewDataModel::replaceNote(PrivateReviewNote note)
{
    // Works as in replaceDraft: an entry with this id goes and the saved note is added at the end.
    std::erase_if(m_privateNotes, [&](const PrivateReviewNote& n) { return n.id == note.id; });
    m_privateNotes.push_back(std::move(note));
    notify();
}

Task<void> ReviewDataModel::createInlineComment(PageAction action, LineSelection selection, std::string body)
{
    return Editing::createInline(weak_from_this(), action, std::move(selection), std::move(body));
}

Task<void> ReviewDataModel::Editing::createInline(std::weak_ptr<ReviewDataModel> weak, PageAction action,
                                                  LineSelection selection, std::string body)
{
    auto self = weak.lock();
    // A model that is gone is reported as a cancellation, not as an engine failure, so the caller
    // can tell the two apart.
    if (!self) {
        throw CancellationError();
    }
    if (!self->m_live || isBlank(body)) {
        throw EngineFailure("Open a live review and enter some text first.");
    }
    // Checked before the request is built, because below everything that is not a note is treated
    // as a draft.
    if (action != PageAction::draft && action != PageAction::note) {
        throw EngineFailure("Unknown review action.");
    }
    const bool note = action == PageAction::note;
    const std::string generation = self->m_generation;
    EngineRequest request = self->m_request;
    const std::string& key = self->m_scope.key;
    // These calls return the saved record, unlike the <void> ones of the editor, because the
    // record goes into the list without a reload.
    auto call = note ? written(engine::createNote(request, key, selection, body))
                     : written(engine::createDraft(request, key, selection, body));
    auto created = co_await awaitFor(std::move(self), std::move(call), sameReview(generation));
    // Comes before the check of self, so a failed write is reported as such and not as a
    // cancellation.
    created.rethrowFailure();
    if (!(self = std::move(created.self))) {
        throw CancellationError();
    }
    // Holds the alternative that matches `note`, as the same flag chose the call. std::get below
    // would throw on any mismatch.
    Written& result = *created.value;
    self->supersedeRefresh(note ? Resource::notes : Resource::drafts);
    if (note) {
        auto saved = std::get<PrivateReviewNote>(std::move(result));
        // A note carries no scope key to compare here, so repository and pull request number are
        // matched, as apply does for loaded notes.
        if (saved.repoId != self->m_scope.repoId || saved.prNumber != self->m_scope.prNumber) {
            throw EngineFailure("The saved note belongs to another review.");
        }
        self->replaceNote(std::move(saved));
    } else {
        auto saved = std::get<ReviewDraft>(std::move(result));
        if (saved.scopeKey != self->m_scope.key) {
            throw EngineFailure("The saved draft belongs to another review.");
        }
        self->replaceDraft(std::move(saved));
    }
}

Task<void> ReviewDataModel::mutateArtifact(std::string kind, std::string id, PageAction action,
                                           std::optional<std::string> body, std::optional<bool> done)
{
    return Editing::mutate(weak_from_this(), std::move(kind), std::move(id), action, std::move(body), std::move(done));
}

Task<void> ReviewDataModel::Editing::mutate(std::weak_ptr<ReviewDataModel> weak, std::string kind, std::string id,
                                            PageAction action, std::optional<std::string> body,
                                            std::optional<bool> done)
{
    auto self = weak.lock();
    if (!self) {
        throw CancellationError();
    }
    if (!self->m_live) {
        throw EngineFailure("Open a live review first.");
    }
    // A copy, since self is given up during the wait and the answer is compared with the scope the
    // write started from.
    const ReviewScope scope = self->m_scope;
    bool found = false;
    // An unknown kind matches neither branch, leaves `found` false and ends in the "no longer
    // available" error.
    if (kind == "draft") {
        // Drafts of earlier pushes are not shown as cards and cannot change.
        found = std::any_of(self->m_drafts.begin(), self->m_drafts.end(),
                            [&](const ReviewDraft& d) { return d.id == id && d.scopeKey == scope.key && d.isLocal(); });
    } else if (kind == "note") {
        found = std::any_of(self->m_privateNotes.begin(), self->m_privateNotes.end(),
                            [&](const PrivateReviewNote& n) { return n.id == id; });
    }
    if (!found) {
        throw EngineFailure("This review item is no longer available.");
    }
    // Past the check above the kind is either "note" or "draft", so one flag is enough from here
    // on.
    const bool note = kind == "note";
    const Resource resource = note ? Resource::notes : Resource::drafts;

    EngineRequest request = self->m_request;
    Task<Written> call;
    if (action == PageAction::save) {
        // Text is required for saving alone; removing and marking ignore `body`.
        if (!body || isBlank(*body)) {
            throw EngineFailure("Enter some text first.");
        }
        call
            = note ? written(engine::updateNote(request, id, *body)) : written(engine::updateDraft(request, id, *body));
    } else if (action == PageAction::remove) {
        call = note ? written(engine::deleteNote(request, id)) : written(engine::deleteDraft(request, id));
    } else if (action == PageAction::done && note) {
        // Drafts have no done state: that action on a draft falls through to the last branch. A
        // missing value is an error here and does not mean deletion as it does in changeNote.
        if (!done) {
            throw EngineFailure("Missing note status.");
        }
        call = written(engine::setNoteDone(request, id, *done));
    } else {
        throw EngineFailure("Unknown review action.");
    }

    // There is no wait between the copy of the scope and this line, so both describe the same
    // review.
    const std::string generation = self->m_generation;
    auto changed = co_await awaitFor(std::move(self), std::move(call), sameReview(generation));
    changed.rethrowFailure();
    if (!(self = std::move(changed.self))) {
        throw CancellationError();
    }
    Written& result = *changed.value;
    // Done before the list is changed, so that a load already under way cannot bring back a
    // removed item or the old text.
    self->supersedeRefresh(resource);
    if (action == PageAction::remove) {
        if (note) {
            // A removal answers monostate, so `result` is not read and the item is dropped by its
            // id.
            std::erase_if(self->m_privateNotes, [&](const PrivateReviewNote& n) { return n.id == id; });
        } else {
            std::erase_if(self->m_drafts, [&](const ReviewDraft& d) { return d.id == id; });
        }
        self->notify();
        co_return;
    }
    if (note) {
        auto saved = std::get<PrivateReviewNote>(std::move(result));
        if (!saved.anchor) {
            // The engine may leave the anchor out of a write's answer; keep
            // the card where it was.
            auto loaded = std::find_if(self->m_privateNotes.begin(), self->m_privateNotes.end(),
                                       [&](const PrivateReviewNote& n) { return n.id == id; });
            // Without this a marked or edited note would lose its anchor and count as outdated in
            // visibleNotes, which goes by a missing anchor. If the note has left the list
            // meanwhile, the anchor stays empty.
            if (loaded != self->m_privateNotes.end()) {
                saved.anchor = loaded->anchor;
            }
        }
        // The answer must be the very record that was changed; otherwise replaceNote would leave
        // the old entry and add a foreign one beside it.
        if (saved.id != id || saved.repoId != scope.repoId || saved.prNumber != scope.prNumber) {
            throw EngineFailure("Invalid saved note.");
        }
        self->replaceNote(std::move(saved));
    } else {
        auto saved = std::get<ReviewDraft>(std::move(result));
        if (saved.id != id || saved.scopeKey != scope.key) {
            throw EngineFailure("Invalid saved draft.");
        }
        self->replaceDraft(std::move(saved));
    }
}

} // namespace quillet
