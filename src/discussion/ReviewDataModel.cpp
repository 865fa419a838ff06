/*
 * Holds the state of the review panel and loads its five resources from the engine. A load stores
 * a fresh token in m_requests and applies its answer only if token and m_generation are still the
 * same, so a later load, a write or a change of review makes older answers void. reviewChanged
 * resets the state and starts all loads when the review is live; resourceChanged merges bursts of
 * changes into few loads. The visible lists and the check summary are computed from this state
 * when asked for.
 */
#include "discussion/ReviewDataModel.h"

#include "core/CountedText.h"
#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "engine/DiscussionRequests.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

const char* ReviewDataModel::label(Tab tab)
{
    switch (tab) {
    case Tab::agent:
        return "Agent";
    case Tab::threads:
        return "Threads";
    case Tab::drafts:
        return "Drafts";
    case Tab::notes:
        return "Notes";
    case Tab::feedback:
        return "Feedback";
    }
    // Reached only by a value outside the enumerators. Without a default label compilers can warn
    // when a new tab is not handled.
    return "";
}

const char* ReviewDataModel::label(ThreadFilter filter)
{
    switch (filter) {
    case ThreadFilter::all:
        return "All";
    case ThreadFilter::unresolved:
        return "Open";
    case ThreadFilter::resolved:
        return "Resolved";
    case ThreadFilter::outdated:
        return "Outdated";
    }
    return "";
}

const char* ReviewDataModel::label(NoteFilter filter)
{
    switch (filter) {
    case NoteFilter::open:
        return "Open";
    case NoteFilter::all:
        return "All";
    case NoteFilter::done:
        return "Done";
    case NoteFilter::outdated:
        return "Outdated";
    }
    return "";
}

std::shared_ptr<ReviewDataModel> ReviewDataModel::create(const ReviewSnapshot& snapshot, EngineRequest request)
{
    // The model must be owned by a shared_ptr, because weak_from_this gives an empty pointer
    // otherwise and loads would end at once.
    std::shared_ptr<ReviewDataModel> model(new ReviewDataModel(snapshot, std::move(request)));
    std::weak_ptr<ReviewDataModel> weak = model;
    // The callback holds the model weakly: the model owns m_reply, and a strong pointer stored
    // there would form a cycle that keeps both alive.
    model->m_reply->onReplied = [weak](const ReviewThread& thread) {
        if (auto self = weak.lock()) {
            self->replyPosted(thread);
        }
    };
    return model;
}

// m_reply is built from the member m_request because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so m_request has to be declared
// before m_reply.
ReviewDataModel::ReviewDataModel(const ReviewSnapshot& snapshot, EngineRequest request)
    : m_threads(snapshot.threads)
    , m_checks(snapshot.checks)
    , m_scope(snapshot.scope)
    , m_generation(newUUID())
    , m_request(std::move(request))
    , m_reply(ThreadReplyModel::create(m_request))
{
}

void ReviewDataModel::setNoteFilter(NoteFilter filter)
{
    // Views are told only about a real change, so setting the same filter again causes no redraw.
    if (m_noteFilter != filter) {
        m_noteFilter = filter;
        notify();
    }
}

void ReviewDataModel::setTab(Tab tab)
{
    if (m_tab != tab) {
        m_tab = tab;
        notify();
    }
}

void ReviewDataModel::setFilter(ThreadFilter filter)
{
    if (m_filter != filter) {
        m_filter = filter;
        notify();
    }
}

void ReviewDataModel::setExpanded(const std::string& threadID, bool expanded)
{
    // Both arms answer whether the set changed: insert says if the id was new, erase how many ids
    // it removed. Expanding an open thread or closing a closed one is silent.
    const bool changed = expanded ? m_expandedThreads.insert(threadID).second : m_expandedThreads.erase(threadID) > 0;
    if (changed) {
        notify();
    }
}

