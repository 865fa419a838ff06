// Loading a pull request through the engine, refreshing it, and installing
// a new snapshot.

#include "review/ReviewModel.h"

#include "core/BenchTrace.h"
#include "core/CountedText.h"
#include "core/DiffPayloadReader.h"
#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "core/RunInWorker.h"
#include "engine/DiffRequests.h"
#include "engine/RepoRequests.h"
#include "review/LiveStatusText.h"
#include "review/NewUUID.h"

#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

// Hands back the pages of freed blocks in the middle of the heap. Blocks of
// up to several megabytes come from the heap (see main), and what a large
// answer freed there stays resident until something of its size reuses
// it; this is asked for where megabytes have just been freed.
void releaseFreedMemory()
{
    malloc_trim(0);
}

struct DecodedDiff {
    DiffPayload diff;
    ChangedFileTree tree;
};

// The diff, decoded as its line is parsed (on a worker for a large one)
// and then given the tree of its files on a worker: for a large pull request
// the tree of every file's record in the reply, several times the size of
// the records, would be the largest thing held while the window is made,
// and the sorting of thousands of names would hold up the main loop right
// when the window is to show them.
Task<DecodedDiff> fetchDiff(std::shared_ptr<EngineClient> client, std::string scopeKey)
{
    auto reader = std::make_shared<DiffPayloadReader>();
    Task<JSONValue> request = engine::getDiff(std::move(client), EngineRequestPath::reviewModel, scopeKey, reader);
    JSONValue reply = co_await std::move(request);
    auto decode = [reader = std::move(reader), reply = std::move(reply)]() mutable {
        // An answer that named its request after its result came whole; its
        // diff text is moved out of it, not copied.
        DiffPayload diff = reader->received() ? reader->take() : DiffPayload::fromJson(reply.take());
        ChangedFileTree tree(diff.files);
        reply = JSONValue();
        releaseFreedMemory();
        return DecodedDiff{std::move(diff), std::move(tree)};
    };
    // Named, not a temporary of the co_await expression (GCC 12 may destroy
    // those twice).
    Task<DecodedDiff> decoding = runInWorker(std::move(decode));
    co_return co_await std::move(decoding);
}

// Fetches the diff and the viewed marks side by side; a failed diff cancels
// the sync and fails with the diff's error.
Task<FetchedPR> fetchDiffAndSync(std::shared_ptr<EngineClient> client, EnginePRDetail detail)
{
    auto diffResult = std::make_shared<OneShot<DecodedDiff>>();
    auto syncResult = std::make_shared<OneShot<ViewedSync>>();
    CancellationToken syncCancel;
    spawn(deliverTo(fetchDiff(client, detail.scope.key), diffResult));
    spawn(deliverTo(
        engine::syncViewed(makeEngineRequest(client, EngineRequestPath::reviewModel, syncCancel), detail.scope.key),
        syncResult));
    auto diff = co_await settle(diffResult->take());
    if (diff.failure) {
        syncCancel.cancel();
        co_await settle(syncResult->wait());
        std::rethrow_exception(diff.failure);
    }
    ViewedSync sync = co_await syncResult->take();
    co_return FetchedPR{std::move(detail), std::move(diff.value->diff), std::move(diff.value->tree), std::move(sync)};
}

// The pull request's detail, then its diff and viewed marks.
Task<FetchedPR> fetchPR(std::shared_ptr<EngineClient> client, std::string repoID, std::int64_t number)
{
    auto open = engine::openPR(makeEngineRequest(client, EngineRequestPath::reviewModel), repoID, number);
    EnginePRDetail detail = co_await std::move(open);
    co_return co_await fetchDiffAndSync(std::move(client), std::move(detail));
}

} // namespace

struct ReviewModel::Loading {
    static Task<void> loadReviewWindow(std::weak_ptr<ReviewModel> weak, ReviewWindowKey key);
    static Task<void> openPR(std::weak_ptr<ReviewModel> weak, std::string repoID, std::int64_t number);
    static Task<void> refresh(std::weak_ptr<ReviewModel> weak);
};

Task<void> ReviewModel::loadReviewWindow(ReviewWindowKey key)
{
    return Loading::loadReviewWindow(weak_from_this(), std::move(key));
}

