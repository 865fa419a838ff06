// Viewed marks: syncing them with the engine, changing one at once with a
// rollback when the engine refuses, and counting them.

#include "review/ReviewModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "engine/DiffRequests.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr const char* kViewedRefusal = "Viewed state can only be changed in the current All changes view.";

} // namespace

// As with the other concern structs, each operation locks the model, copies what it needs and
// gives the model up while it waits.
struct ReviewModel::Viewed {
    static Task<void> refresh(std::weak_ptr<ReviewModel> weak);
    static Task<void> set(std::weak_ptr<ReviewModel> weak, std::string scopeKey, std::string path, bool viewed);
    static Task<void> toggle(std::weak_ptr<ReviewModel> weak, std::string path);
};

Task<ViewedSync> ReviewModel::requestViewedSync(std::string scopeKey)
{
    return engine::syncViewed(engineRequest(), scopeKey);
}

// Both sets are replaced as a whole, so a mark the sync doesn't contain disappears. For this
// reason `refresh` doesn't start while a mark is being saved.
void ReviewModel::applyViewedSync(const ViewedSync& sync)
{
    m_viewedPaths = std::set<std::string>(sync.viewedPaths.begin(), sync.viewedPaths.end());
    m_changedSinceViewed = std::set<std::string>(sync.changedPaths.begin(), sync.changedPaths.end());
    m_viewedSyncError = sync.syncError;
    rebuildExplorer();
    notify(ReviewConcern::viewed);
}

Task<void> ReviewModel::refreshViewedButtonTapped()
{
    return Viewed::refresh(weak_from_this());
}

Task<void> ReviewModel::Viewed::refresh(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    // Besides a closing window or a review that isn't live, a running load, save or sync also
    // makes this do nothing, without an error.
    if (!self || !self->m_live || self->m_busy || self->m_windowIsClosing || !self->m_savingViewed.empty()
        || self->m_syncingViewed) {
        co_return;
    }
    const std::string key = self->m_snapshot.scope.key;
    const std::string generation = self->m_viewedSyncGeneration;
    self->m_syncingViewed = true;
    self->notify(ReviewConcern::viewed);
    // Built before `self` is moved away in the next statement.
    Task<ViewedSync> request = self->requestViewedSync(key);
    auto sync = co_await awaitFor(std::move(self), std::move(request));
    if (!(self = std::move(sync.self))) {
        co_return;
    }
    // The answer counts only for the same scope key and sync generation in an open window.
    const bool current
        = self->m_snapshot.scope.key == key && self->m_viewedSyncGeneration == generation && !self->m_windowIsClosing;
    if (current && sync.value) {
        self->applyViewedSync(*sync.value);
    } else if (current) {
        // On failure the marks keep their last known state and only the error text changes.
        self->m_viewedSyncError = describeError(sync.failure);
    }
    // A replaced snapshot has cleared the flag already and may run a sync of
    // its own.
    if (self->m_viewedSyncGeneration == generation) {
        self->m_syncingViewed = false;
    }
    self->notify(ReviewConcern::viewed);
}

// Marks belong to the pull request's full diff, so they can't be set from a range or with
// whitespace hidden. Loads and syncs also block them, as either may replace the sets a change
// would edit.
bool ReviewModel::canSetViewed() const
{
    return m_live && !whitespaceHidden() && !m_displayLoading && !m_busy && !m_syncingViewed && !m_windowIsClosing
        && !m_ranges->active() && !m_ranges->loading();
}

Task<void> ReviewModel::setViewed(std::string scopeKey, std::string path, bool viewed)
{
    return Viewed::set(weak_from_this(), std::move(scopeKey), std::move(path), viewed);
}