void ReviewDataModel::reviewChanged(const ReviewSnapshot& snapshot, bool live)
{
    m_reply->reviewChanged();
    // Must come before m_editor is reset below. The kept texts themselves are not cleared, so they
    // survive the change of review.
    keepUnsavedBody();
    // From here on, waiting loads and writes that compare generations no longer match. They leave
    // without tidying up, which is why their marks are cleared here.
    m_generation = newUUID();
    m_requests.clear();
    m_changeReloads.clear();
    m_changedAgain.clear();
    m_loading.clear();
    m_errors.clear();
    m_scope = snapshot.scope;
    m_live = live;
    // Threads and checks start from the snapshot; drafts and notes are not taken from it and stay
    // empty until loaded.
    m_threads = snapshot.threads;
    m_checks = snapshot.checks;
    m_drafts.clear();
    m_outdatedDrafts.clear();
    m_privateNotes.clear();
    m_changingNotes.clear();
    m_saving = false;
    m_deleting.clear();
    m_editor.reset();
    m_editorError.reset();
    m_expandedThreads.clear();
    m_selectedThreadID.reset();
    notify();
    // The loads read the new generation and scope, so they start after the state is complete.
    // Without a live review load would return at once.
    if (live) {
        spawn(refreshButtonTapped());
    }
}

struct ReviewDataModel::Loading {
    static Task<void> load(std::weak_ptr<ReviewDataModel> weak, Resource resource);
    static Task<void> reloadChanged(std::weak_ptr<ReviewDataModel> weak, Resource resource, std::string generation);
};

void ReviewDataModel::resourceChanged(Resource resource)
{
    // Changes are dropped while no live review is shown; reviewChanged loads everything when one
    // arrives.
    if (!m_live) {
        return;
    }
    // A reload for this resource is running, so the change is only noted. Three changes during one
    // load thus lead to a single further load, not three.
    if (m_changeReloads.count(resource) > 0) {
        m_changedAgain.insert(resource);
        return;
    }
    m_changeReloads.insert(resource);
    spawn(Loading::reloadChanged(weak_from_this(), resource, m_generation));
}

// A load's answer may predate the last change, so a change during it gets
// one more load; the changes during that one share the next.
Task<void> ReviewDataModel::Loading::reloadChanged(std::weak_ptr<ReviewDataModel> weak, Resource resource,
                                                   std::string generation)
{
    // The model is locked only between loads, so this loop does not keep it alive by itself.
    for (;;) {
        co_await load(weak, resource);
        auto self = weak.lock();
        // reviewChanged has emptied both sets, and an entry found now belongs to a newer loop; it
        // must be left alone.
        if (!self || self->m_generation != generation) {
            co_return;
        }
        // Nothing changed during the last load, so the loop gives up its place and the next change
        // starts a new one. There is no wait between the two erases, so no change can slip in
        // between them.
        if (self->m_changedAgain.erase(resource) == 0) {
            self->m_changeReloads.erase(resource);
            co_return;
        }
    }
}

Task<void> ReviewDataModel::refresh(Resource resource)
{
    return Loading::load(weak_from_this(), resource);
}

Task<void> ReviewDataModel::refreshButtonTapped()
{
    // The loads are independent and joined with whenAll; each keeps its own token, loading mark
    // and error.
    std::vector<Task<void>> loads;
    for (Resource resource : allResources) {
        loads.push_back(Loading::load(weak_from_this(), resource));
    }
    return whenAll(std::move(loads));
}