Task<void> ReviewModel::Loading::loadReviewWindow(std::weak_ptr<ReviewModel> weak, ReviewWindowKey key)
{
    auto self = weak.lock();
    if (!self || self->m_startupFinished || self->m_windowIsClosing || self->m_busy) {
        co_return;
    }
    self->raiseBusy();
    EngineRequest request = self->engineRequest();
    auto agent = self->m_agent;

    auto checkEnvironment = engine::checkEnvironment(request);
    auto environment = co_await awaitFor(std::move(self), std::move(checkEnvironment));
    if (!(self = std::move(environment.self))) {
        co_return;
    }
    std::exception_ptr failure = environment.failure;
    if (!failure) {
        self->m_environmentMessage = environmentText(*environment.value);
        self->notify(ReviewConcern::status);

        auto listRepos = engine::listRepos(request);
        auto repos = co_await awaitFor(std::move(self), std::move(listRepos));
        if (!(self = std::move(repos.self))) {
            co_return;
        }
        failure = repos.failure;
        if (!failure) {
            self->m_repos = std::move(*repos.value);
            self->notify(ReviewConcern::snapshot);
        }
    }

    if (!failure) {
        auto agents = co_await awaitFor(std::move(self), agent->discoverAgents());
        if (!(self = std::move(agents.self))) {
            co_return;
        }
        if (agents.failure) {
            std::rethrow_exception(agents.failure);
        }
        if (!self->m_windowIsClosing) {
            auto opening = openPR(weak, key.repoId, key.prNumber);
            auto opened = co_await awaitFor(std::move(self), std::move(opening));
            if (!(self = std::move(opened.self))) {
                co_return;
            }
            if (opened.failure) {
                std::rethrow_exception(opened.failure);
            }
        }
    }

    if (failure) {
        self->m_error = describeError(failure);
    }
    self->m_startupFinished = true;
    self->lowerBusy();
}

Task<void> ReviewModel::openPR(std::string repoID, std::int64_t number)
{
    return Loading::openPR(weak_from_this(), std::move(repoID), number);
}

Task<void> ReviewModel::Loading::openPR(std::weak_ptr<ReviewModel> weak, std::string repoID, std::int64_t number)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const std::string token = newUUID();
    const std::string statusBefore = self->m_status;
    if (!self->beginOpenPR(repoID, number, token)) {
        co_return;
    }

    auto fetch = fetchPR(self->m_engine, repoID, number);
    auto fetched = co_await awaitFor(std::move(self), std::move(fetch));
    if (!(self = std::move(fetched.self))) {
        co_return;
    }
    const bool current = self->m_loadingGeneration == token;
    if (fetched.failure || !current || self->m_windowIsClosing) {
        if (fetched.failure && current) {
            self->m_error = describeError(fetched.failure);
            self->m_status = self->m_live
                ? "Couldn't refresh PR #" + std::to_string(number) + ". The previous diff is still open."
                : "Couldn't load PR #" + std::to_string(number) + ". Use Refresh PR to retry.";
            self->notify(ReviewConcern::status);
        }
        self->lowerBusy();
        co_return;
    }

    const std::size_t fileCount = fetched.value->diff.files.size();
    BenchTrace::mark("diff-answered");
    BenchTrace::memory("diff-answered");
    if (!self->installPR(std::move(*fetched.value), token, statusBefore)) {
        self->lowerBusy();
        co_return;
    }
    BenchTrace::mark("snapshot-installed");
    BenchTrace::memory("snapshot-installed");
    // The previous snapshot, and what showing the new one frees, are handed
    // back once the main loop is idle.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            releaseFreedMemory();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    if (self->m_preferences->value().hideWhitespace) {
        const std::string generation = self->m_reviewGeneration;
        auto showing = self->whitespaceDisplayChanged();
        auto shown = co_await awaitFor(std::move(self), std::move(showing));
        if (!(self = std::move(shown.self))) {
            co_return;
        }
        if (shown.failure) {
            std::rethrow_exception(shown.failure);
        }
        if (self->m_reviewGeneration != generation) {
            self->lowerBusy();
            co_return;
        }
    }
    self->m_status = liveStatus(self->m_repos, repoID, number, fileCount);
    self->notify(ReviewConcern::status);
    self->lowerBusy();
}

bool ReviewModel::beginOpenPR(const std::string& repoID, std::int64_t number, const std::string& token)
{
    if (m_submission->submitting() || m_details->reply().submitting() || m_windowIsClosing) {
        return false;
    }
    if (m_windowKey && (m_windowKey->repoId != repoID || m_windowKey->prNumber != number)) {
        return false;
    }
    m_loadingGeneration = token;
    if (m_snapshot.scope.repoId != repoID || m_snapshot.scope.prNumber != number) {
        m_prDetails.reset();
    }
    raiseBusy();
    m_status = "Fetching PR #" + std::to_string(number) + " through the engine…";
    notify(ReviewConcern::snapshot | ReviewConcern::status);
    return true;
}

// Holds the model's notifications for the length of a scope; the observers
// run once at its end if anything changed.
struct ReviewModel::NotifyHold {
    explicit NotifyHold(ReviewModel& model) : m_model(model) { ++m_model.m_notifyHolds; }
    ~NotifyHold()
    {
        if (--m_model.m_notifyHolds == 0) {
            const ReviewConcerns pending = std::exchange(m_model.m_notifyPending, {});
            if (!pending.empty()) {
                m_model.m_changed.emit(pending);
            }
        }
    }
    NotifyHold(const NotifyHold&) = delete;
    NotifyHold& operator=(const NotifyHold&) = delete;

private:
    ReviewModel& m_model;
};

