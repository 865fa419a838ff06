// What the page is sent: the model's state compared with the copies of what
// it was sent last.

#include "window/ReviewPageCoordinator.h"

#include "core/BenchTrace.h"
#include "core/Errors.h"
#include "core/RunInWorker.h"
#include "review/ChangedFileTree.h"
#include "review/ReviewModel.h"
#include "window/PagePush.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quillet {

namespace {

using Json = nlohmann::json;

template <class Record>
Json arrayOf(const std::vector<Record>& records)
{
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(record.toJson());
    }
    return array;
}

std::vector<std::string> noteIDs(const std::vector<PreviewNote>& notes)
{
    std::vector<std::string> ids;
    ids.reserve(notes.size());
    for (const auto& note : notes) {
        ids.push_back(note.id);
    }
    return ids;
}

// Whether the records at `positions` in `records` (all of them without)
// are worth encoding on a worker: many, or long texts.
template <class Record>
bool encodedOffLoop(const std::vector<Record>& records,
                    const std::optional<std::vector<std::size_t>>& positions = std::nullopt)
{
    const std::size_t count = positions ? positions->size() : records.size();
    if (count >= ReviewPageCoordinator::kOffLoopCards) {
        return true;
    }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count && bytes < ReviewPageCoordinator::kOffLoopTextBytes; ++i) {
        bytes += records[positions ? (*positions)[i] : i].textBytes();
    }
    return bytes >= ReviewPageCoordinator::kOffLoopTextBytes;
}

// The positions in `cards` of the cards that `held` lacks or holds
// otherwise, matched by key; none when either list has a key twice, which
// the page could not tell apart.
std::optional<std::vector<std::size_t>> changedCards(const std::vector<ReviewCommentCard>& held,
                                                     const std::vector<ReviewCommentCard>& cards)
{
    std::unordered_map<std::string, const ReviewCommentCard*> heldByKey;
    heldByKey.reserve(held.size());
    for (const auto& card : held) {
        if (!heldByKey.emplace(card.key(), &card).second) {
            return std::nullopt;
        }
    }
    std::unordered_set<std::string> keys;
    keys.reserve(cards.size());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        std::string key = cards[i].key();
        const auto found = heldByKey.find(key);
        if (found == heldByKey.end() || !(*found->second == cards[i])) {
            changed.push_back(i);
        }
        if (!keys.insert(std::move(key)).second) {
            return std::nullopt;
        }
    }
    return changed;
}

// What brings the page's cards to `cards`: the whole list, or with
// `changed` only the cards at those positions and the order of all.
Json commentsMessage(const std::string& scopeKey, const std::vector<ReviewCommentCard>& cards,
                     const std::optional<std::vector<std::size_t>>& changed)
{
    if (!changed) {
        return PagePush::reviewComments(scopeKey, arrayOf(cards));
    }
    std::vector<std::string> keys;
    keys.reserve(cards.size());
    for (const auto& card : cards) {
        keys.push_back(card.key());
    }
    Json comments = Json::array();
    for (const std::size_t position : *changed) {
        comments.push_back(cards[position].toJson());
    }
    return PagePush::reviewCommentChanges(scopeKey, keys, std::move(comments));
}

// A push encoded on a worker, or why it could not be.
struct WorkerEncoding {
    std::optional<EncodedPush> encoded;
    std::exception_ptr failure;
};

