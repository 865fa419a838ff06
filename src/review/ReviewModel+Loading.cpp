// Loading a pull request through the engine, refreshing it, and installing
// a new snapshot.

#include "review/ReviewModel.h"

#include "core/Errors.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

namespace {

// Runs `task` to its end and hands its outcome to `result`, so that two
// requests can run side by side and be awaited in the order the load needs.
template <class T>
Task<void> deliverTo(Task<T> task, std::shared_ptr<OneShot<T>> result)
{
    try {
        result->setValue(co_await std::move(task));
    } catch (...) {
        result->setException(std::current_exception());
    }
}

std::string environmentText(const EngineEnvironment& environment)
{
    if (!environment.git) {
        return "Install Git / Xcode Command Line Tools to open a clone.";
    }
    if (!environment.gh) {
        return "Install the GitHub CLI (gh) to load pull requests.";
    }
    if (!environment.ghAuthed) {
        return "Run gh auth login in Terminal, then reconnect.";
    }
    return "Rust connected · Git and GitHub authentication ready";
}

} // namespace

Task<void> ReviewModel::loadReviewWindow(ReviewWindowKey key)
{
    return runLoadReviewWindow(weak_from_this(), std::move(key));
}

Task<void> ReviewModel::runLoadReviewWindow(std::weak_ptr<ReviewModel> weak, ReviewWindowKey key)
{
    auto self = weak.lock();
    if (!self || self->m_startupFinished || self->m_windowIsClosing || self->m_busy) {
        co_return;
    }
    self->raiseBusy();
    auto engine = self->m_engine;
    auto agent = self->m_agent;
    self.reset();

    std::exception_ptr failure;
    try {
        nlohmann::json none = nlohmann::json::object();
        auto environment = co_await sendEngineRequest<EngineEnvironment>(engine, EngineRequestPath::reviewModel,
                                                                         EngineMethod::checkEnvironment, none);
        if (!(self = weak.lock())) {
            co_return;
        }
        self->m_environmentMessage = environmentText(environment);
        self->notify();
        self.reset();

        auto repos = co_await sendEngineRequest<std::vector<EngineRepo>>(engine, EngineRequestPath::reviewModel,
                                                                         EngineMethod::listRepos, none);
        if (!(self = weak.lock())) {
            co_return;
        }
        self->m_repos = std::move(repos);
        self->notify();
        self.reset();
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        co_await agent->discoverAgents();
        self = weak.lock();
        if (!self) {
            co_return;
        }
        if (!self->m_windowIsClosing) {
            self.reset();
            co_await runOpenPR(weak, key.repoId, key.prNumber);
        }
    }

    if (!(self = weak.lock())) {
        co_return;
    }
    if (failure) {
        self->m_error = describeError(failure);
    }
    self->m_startupFinished = true;
    self->lowerBusy();
}

Task<void> ReviewModel::openPR(std::string repoID, std::int64_t number)
{
    return runOpenPR(weak_from_this(), std::move(repoID), number);
}