bool ReviewModel::installPR(FetchedPR fetched, const std::string& token, const std::string& statusBefore)
{
    const NotifyHold hold(*this);
    ReviewSnapshot snapshot;
    snapshot.scope = fetched.detail.scope;
    snapshot.diff = std::move(fetched.diff);
    replaceSnapshot(std::move(snapshot), fetched.detail.title, true, std::move(fetched.tree));
    // A reply or review being posted refuses the new snapshot (and so
    // leaves the load token alone); the load's marks and status must not
    // land on the snapshot still shown.
    if (m_loadingGeneration == token) {
        m_status = statusBefore;
        return false;
    }
    m_prDetails = std::move(fetched.detail);
    applyViewedSync(fetched.sync);
    return true;
}

Task<void> ReviewModel::refreshButtonTapped()
{
    return Loading::refresh(weak_from_this());
}

Task<void> ReviewModel::Loading::refresh(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->m_windowKey || self->m_busy) {
        co_return;
    }
    const ReviewWindowKey key = *self->m_windowKey;
    self->m_error.reset();
    self->notify(ReviewConcern::status);
    if (self->m_live) {
        self.reset();
        co_await openPR(weak, key.repoId, key.prNumber);
    } else {
        self->m_startupFinished = false;
        self->notify(ReviewConcern::status);
        self.reset();
        co_await loadReviewWindow(weak, key);
    }
}

void ReviewModel::replaceSnapshot(ReviewSnapshot snapshot, std::string sourceName, bool isLive)
{
    replaceSnapshot(std::move(snapshot), std::move(sourceName), isLive, std::nullopt);
}

void ReviewModel::replaceSnapshot(ReviewSnapshot snapshot, std::string sourceName, bool isLive,
                                  std::optional<ChangedFileTree> tree)
{
    if (m_submission->submitting() || m_details->reply().submitting()) {
        return;
    }
    m_submission->reviewChanged();
    m_loadingGeneration = newUUID();
    m_displayRequest = newUUID();
    m_displayLoading = false;
    m_whitespaceDiff.reset();
    cancelContentLoads();
    m_details->reviewChanged(snapshot, isLive);
    m_agent->reviewChanged(isLive ? std::optional<std::string>(snapshot.scope.key) : std::nullopt);
    m_overview->reviewChanged(snapshot.scope, isLive);
    if (isLive) {
        spawn(m_overview->refresh());
    }
    m_feedback->reviewChanged(snapshot.scope.key, isLive);

    m_agentFocus.reset();
    m_live = isLive;
    m_reviewGeneration = newUUID();
    m_viewedSyncGeneration = newUUID();
    m_viewedRequests.clear();
    m_syncingViewed = false;
    m_viewedSyncError.reset();
    m_viewedPaths.clear();
    m_changedSinceViewed.clear();
    m_savingViewed.clear();
    m_inlineQuestionIDs.clear();

    const bool sameScope = m_snapshot.scope.key == snapshot.scope.key;
    if (!sameScope) {
        setFileFilter(FileReviewFilter::all);
    }
    // A tree of the same files is kept: the sidebar keeps its rows, their
    // scroll position and the folders the reviewer opened.
    if (!m_fileTree.builtFrom(snapshot.diff.files)) {
        m_fileTree = tree ? std::move(*tree) : ChangedFileTree(snapshot.diff.files);
    }
    if (sameScope) {
        std::set<std::string> kept;
        for (const auto& folder : m_collapsedFolders) {
            if (m_fileTree.folders.count(folder)) {
                kept.insert(folder);
            }
        }
        m_collapsedFolders = std::move(kept);
    } else {
        m_collapsedFolders.clear();
    }
    m_snapshot = std::move(snapshot);
    m_prDetails.reset();
    m_ranges->reviewChanged(m_snapshot.scope, isLive);
    m_ranges->ignoreWhitespace = m_preferences->value().hideWhitespace;
    m_rangeContents.clear();
    m_sourceName = std::move(sourceName);
    m_snapshotRevision = newUUID();

    if (!(sameScope && m_selectedPath && m_fileTree.files.count(*m_selectedPath))) {
        const auto& paths = m_fileTree.orderedPaths();
        setSelectedPath(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));
    }
    m_selection.reset();
    m_notes.clear();
    m_question.clear();
    m_error.reset();
    m_status = "Loaded " + counted(m_snapshot.diff.files.size(), "file", "files")
        + ". Agent annotations last until another snapshot is loaded or the app closes.";
    notify(ReviewConcerns::all());
}

} // namespace quillet