template <class Encode>
Task<WorkerEncoding> encodeOnWorker(Encode encode)
{
    // Named, not a temporary of the co_await expression (GCC 12 may
    // destroy those twice).
    Task<EncodedPush> encoding = runInWorker(std::move(encode));
    WorkerEncoding result;
    try {
        result.encoded = co_await std::move(encoding);
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

std::optional<std::string> rangeLabel(const CommitRangeModel& ranges)
{
    const auto& active = ranges.active();
    if (!active) {
        return std::nullopt;
    }
    return active->choice.kind == CommitRangeChoice::Kind::sinceReview ? PagePush::kSinceReviewRangeLabel
                                                                       : PagePush::kPickedCommitsRangeLabel;
}

} // namespace

bool ReviewPageCoordinator::queuePendingPushes()
{
    bool queued = false;
    ReviewModel& model = *m_model;
    // Each message goes out as soon as it is built, behind a snapshot still
    // being encoded.
    const auto send = [&](const Json& message) {
        m_outbox.push(EncodedPush::encode(message));
        queued = true;
    };
    try {
        // Shared, not copied, with the copy of what was sent and with a
        // worker encoding a long list.
        const Cards comments = std::make_shared<const std::vector<ReviewCommentCard>>(model.displayedComments());
        const std::string scopeKey = model.displayedScopeKey();
        const DiffStyle style = model.diffStyle();
        const Theme theme = model.theme();
        const NativeDiffDisplay display = model.diffDisplay();
        const bool hidden = model.whitespaceHidden();

        if (m_sentRevision != model.snapshotRevision()) {
            const std::vector<PreviewNote> notes = model.displayedNotes();
            const std::vector<InlineQuestion> questions = model.displayedQuestions();
            PagePush::SnapshotState state;
            state.diffStyle = toString(style);
            state.theme = toString(theme);
            state.settings = display;
            state.hideWhitespace = hidden;
            state.notes = notes;
            state.wholeFiles = model.snapshot().diff.files;
            state.rangeLabel = rangeLabel(*model.ranges());
            state.canDraft = model.live() && !model.ranges()->loading();
            state.commentMode = model.commentMode();
            state.questions = arrayOf(questions);
            state.selectedPath = model.selectedPath();
            state.viewedPaths = model.viewedPaths();
            state.savingViewedPaths = model.savingViewed();
            state.canSetViewed = model.canSetViewed();
            queueSnapshot(*model.displayedSnapshot(), std::move(state), comments);
            queued = true;
            m_sentRevision = model.snapshotRevision();
            m_sentPath.reset();
            m_sentOverview.reset();
            m_sentFocus = -1;
            m_sentStyle = style;
            m_sentTheme = theme;
            m_sentNotes = noteIDs(notes);
            m_sentComments = comments;
            m_sentCommentsScope = scopeKey;
            m_sentQuestions = questions;
        }

        if (m_sentStyle != style || m_sentTheme != theme || m_sentDisplay != display || m_sentHidden != hidden) {
            send(PagePush::display(toString(style), toString(theme), display, hidden));
            m_sentStyle = style;
            m_sentTheme = theme;
            m_sentDisplay = display;
            m_sentHidden = hidden;
        }

        const std::vector<PreviewNote> notes = model.displayedNotes();
        if (auto ids = noteIDs(notes); ids != m_sentNotes) {
            send(PagePush::notes(scopeKey, notes));
            m_sentNotes = std::move(ids);
        }

        if (!m_sentComments || m_sentCommentsScope != scopeKey || *comments != *m_sentComments) {
            queueComments(scopeKey, comments);
            queued = true;
        }

        if (auto questions = model.displayedQuestions(); questions != m_sentQuestions) {
            send(PagePush::questions(scopeKey, arrayOf(questions)));
            m_sentQuestions = std::move(questions);
        }

        const auto& selectedPath = model.selectedPath();
        const auto& viewed = model.viewedPaths();
        const auto& saving = model.savingViewed();
        const bool canSetViewed = model.canSetViewed();
        if (selectedPath != m_sentSelectedPath || m_sentViewed != viewed || m_sentSaving != saving
            || m_sentCanSetViewed != canSetViewed) {
            send(PagePush::fileState(scopeKey, selectedPath, viewed, saving, canSetViewed));
            m_sentSelectedPath = selectedPath;
            m_sentViewed = viewed;
            m_sentSaving = saving;
            m_sentCanSetViewed = canSetViewed;
        }

        if (selectedPath && selectedPath != m_sentPath) {
            ++m_sequence;
            send(PagePush::focusFile(scopeKey, *selectedPath, m_sequence));
            m_sentPath = selectedPath;
            BenchTrace::mark("focus-sent", *selectedPath);
        }

        OverviewWireState overview = model.overview()->wireState(model.canGenerateOverview());
        if (m_sentOverview != overview) {
            send(PagePush::overview(scopeKey, overview.toJson()));
            m_sentOverview = std::move(overview);
        }

        const auto& composer = model.composerEditor();
        const auto& saved = model.details()->lastSavedEditorID();
        if (composer && saved == composer->editorID && m_sentComposerSaved != saved) {
            send(PagePush::composerSaved(scopeKey, composer->selection));
            m_sentComposerSaved = saved;
        }

        if (m_sentFocus != model.focusSequence() && model.agentFocus()) {
            send(PagePush::focusLines(scopeKey, *model.agentFocus(), model.focusSequence()));
            m_sentFocus = model.focusSequence();
        }
    } catch (...) {
        // What was built before the failure still goes out; the failing
        // message's copies are unchanged, so the next run tries it again.
        showError(kEncodeFailurePrefix + describeError(std::current_exception()));
    }
    return queued;
}

void ReviewPageCoordinator::queueSnapshot(const ReviewSnapshot& shown, PagePush::SnapshotState state, Cards cards)
{
    // A long diff, or a review of thousands of threads or long comments
    // (their records and their cards), is encoded on a worker.
    if (shown.diff.patch.size() < kOffLoopSnapshotBytes && !encodedOffLoop(*cards) && !encodedOffLoop(shown.threads)) {
        state.comments = arrayOf(*cards);
        const ReviewSnapshot ordered = shown.inFileTreeOrder(m_model->fileTree().orderedPaths());
        m_outbox.push(EncodedPush::encodeSnapshot(PagePush::snapshotFrame(ordered, state), ordered.diff.patch));
        return;
    }
    // The copy is the worker's own, as the model may replace its snapshot
    // before the worker is done; it shares the model's diff text, which
    // nothing changes in place.
    const std::uint64_t ticket = m_outbox.reserve("snapshot");
    m_encodingSnapshot = ticket;
    spawn(encodeSnapshot(weak_from_this(), ticket, shown, std::move(state), std::move(cards),
                         m_model->fileTree().orderedPaths()));
}

void ReviewPageCoordinator::queueComments(const std::string& scopeKey, Cards cards)
{
    // Only what changed when the page is known to hold the cards last sent,
    // of the same review; the whole list otherwise.
    std::optional<std::vector<std::size_t>> changed;
    if (m_sentComments && m_sentCommentsScope == scopeKey) {
        changed = changedCards(*m_sentComments, *cards);
    }
    m_sentComments = cards;
    m_sentCommentsScope = scopeKey;
    if (!encodedOffLoop(*cards, changed)) {
        m_outbox.push(EncodedPush::encode(commentsMessage(scopeKey, *cards, changed)));
        return;
    }
    // The cards are shared, never changed in place: the worker reads them
    // while the main loop compares the next ones with them.
    const std::uint64_t ticket = m_outbox.reserve(changed ? "reviewCommentChanges" : "reviewComments");
    spawn(encodeComments(weak_from_this(), ticket, scopeKey, std::move(cards), std::move(changed)));
}

Task<void> ReviewPageCoordinator::encodeComments(std::weak_ptr<ReviewPageCoordinator> weak, std::uint64_t ticket,
                                                 std::string scopeKey, Cards cards,
                                                 std::optional<std::vector<std::size_t>> changed)
{
    auto encode = [scopeKey = std::move(scopeKey), cards = std::move(cards), changed = std::move(changed)]() {
        return EncodedPush::encode(commentsMessage(scopeKey, *cards, changed));
    };
    Task<WorkerEncoding> encoding = encodeOnWorker(std::move(encode));
    WorkerEncoding result = co_await std::move(encoding);
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    if (result.encoded) {
        // Dropped here when a newer snapshot took its place meanwhile.
        self->m_outbox.fill(ticket, std::move(*result.encoded));
        co_return;
    }
    self->m_outbox.withdraw(ticket);
    // Not sent after all, and the changes sent after it built on it: the
    // next update sends the whole list.
    self->m_sentComments.reset();
    self->showError(kEncodeFailurePrefix + describeError(result.failure));
}

Task<void> ReviewPageCoordinator::encodeSnapshot(std::weak_ptr<ReviewPageCoordinator> weak, std::uint64_t ticket,
                                                 ReviewSnapshot snapshot, PagePush::SnapshotState state, Cards cards,
                                                 std::vector<std::string> orderedPaths)
{
    auto encode = [snapshot = std::move(snapshot), state = std::move(state), cards = std::move(cards),
                   orderedPaths = std::move(orderedPaths)]() mutable {
        state.comments = arrayOf(*cards);
        // The file lists are written into the text one file at a time
        // instead of being held as JSON trees of the whole lists, and
        // the diff text is escaped only as the page reads the message:
        // the message shares the model's text instead of holding an
        // escaped copy as large.
        const std::vector<DiffFile> files
            = ChangedFileTree::inTreeOrder(std::exchange(snapshot.diff.files, {}), orderedPaths);
        const std::vector<DiffFile> wholeFiles = std::move(state.wholeFiles);
        state.wholeFiles.clear();
        return EncodedPush::encodeSplicedSnapshot(PagePush::snapshotFrame(snapshot, state), files, wholeFiles,
                                                  snapshot.diff.patch);
    };
    Task<WorkerEncoding> encoding = encodeOnWorker(std::move(encode));
    WorkerEncoding result = co_await std::move(encoding);
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const bool latest = self->m_encodingSnapshot == ticket;
    if (latest) {
        self->m_encodingSnapshot.reset();
    }
    if (result.encoded) {
        BenchTrace::mark("snapshot-encoded");
        BenchTrace::memory("snapshot-encoded");
        // A newer snapshot may have taken its place meanwhile; then it is
        // dropped here.
        self->m_outbox.fill(ticket, std::move(*result.encoded));
        co_return;
    }
    self->m_outbox.withdraw(ticket);
    if (latest) {
        // As with a snapshot that failed on the main loop: the next update
        // tries it again, with the whole card list the changes sent since
        // built on.
        self->m_sentRevision.reset();
        self->m_sentComments.reset();
        self->showError(kEncodeFailurePrefix + describeError(result.failure));
    }
}

} // namespace quillet