Task<void> ReviewDataModel::Loading::load(std::weak_ptr<ReviewDataModel> weak, Resource resource)
{
    auto self = weak.lock();
    if (!self || !self->m_live) {
        co_return;
    }
    const std::string generation = self->m_generation;
    const std::string token = newUUID();
    const ReviewScope scope = self->m_scope;
    // The latest load of a resource wins: a second one replaces the token, and the first then
    // finds a foreign token and drops its answer.
    self->m_requests[resource] = token;
    self->m_loading.insert(resource);
    self->m_errors.erase(resource);
    self->notify();

    EngineRequest request = self->m_request;
    auto call = requestLoad(request, resource, scope);
    // The lambda refers to locals of this coroutine, which stay alive during the wait. The token
    // may be missing altogether after reviewChanged, so it is looked up with find.
    auto loaded = co_await awaitFor(std::move(self), std::move(call), [&](const ReviewDataModel& model) {
        auto it = model.m_requests.find(resource);
        return model.m_generation == generation && it != model.m_requests.end() && it->second == token;
    });
    // A superseded load leaves m_loading alone, as the mark may now belong to the load that
    // replaced it.
    if (!(self = std::move(loaded.self))) {
        co_return;
    }
    if (loaded.value) {
        self->apply(resource, std::move(*loaded.value), scope);
    } else {
        // The failure is stored, not thrown, and the list loaded earlier stays in place.
        self->m_errors[resource] = describeError(loaded.failure);
    }
    self->m_loading.erase(resource);
    self->notify();
}

namespace {

// One of the answers a variant `V` holds.
template <class V, class T>
Task<V> asAlternative(Task<T> call)
{
    T value = co_await std::move(call);
    co_return V(std::move(value));
}

} // namespace

Task<ReviewDataModel::Loaded> ReviewDataModel::requestLoad(const EngineRequest& request, Resource resource,
                                                           const ReviewScope& scope)
{
    switch (resource) {
    case Resource::threads:
        return asAlternative<Loaded>(engine::getThreads(request, scope.repoId, scope.prNumber));
    case Resource::checks:
        return asAlternative<Loaded>(engine::getChecks(request, scope.repoId, scope.prNumber));
    case Resource::drafts:
        return asAlternative<Loaded>(engine::listDrafts(request, scope.key));
    case Resource::notes:
        return asAlternative<Loaded>(engine::listNotes(request, scope.key));
    case Resource::outdatedDrafts:
        // Leaves the switch for the return below, so that every path returns a task.
        break;
    }
    return asAlternative<Loaded>(engine::listOutdatedDrafts(request, scope.key));
}

// `resource` must be the one `loaded` was requested for. Current and outdated drafts arrive as the
// same type, so the variant alone cannot tell them apart, and a wrong type would make std::get
// throw.
void ReviewDataModel::apply(Resource resource, Loaded loaded, const ReviewScope& scope)
{
    switch (resource) {
    case Resource::threads:
        m_threads = std::get<std::vector<ReviewThread>>(std::move(loaded));
        break;
    case Resource::checks:
        m_checks = std::get<std::vector<ReviewCheck>>(std::move(loaded));
        break;
    case Resource::drafts: {
        std::vector<ReviewDraft> kept;
        for (auto& draft : std::get<std::vector<ReviewDraft>>(loaded)) {
            // Current drafts carry the key of the shown scope. The outdated list below keeps those
            // with a different key, so a draft cannot pass both filters.
            if (draft.scopeKey == scope.key && draft.isLocal()) {
                kept.push_back(std::move(draft));
            }
        }
        m_drafts = std::move(kept);
        break;
    }
    case Resource::notes: {
        std::vector<PrivateReviewNote> kept;
        for (auto& note : std::get<std::vector<PrivateReviewNote>>(loaded)) {
            // Notes are matched by repository and pull request, not by scope key, so they are kept
            // across pushes.
            if (note.repoId == scope.repoId && note.prNumber == scope.prNumber) {
                kept.push_back(std::move(note));
            }
        }
        m_privateNotes = std::move(kept);
        break;
    }
    case Resource::outdatedDrafts: {
        std::vector<ReviewDraft> kept;
        for (auto& draft : std::get<std::vector<ReviewDraft>>(loaded)) {
            if (draft.scopeKey != scope.key && draft.isLocal()) {
                kept.push_back(std::move(draft));
            }
        }
        m_outdatedDrafts = std::move(kept);
        break;
    }
    }
}

