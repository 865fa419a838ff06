// The live engine self-check's drafts and notes step: a local draft and a private note
// made through the page's own composer, edited on their inline cards, and
// the note completed and reopened; each change checked in the models and on
// the right card of the current scope.

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "selfcheck/InlineInteraction.h"
#include "selfcheck/LiveEngineRun.h"
#include "selfcheck/LiveEngineSmokeTest.h"
#include "selfcheck/SelfCheckOutput.h"
#include "selfcheck/SelfCheckWait.h"

#include <algorithm>
#include <set>

namespace quillet {

namespace {

constexpr int kCreateRounds = 450;
constexpr int kEditRounds = 100;

// These texts are the same in each run, so a body alone cannot identify a record; madeNow() also
// needs the earlier ids.
constexpr const char* kDraftBody = "Native N13 inline draft \u2014 local only";
constexpr const char* kNoteBody = "Native N13 inline private note \u2014 never submitted";

// Taken before something is submitted, as the baseline that tells madeNow() which records are old.
template <class Record>
std::set<std::string> idsOf(const std::vector<Record>& records)
{
    std::set<std::string> ids;
    for (const auto& record : records) {
        ids.insert(record.id);
    }
    return ids;
}

// The first record with `body` whose id is not among `earlier`.
template <class Record>
std::optional<Record> madeNow(const std::vector<Record>& records, const std::set<std::string>& earlier,
                              const std::string& body)
{
    // With ids {a, b} before and {a, b, c} after, only c can match, even when a is a leftover with
    // the same body.
    const auto found = std::find_if(records.begin(), records.end(), [&](const Record& record) {
        return record.body == body && !earlier.contains(record.id);
    });
    return found != records.end() ? std::optional(*found) : std::nullopt;
}

// Returns a copy, so the caller's record stays valid when the model replaces its list; none when
// the id is gone.
template <class Record>
std::optional<Record> withID(const std::vector<Record>& records, const std::string& id)
{
    const auto found
        = std::find_if(records.begin(), records.end(), [&](const Record& record) { return record.id == id; });
    return found != records.end() ? std::optional(*found) : std::nullopt;
}

} // namespace

// The order matters: the draft and the note are both made on m_draftSelection, and the last step
// needs the note that createNote() stored.
Task<void> LiveEngineRun::draftsAndNotes()
{
    const auto selection = smokeDraftSelection(m_model->snapshot());
    if (!selection) {
        throw EngineFailure("No textual hunk for a local draft");
    }
    m_draftSelection = *selection;
    co_await createDraft();
    co_await createNote();
    co_await completeAndReopenNote();
    SelfCheckOutput::pass("native private note create/edit/complete/reopen updated its inline card");
}

// Each stage is checked twice, first in the model's list and then on the page's card, so a failure
// shows which of the two fell behind.
Task<void> LiveEngineRun::createDraft()
{
    const auto earlier = idsOf(details().drafts());
    auto submitting = InlineInteraction::submitInlineSmoke(*m_coordinator, m_draftSelection, kDraftBody, "Add draft");
    co_await std::move(submitting);
    // The outcome of the wait is not read; the lookup after it decides and also yields the record.
    auto created = SelfCheckWait::settle(kCreateRounds,
                                         [&] { return madeNow(details().drafts(), earlier, kDraftBody).has_value(); });
    co_await std::move(created);
    const auto draft = madeNow(details().drafts(), earlier, kDraftBody);
    // The composer works inside the page, so an open native editor means that the action took the
    // wrong route, even if the draft exists.
    if (!draft || details().editor()) {
        throw EngineFailure("Inline draft creation failed or opened a sheet");
    }
    // Kept in a member because later steps find the draft again by its id.
    m_createdDraft = *draft;
    auto card = waitForReviewCard(m_createdDraft.id, "draft", std::string(kDraftBody));
    co_await std::move(card);

    auto editing = InlineInteraction::editInlineSmoke(*m_coordinator, m_createdDraft.id, kEditedDraftBody);
    co_await std::move(editing);
    // The same condition serves as the wait's goal and as the verdict after it. It looks the draft
    // up by id because the edit changes the body.
    const auto edited = [this] {
        const auto draft = withID(details().drafts(), m_createdDraft.id);
        return draft && draft->body == kEditedDraftBody;
    };
    auto settling = SelfCheckWait::settle(kEditRounds, edited);
    co_await std::move(settling);
    if (!edited() || details().editor()) {
        throw EngineFailure("Inline draft update failed");
    }
    auto editedCard = waitForReviewCard(m_createdDraft.id, "draft", std::string(kEditedDraftBody));
    co_await std::move(editedCard);
    SelfCheckOutput::pass("native selection \u2192 local draft create/edit \u2192 engine SQLite \u2192 inline card");
}

// Follows createDraft() on the same lines, with the note's own button. The two cards can therefore
// sit side by side, and the wait tells them apart by id and kind.
Task<void> LiveEngineRun::createNote()
{
    // Read from the notes, not the drafts: each list is compared only with its own earlier ids.
    const auto earlier = idsOf(details().privateNotes());
    auto submitting = InlineInteraction::submitInlineSmoke(*m_coordinator, m_draftSelection, kNoteBody, "Save note");
    co_await std::move(submitting);
    auto created = SelfCheckWait::settle(
        kCreateRounds, [&] { return madeNow(details().privateNotes(), earlier, kNoteBody).has_value(); });
    co_await std::move(created);
    const auto note = madeNow(details().privateNotes(), earlier, kNoteBody);
    if (!note || details().editor()) {
        throw EngineFailure("Inline note creation failed or opened a sheet");
    }
    m_createdNote = *note;
    // The card must be on the page before editInlineSmoke() runs, since that presses Edit only
    // once.
    auto card = waitForReviewCard(m_createdNote.id, "note", std::string(kNoteBody));
    co_await std::move(card);

    auto editing = InlineInteraction::editInlineSmoke(*m_coordinator, m_createdNote.id, kEditedNoteBody);
    co_await std::move(editing);
    auto settling = SelfCheckWait::settle(kEditRounds, [this] {
        const auto note = withID(details().privateNotes(), m_createdNote.id);
        return note && note->body == kEditedNoteBody;
    });
    co_await std::move(settling);
    // An edit that did not arrive shows on the card below.
    if (details().editor()) {
        throw EngineFailure("Inline note editing opened a sheet");
    }
    auto editedCard = waitForReviewCard(m_createdNote.id, "note", std::string(kEditedNoteBody));
    co_await std::move(editedCard);
}

// The note this run made, looked up by its id: on a real pull request the
// list may start with one of the reviewer's own notes, which must stay as
// it is.
Task<void> LiveEngineRun::completeAndReopenNote()
{
    const auto note = withID(details().privateNotes(), m_createdNote.id);
    if (!note) {
        throw EngineFailure("Missing private note");
    }
    // Called on the model directly, unlike the creation and the edits, which go through the page.
    auto completing = details().noteDoneButtonTapped(*note);
    co_await std::move(completing);
    // Shows only that the card is still there with the edited text; whether the note counts as
    // done is read from the model next.
    auto completedCard = waitForReviewCard(m_createdNote.id, "note", std::string(kEditedNoteBody));
    co_await std::move(completedCard);

    const auto done = withID(details().privateNotes(), m_createdNote.id);
    if (!done || !done->done) {
        throw EngineFailure("Note completion did not persist");
    }
    // Passes the record just looked up, whose `done` is true, rather than the older copy from
    // before the completion, so that the second tap starts from the completed state.
    auto reopening = details().noteDoneButtonTapped(*done);
    co_await std::move(reopening);
    auto reopenedCard = waitForReviewCard(m_createdNote.id, "note", std::string(kEditedNoteBody));
    co_await std::move(reopenedCard);
}

} // namespace quillet