// The mark is changed and drawn first and sent afterwards; a failed send restores the earlier
// state. The task ends normally on success, with `EngineFailure` when refused, with
// `CancellationError` when the model, review or window has gone, and otherwise with the sender's
// own failure.
Task<void> ReviewModel::Viewed::set(std::weak_ptr<ReviewModel> weak, std::string scopeKey, std::string path,
                                    bool viewed)
{
    auto self = weak.lock();
    if (!self) {
        throw CancellationError();
    }
    const auto& files = self->m_snapshot.diff.files;
    const bool inDiff = std::any_of(files.begin(), files.end(), [&](const DiffFile& f) { return f.path == path; });
    // The key comparison refuses a click from a page that still shows an earlier display. A second
    // change of a path waiting for its answer is refused too, so the rollback has just one earlier
    // state to restore.
    if (!self->canSetViewed() || scopeKey != self->displayedScopeKey() || self->m_savingViewed.count(path) || !inDiff) {
        throw EngineFailure(kViewedRefusal);
    }
    const std::string generation = self->m_reviewGeneration;
    const std::string requestID = newUUID();
    // Both marks are remembered because marking a file as viewed also clears its changed mark.
    const bool wasViewed = self->m_viewedPaths.count(path) > 0;
    const bool wasChanged = self->m_changedSinceViewed.count(path) > 0;
    const auto previousSelection = self->m_selectedPath;

    // The request ID records who owns the saving mark; it is checked before the mark is removed.
    self->m_viewedRequests[path] = requestID;
    self->m_savingViewed.insert(path);
    if (viewed) {
        self->m_viewedPaths.insert(path);
        self->m_changedSinceViewed.erase(path);
    } else {
        self->m_viewedPaths.erase(path);
    }
    self->rebuildExplorer();
    // Read after the rebuild, so that navigation during the wait can be told by a different
    // number.
    const std::int64_t navigationMark = self->m_fileNavigationSequence;
    self->notify(ReviewConcern::viewed);
    self->pushToRenderer();
    // The snapshot's own key equals `scopeKey` here, since `canSetViewed()` has ruled out both
    // variants.
    Task<void> send = self->m_sendViewed(self->m_snapshot.scope.key, path, viewed);
    auto sent = co_await awaitFor(std::move(self), std::move(send));
    if (!(self = std::move(sent.self))) {
        throw CancellationError();
    }
    const std::exception_ptr failure = sent.failure;
    std::exception_ptr outcome;
    const bool current = self->m_reviewGeneration == generation && !self->m_windowIsClosing;
    // The sets may now describe another review, so nothing is rolled back.
    if (!current) {
        outcome = std::make_exception_ptr(CancellationError());
    } else if (failure) {
        if (wasViewed) {
            self->m_viewedPaths.insert(path);
        } else {
            self->m_viewedPaths.erase(path);
        }
        if (wasChanged) {
            self->m_changedSinceViewed.insert(path);
        } else {
            self->m_changedSinceViewed.erase(path);
        }
        self->rebuildExplorer();
        // Selects the file again if it was selected before the change, but not when the reader has
        // moved on in the meantime.
        if (previousSelection == path && self->m_fileNavigationSequence == navigationMark) {
            self->setSelectedPath(path);
        }
        self->notify(ReviewConcern::viewed);
        self->pushToRenderer();
        outcome = failure;
    }
    // If the review was replaced, a newer request may be saving the same path. Its ID is
    // different, and its saving mark must stay until its own answer.
    auto owner = self->m_viewedRequests.find(path);
    if (owner != self->m_viewedRequests.end() && owner->second == requestID) {
        self->m_viewedRequests.erase(owner);
        self->m_savingViewed.erase(path);
        self->notify(ReviewConcern::viewed);
        self->pushToRenderer();
    }
    // Thrown last, so the saving mark is released on failure as well.
    if (outcome) {
        std::rethrow_exception(outcome);
    }
}

Task<void> ReviewModel::viewedButtonTapped(std::string path)
{
    return Viewed::toggle(weak_from_this(), std::move(path));
}

Task<void> ReviewModel::Viewed::toggle(std::weak_ptr<ReviewModel> weak, std::string path)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // The direction follows the current mark: a path in `m_viewedPaths` becomes unviewed, any
    // other becomes viewed.
    const bool viewed = !self->m_viewedPaths.count(path);
    Task<void> change = set(weak, self->displayedScopeKey(), path, viewed);
    auto changed = co_await awaitFor(std::move(self), std::move(change));
    std::optional<std::string> failure;
    // A cancellation is dropped silently, because the review it concerned is no longer shown.
    // Other failures end here as error text instead of reaching the caller.
    try {
        changed.rethrowFailure();
    } catch (const CancellationError&) {
    } catch (const Error& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure && (self = std::move(changed.self))) {
        self->m_error = failure;
        self->notify(ReviewConcern::status);
    }
}

// The selected path must also be in the file tree, and its previous change must have been
// answered.
bool ReviewModel::canToggleSelectedViewed() const
{
    return canSetViewed() && m_selectedPath && !m_savingViewed.count(*m_selectedPath)
        && m_fileTree.files.count(*m_selectedPath);
}

Task<void> ReviewModel::toggleSelectedViewed()
{
    if (!canToggleSelectedViewed()) {
        // Callers always get a task they can await. The lambda captures nothing, so its coroutine
        // may outlive the temporary lambda object.
        return []() -> Task<void> {
            co_return;
        }();
    }
    return viewedButtonTapped(*m_selectedPath);
}

// Counts within the files on display, not the size of `m_viewedPaths`: with five viewed paths, of
// which a range contains two, the result is 2.
std::size_t ReviewModel::displayedViewedCount() const
{
    const DisplayedSnapshot shown = displayedSnapshot();
    return static_cast<std::size_t>(std::count_if(shown->diff.files.begin(), shown->diff.files.end(),
                                                  [&](const DiffFile& f) { return m_viewedPaths.count(f.path) > 0; }));
}

} // namespace quillet
