// Agent notes shown in the diff, cards activated on the page, and the thread,
// reply and review-submission actions around them.

#include "review/ReviewModel.h"

#include "core/ModelAwait.h"
#include "review/NewUUID.h"

#include <glib.h>

#include <algorithm>

namespace quillet {

namespace {

// The hosting service of every clone the engine knows.
constexpr const char* kHostingWebHost = "github.com";

} // namespace

// The member functions pass weak_from_this() to these coroutines, and each one locks the pointer
// itself and returns at once if the model is gone. After a wait, self is taken back from the
// awaited result and tested for null before it is used again.
struct ReviewModel::Threads {
    static Task<void> activateComment(std::weak_ptr<ReviewModel> weak, std::string scopeKey, std::string kind,
                                      std::string id);
    static Task<void> showThread(std::weak_ptr<ReviewModel> weak, std::string threadID);
    static Task<void> review(std::weak_ptr<ReviewModel> weak);

    // The content the operation started on is still the one shown.
    static auto sameRevision(const std::string& revision)
    {
        // The lambda holds a reference to the revision, not a copy, so the caller's string must
        // outlive the wait. showThread and review keep it as a local of their coroutine for that
        // reason.
        return [&revision](const ReviewModel& model) {
            return model.m_snapshotRevision == revision;
        };
    }
};

// Filters the agent notes by the comment mode: "full" gives every note, "new-side" only those on
// the right side whose lines the displayed snapshot accepts, and any other mode an empty list.
std::vector<PreviewNote> ReviewModel::displayedNotes() const
{
    const std::string mode = commentMode();
    if (mode == "full") {
        return m_notes;
    }
    std::vector<PreviewNote> notes;
    if (mode == "new-side") {
        // Taken once, before the loop, so that the snapshot is not built anew for each note.
        const DisplayedSnapshot shown = displayedSnapshot();
        std::copy_if(m_notes.begin(), m_notes.end(), std::back_inserter(notes), [&](const PreviewNote& note) {
            return note.selection.side == LineSelection::Side::right && shown->accepts(note.selection);
        });
    }
    return notes;
}

std::optional<std::string> ReviewModel::pullRequestLink(bool files) const
{
    auto repo = std::find_if(m_repos.begin(), m_repos.end(),
                             [&](const EngineRepo& r) { return r.id == m_snapshot.scope.repoId; });
    if (repo == m_repos.end()) {
        return std::nullopt;
    }
    // Owner and name come from the clone's remote; one that would need
    // escaping (a space, "#", "?") would not make the pull request's address,
    // so it gives no link rather than a wrong one.
    for (const std::string* part : {&repo->owner, &repo->name}) {
        // With no extra characters allowed, everything but letters, digits, "-", ".", "_" and "~"
        // is escaped: "a b" becomes "a%20b", differs from the part and so yields no link. The
        // string belongs to this function and is compared before it is freed.
        gchar* escaped = g_uri_escape_string(part->c_str(), nullptr, FALSE);
        const bool plain = *part == escaped;
        g_free(escaped);
        // An empty part escapes to itself and so counts as plain; it needs its own test, or the
        // path would hold an empty segment.
        if (!plain || part->empty()) {
            return std::nullopt;
        }
    }
    std::string link = std::string("https://") + kHostingWebHost + "/" + repo->owner + "/" + repo->name + "/pull/"
        + std::to_string(m_snapshot.scope.prNumber);
    if (files) {
        link += "/files";
    }
    if (!g_uri_is_valid(link.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        return std::nullopt;
    }
    return link;
}

Task<void> ReviewModel::activateComment(std::string scopeKey, std::string kind, std::string id)
{
    return Threads::activateComment(weak_from_this(), std::move(scopeKey), std::move(kind), std::move(id));
}

Task<void> ReviewModel::Threads::activateComment(std::weak_ptr<ReviewModel> weak, std::string scopeKey,
                                                 std::string kind, std::string id)
{
    auto self = weak.lock();
    // A card from a scope other than the displayed one is ignored, so its id is never looked up
    // among the wrong threads, drafts or notes.
    if (!self || scopeKey != self->displayedScopeKey()) {
        co_return;
    }
    auto details = self->m_details;
    if (kind == "question" && self->m_inlineQuestionIDs.count(id)) {
        details->setTab(ReviewDataModel::Tab::agent);
        co_return;
    }
    if (kind == "thread") {
        const auto& threads = details->threads();
        if (std::any_of(threads.begin(), threads.end(), [&](const ReviewThread& t) { return t.id == id; })) {
            // Lets go of the model before waiting; showThread locks the weak pointer again for
            // itself.
            self.reset();
            co_await showThread(weak, std::move(id));
        }
        co_return;
    }
    if (kind == "draft") {
        const auto& drafts = details->drafts();
        auto draft = std::find_if(drafts.begin(), drafts.end(), [&](const ReviewDraft& d) {
            // The id alone is not enough: the draft must also belong to the snapshot's scope and
            // still be in the "local_draft" state, otherwise the click does nothing.
            return d.id == id && d.scopeKey == self->m_snapshot.scope.key && d.state == "local_draft";
        });
        if (draft != drafts.end()) {
            // Copied because the iterator points into the list owned by details, which the next
            // two calls act on.
            const ReviewDraft chosen = *draft;
            details->setTab(ReviewDataModel::Tab::drafts);
            details->editButtonTapped(chosen);
        }
        co_return;
    }
    if (kind == "note") {
        const auto& notes = details->privateNotes();
        auto note = std::find_if(notes.begin(), notes.end(), [&](const PrivateReviewNote& n) { return n.id == id; });
        if (note != notes.end()) {
            const PrivateReviewNote chosen = *note;
            details->editNoteButtonTapped(chosen);
        }
    }
}

Task<void> ReviewModel::showThread(std::string threadID)
{
    return Threads::showThread(weak_from_this(), std::move(threadID));
}

Task<void> ReviewModel::Threads::showThread(std::weak_ptr<ReviewModel> weak, std::string threadID)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const std::string revision = self->m_snapshotRevision;
    auto details = self->m_details;
    const auto& threads = details->threads();
    // Only a thread that is not yet listed costs a reload; a known one is shown without waiting.
    if (std::none_of(threads.begin(), threads.end(), [&](const ReviewThread& t) { return t.id == threadID; })) {
        auto reload = details->refresh(ReviewDataModel::Resource::threads);
        auto reloaded = co_await awaitFor(std::move(self), std::move(reload), sameRevision(revision));
        // Comes before the null test, so a failure carried by the result reaches the caller even
        // when self is empty.
        reloaded.rethrowFailure();
        if (!(self = std::move(reloaded.self))) {
            co_return;
        }
    }
    // The thread may still be unknown after the reload; then nothing is focused.
    const auto thread = details->showThread(threadID);
    if (!thread) {
        co_return;
    }
    // An outdated thread, or one without a line, is shown in the inspector only.
    if (const auto lines = thread->anchor(self->m_snapshot)) {
        // focus ignores lines the snapshot does not accept, and turns to all changes first if the
        // present view refuses actions on them.
        self->focus(*lines);
    }
}

void ReviewModel::replyButtonTapped(const std::string& threadID)
{
    if (!m_live || m_busy || m_submission->submitting()) {
        return;
    }
    const auto& threads = m_details->threads();
    auto thread = std::find_if(threads.begin(), threads.end(), [&](const ReviewThread& t) { return t.id == threadID; });
    if (thread == threads.end()) {
        return;
    }
    auto link = pullRequestLink(true);
    auto& reply = m_details->reply();
    // A reply being submitted keeps its preview, since opening another would clear its body.
    if (reply.submitting()) {
        return;
    }
    // Opening a new preview also clears the body and the last outcome.
    reply.open(ThreadReplyPreview{newUUID(), m_snapshot.scope, *thread, std::move(link), true});
}

Task<void> ReviewModel::reviewButtonTapped()
{
    return Threads::review(weak_from_this());
}

// Reloads the drafts before opening the submission sheet, so that the sheet lists what the reload
// brought. It does nothing unless the model is live and neither a review nor a reply is being
// submitted.
Task<void> ReviewModel::Threads::review(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->m_live || self->m_submission->submitting() || self->m_details->reply().submitting()) {
        co_return;
    }
    const std::string revision = self->m_snapshotRevision;
    auto details = self->m_details;
    auto reload = details->refresh(ReviewDataModel::Resource::drafts);
    auto reloaded = co_await awaitFor(std::move(self), std::move(reload), sameRevision(revision));
    reloaded.rethrowFailure();
    if (!(self = std::move(reloaded.self))) {
        co_return;
    }
    const auto& errors = details->errors();
    // A failed load can also be recorded in the errors of details instead of being thrown, so
    // passing rethrowFailure does not yet prove that the drafts are current.
    if (auto failed = errors.find(ReviewDataModel::Resource::drafts); failed != errors.end()) {
        // A sheet over a draft list that failed to load would submit the
        // wrong drafts.
        self->m_error = failed->second;
        self->notify(ReviewConcern::status);
        co_return;
    }
    self->m_submission->open(self->m_snapshot.scope, self->m_sourceName, self->pullRequestLink(false),
                             details->drafts());
}

} // namespace quillet