Task<void> ReviewModel::runOpenPR(std::weak_ptr<ReviewModel> weak, std::string repoID, std::int64_t number)
{
    auto self = weak.lock();
    if (!self || self->m_submission->submitting() || self->m_details->reply().submitting()
        || self->m_windowIsClosing) {
        co_return;
    }
    if (self->m_windowKey && (self->m_windowKey->repoId != repoID || self->m_windowKey->prNumber != number)) {
        co_return;
    }
    const std::string token = newUUID();
    self->m_loadingGeneration = token;
    if (self->m_snapshot.scope.repoId != repoID || self->m_snapshot.scope.prNumber != number) {
        self->m_prDetails.reset();
    }
    self->raiseBusy();
    const std::string statusBefore = self->m_status;
    self->m_status = "Fetching PR #" + std::to_string(number) + " through Rust…";
    self->notify();
    auto engine = self->m_engine;
    self.reset();

    std::optional<EnginePRDetail> detail;
    std::optional<DiffPayload> diff;
    std::optional<ViewedSync> sync;
    std::exception_ptr failure;
    try {
        nlohmann::json openParams = {{"repoId", repoID}, {"prNumber", number}};
        detail = co_await sendEngineRequest<EnginePRDetail>(engine, EngineRequestPath::reviewModel,
                                                            EngineMethod::openPR, std::move(openParams));

        auto diffResult = std::make_shared<OneShot<DiffPayload>>();
        auto syncResult = std::make_shared<OneShot<ViewedSync>>();
        CancellationToken syncCancel;
        nlohmann::json diffParams = {{"scopeKey", detail->scope.key}};
        nlohmann::json syncParams = {{"scopeKey", detail->scope.key}};
        spawn(deliverTo(sendEngineRequest<DiffPayload>(engine, EngineRequestPath::reviewModel, EngineMethod::getDiff,
                                                    std::move(diffParams)),
                     diffResult));
        spawn(deliverTo(sendEngineRequest<ViewedSync>(engine, EngineRequestPath::reviewModel, EngineMethod::syncViewed,
                                                   std::move(syncParams), syncCancel),
                     syncResult));
        std::exception_ptr diffFailure;
        try {
            diff = co_await diffResult->take();
        } catch (...) {
            diffFailure = std::current_exception();
        }
        if (diffFailure) {
            syncCancel.cancel();
            try {
                co_await syncResult->wait();
            } catch (...) {
            }
            std::rethrow_exception(diffFailure);
        }
        sync = co_await syncResult->take();
    } catch (...) {
        failure = std::current_exception();
    }

    self = weak.lock();
    if (!self) {
        co_return;
    }
    const bool current = self->m_loadingGeneration == token;
    if (!failure && current && !self->m_windowIsClosing) {
        ReviewSnapshot snapshot;
        snapshot.scope = detail->scope;
        snapshot.diff = std::move(*diff);
        const std::size_t fileCount = snapshot.diff.files.size();
        self->replaceSnapshot(std::move(snapshot), detail->title, true);
        // A reply or review being posted refuses the new snapshot (and so
        // leaves the load token alone); the load's marks and status must not
        // land on the snapshot still shown.
        if (self->m_loadingGeneration == token) {
            self->m_status = statusBefore;
            self->lowerBusy();
            co_return;
        }
        self->m_prDetails = detail;
        self->applyViewedSync(*sync);
        if (self->m_preferences->value().hideWhitespace) {
            const std::string generation = self->m_reviewGeneration;
            self.reset();
            co_await runWhitespaceDisplayChanged(weak);
            if (!(self = weak.lock())) {
                co_return;
            }
            if (self->m_reviewGeneration != generation) {
                self->lowerBusy();
                co_return;
            }
        }
        std::string label = "Repository";
        auto repo = std::find_if(self->m_repos.begin(), self->m_repos.end(),
                                 [&](const EngineRepo& r) { return r.id == repoID; });
        if (repo != self->m_repos.end()) {
            label = repo->owner + "/" + repo->name;
        }
        self->m_status = "Live Rust connection · " + label + " #" + std::to_string(number) + " · "
                         + std::to_string(fileCount) + " files";
        self->notify();
    } else if (failure && current) {
        self->m_error = describeError(failure);
        self->m_status = self->m_live ? "Couldn't refresh PR #" + std::to_string(number)
                                            + ". The previous diff is still open."
                                      : "Couldn't load PR #" + std::to_string(number) + ". Use Refresh PR to retry.";
        self->notify();
    }
    self->lowerBusy();
}

Task<void> ReviewModel::refreshButtonTapped()
{
    return runRefresh(weak_from_this());
}

Task<void> ReviewModel::runRefresh(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->m_windowKey || self->m_busy) {
        co_return;
    }
    const ReviewWindowKey key = *self->m_windowKey;
    self->m_error.reset();
    self->notify();
    if (self->m_live) {
        self.reset();
        co_await runOpenPR(weak, key.repoId, key.prNumber);
    } else {
        self->m_startupFinished = false;
        self->notify();
        self.reset();
        co_await runLoadReviewWindow(weak, key);
    }
}

void ReviewModel::replaceSnapshot(ReviewSnapshot snapshot, std::string sourceName, bool isLive)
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
        spawn(runOverviewRefresh(weak_from_this()));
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
    m_fileTree = ChangedFileTree(snapshot.diff.files);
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
        const auto paths = m_fileTree.orderedPaths();
        setSelectedPath(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));
    }
    m_selection.reset();
    m_notes.clear();
    m_question.clear();
    m_error.reset();
    m_status = "Loaded " + std::to_string(m_snapshot.diff.files.size())
               + " files. Agent annotations last until another snapshot is loaded or the app closes.";
    notify();
}

Task<void> ReviewModel::runOverviewRefresh(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    auto overview = self->m_overview;
    self.reset();
    co_await overview->refresh();
}

} // namespace quillet