// An unknown id changes nothing and answers nullopt. Otherwise the filter is set to all, since a
// narrower one could hide the thread that is to be shown.
std::optional<ReviewThread> ReviewDataModel::showThread(const std::string& threadID)
{
    auto it = std::find_if(m_threads.begin(), m_threads.end(), [&](const auto& t) { return t.id == threadID; });
    if (it == m_threads.end()) {
        return std::nullopt;
    }
    m_filter = ThreadFilter::all;
    m_tab = Tab::threads;
    m_expandedThreads.insert(threadID);
    m_selectedThreadID = threadID;
    notify();
    return *it;
}

void ReviewDataModel::replyPosted(const ReviewThread& thread)
{
    auto it = std::find_if(m_threads.begin(), m_threads.end(), [&](const auto& t) { return t.id == thread.id; });
    if (it == m_threads.end()) {
        return;
    }
    // A threads load under way may have started before the reply and would overwrite it, so its
    // token is replaced and its marks cleared, as in supersedeRefresh. showThread below does the
    // notifying.
    m_requests[Resource::threads] = newUUID();
    m_loading.erase(Resource::threads);
    m_errors.erase(Resource::threads);
    *it = thread;
    showThread(thread.id);
}

std::vector<ReviewThread> ReviewDataModel::visibleThreads() const
{
    std::vector<ReviewThread> visible;
    for (const auto& thread : m_threads) {
        if (passesFilter(thread)) {
            visible.push_back(thread);
        }
    }
    return visible;
}

// The filters overlap: a thread that is both resolved and outdated passes under either of the two.
bool ReviewDataModel::passesFilter(const ReviewThread& thread) const noexcept
{
    return m_filter == ThreadFilter::all || (m_filter == ThreadFilter::unresolved && !thread.isResolved)
        || (m_filter == ThreadFilter::resolved && thread.isResolved)
        || (m_filter == ThreadFilter::outdated && thread.isOutdated);
}

std::vector<PrivateReviewNote> ReviewDataModel::visibleNotes() const
{
    std::vector<PrivateReviewNote> visible;
    for (const auto& note : m_privateNotes) {
        // Outdated means that the note has no anchor, whether it is done or not.
        const bool keep = m_noteFilter == NoteFilter::all || (m_noteFilter == NoteFilter::open && !note.done)
            || (m_noteFilter == NoteFilter::done && note.done)
            || (m_noteFilter == NoteFilter::outdated && !note.anchor);
        if (keep) {
            visible.push_back(note);
        }
    }
    return visible;
}

std::string ReviewDataModel::checkSummary() const
{
    // Loading and errors come before the counts, because m_checks may still hold an earlier answer
    // then.
    if (m_loading.count(Resource::checks)) {
        return "Loading checks…";
    }
    if (m_errors.count(Resource::checks)) {
        return "Checks unavailable";
    }
    if (m_checks.empty()) {
        return "No checks";
    }
    std::size_t failed = 0;
    std::size_t pending = 0;
    for (const auto& check : m_checks) {
        if (check.conclusion && ReviewCheck::isFailedConclusion(*check.conclusion)) {
            ++failed;
        }
        if (check.status != "completed") {
            ++pending;
        }
    }
    const std::string total = counted(m_checks.size(), "check", "checks");
    // Failures hide pending checks: with 1 failed and 2 pending out of 5, the text starts with "1
    // failed" and the pending ones are not mentioned.
    if (failed > 0) {
        return std::to_string(failed) + " failed · " + total;
    }
    if (pending > 0) {
        return std::to_string(pending) + " pending · " + total;
    }
    return total + " completed";
}

std::string ReviewDataModel::checkSymbol() const
{
    if (m_errors.count(Resource::checks)) {
        return "exclamationmark.triangle";
    }
    // Two passes, so that a failed check late in the list still wins over a pending one before it.
    // An empty list falls through to the plain symbol.
    for (const auto& check : m_checks) {
        if (check.conclusion && ReviewCheck::isFailedConclusion(*check.conclusion)) {
            return "xmark.circle.fill";
        }
    }
    for (const auto& check : m_checks) {
        if (check.status != "completed") {
            return "clock";
        }
    }
    return "checklist";
}

} // namespace quillet
