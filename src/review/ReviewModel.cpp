/*
 * Builds a review window's model, connects it to its sub-models and keeps its small pieces of
 * window state. `create` runs the constructor, which makes the sub-models, and then `wire`, which
 * installs the hooks and observers; these need a model already owned by a `shared_ptr`. Later
 * changes come in through those hooks or the setters and go out through `notify`. Preference
 * changes take a longer way: a setter writes to the preferences object, whose signal comes back to
 * the model and, for the whitespace flag, starts a reload.
 */
#include "review/ReviewModel.h"

#include "core/NativeRun.h"
#include "core/EngineEvents.h"
#include "engine/DiffRequests.h"
#include "engine/EngineRequest.h"
#include "review/NewUUID.h"

namespace quillet {

namespace {

// For a hook that must return a task when there is nothing to do.
Task<void> finished()
{
    co_return;
}

// Runs `task` to its end, however it ends, then marks `done` for whoever
// waits on the task from outside.
Task<void> runThenMark(Task<void> task, std::shared_ptr<OneShot<void>> done)
{
    // Failures are swallowed so that `done` is set in every case; otherwise a waiter would hang.
    // It learns only that the task has ended, not how.
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done->setValue();
}

} // namespace

std::shared_ptr<ReviewModel> ReviewModel::create(ReviewSnapshot snapshot, std::shared_ptr<EngineClient> engine,
                                                 std::shared_ptr<ReviewPreferences> preferences,
                                                 ViewedRequest viewedRequest)
{
    // The constructor is private, so `make_shared` can't be used. `wire()` has to follow, because
    // `weak_from_this()` is still empty inside the constructor.
    std::shared_ptr<ReviewModel> model(
        new ReviewModel(std::move(snapshot), std::move(engine), std::move(preferences), std::move(viewedRequest)));
    model->wire();
    return model;
}

// The snapshot argument is moved from, so the tree and the sub-models read `m_snapshot`, which is
// declared first and thus initialized first.
ReviewModel::ReviewModel(ReviewSnapshot snapshot, std::shared_ptr<EngineClient> engine,
                         std::shared_ptr<ReviewPreferences> preferences, ViewedRequest viewedRequest)
    : m_snapshot(std::move(snapshot))
    , m_snapshotRevision(newUUID())
    , m_fileTree(m_snapshot.diff.files)
    , m_viewedSyncGeneration(newUUID())
    , m_displayRequest(newUUID())
    , m_reviewGeneration(newUUID())
    , m_loadingGeneration(newUUID())
{
    if (preferences) {
        m_preferences = std::move(preferences);
    } else if (NativeRun::isVerification()) {
        m_preferences = ReviewPreferences::makeNonPersisting();
    } else {
        m_preferences = ReviewPreferences::shared();
    }
    // Must be set before the requests below, which are all built on `m_engine`.
    m_engine = engine ? std::move(engine) : EngineClient::shared();
    if (viewedRequest) {
        m_sendViewed = std::move(viewedRequest);
    } else {
        // No deadline: a mark stays "saving" until the engine answers or the
        // link fails.
        EngineRequest request = engineRequest();
        // The lambda holds its own copy of the request and not the model, so a send in progress
        // doesn't extend the model's life.
        m_sendViewed = [request](std::string scopeKey, std::string path, bool viewed) {
            return engine::setViewed(request, scopeKey, path, viewed);
        };
    }

    m_submission = ReviewSubmissionModel::create(makeEngineRequest(m_engine, EngineRequestPath::submission));
    m_details = ReviewDataModel::create(m_snapshot, makeEngineRequest(m_engine, EngineRequestPath::reviewData));
    m_feedback
        = ReviewFeedbackModel::create(m_snapshot.scope.key, makeEngineRequest(m_engine, EngineRequestPath::feedback));
    m_agent = AgentModel::create(m_engine, m_preferences);
    m_overview = OverviewModel::create([request = makeEngineRequest(m_engine, EngineRequestPath::overview)](
                                           std::string scopeKey) { return engine::getOverview(request, scopeKey); });
    m_ranges = CommitRangeModel::create(m_snapshot.scope, makeEngineRequest(m_engine, EngineRequestPath::commitRange));
}

ReviewModel::~ReviewModel() = default;

// The model owns the sub-models that store these hooks, so a strong pointer in one of them would
// form a cycle and the model would never be freed.
void ReviewModel::wire()
{
    std::weak_ptr<ReviewModel> weak = weak_from_this();

    // The review just posted is now the reviewer's last one: the feedback
    // and the commit catalog (its "since your review" count and line) are
    // loaded again with it.
    m_submission->onSubmitted = [weak]() -> Task<void> {
        auto self = weak.lock();
        if (!self) {
            return finished();
        }
        // The catalog reload runs on its own, while the feedback reload is returned for the
        // submission to wait on.
        spawn(self->m_ranges->refreshButtonTapped());
        return self->m_details->refreshButtonTapped();
    };

    const auto& paths = m_fileTree.orderedPaths();
    setSelectedPath(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));

    // A range can't be changed during a load, while a review or reply is being posted, or once the
    // window is closing or the model has gone.
    m_ranges->canChange = [weak]() {
        auto self = weak.lock();
        return self && !self->m_busy && !self->m_submission->submitting() && !self->m_details->reply().submitting()
            && !self->m_windowIsClosing;
    };
    // Selected lines belong to the diff about to be replaced, so they are dropped when loading
    // begins.
    m_ranges->onLoading = [weak]() {
        if (auto self = weak.lock()) {
            self->m_selection.reset();
            self->notify(ReviewConcern::selection);
            self->reportView();
        }
    };
    m_ranges->onChanged = [weak]() {
        if (auto self = weak.lock()) {
            self->displayedRangeChanged();
        }
    };

    // The preferences may be shared and outlive this model. Tracking `*this` disconnects the slot
    // when the model is destroyed.
    m_preferences->signalChanged().connect(sigc::track_obj(
        [weak](const ReviewPreferenceValues& old) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->notify(ReviewConcern::display);
            // Only real changes of the flag start a reload; a task still
            // running from an earlier change is left to its own token.
            if (old.hideWhitespace != self->m_preferences->value().hideWhitespace) {
                auto done = std::make_shared<OneShot<void>>();
                // Stored before the reload starts, so whoever changed the flag finds it when the
                // setter returns.
                self->m_whitespaceTask = done;
                spawn(runThenMark(self->whitespaceDisplayChanged(), done));
            }
        },
        *this));

    attachEngineObserver();

    m_agent->onReviewEvent = [weak](const TypedEngineEvent& event) {
        if (auto self = weak.lock()) {
            self->receiveAgentReviewEvent(event);
        }
    };
    m_agent->onPromptFinished = [weak](const std::string& promptID, const std::optional<std::string>& error) {
        if (auto self = weak.lock()) {
            self->m_overview->promptFinished(promptID, error);
        }
    };

    m_overview->reviewChanged(m_snapshot.scope, false);
}

// Like the flag setters below, this notifies only on a real change, so setting the same value
// again redraws nothing.
void ReviewModel::setCollapsedFolders(std::set<std::string> folders)
{
    if (m_collapsedFolders != folders) {
        m_collapsedFolders = std::move(folders);
        notify(ReviewConcern::selection);
    }
}

void ReviewModel::setRendererReady(bool ready)
{
    if (m_rendererReady != ready) {
        m_rendererReady = ready;
        notify(ReviewConcern::status);
    }
}

void ReviewModel::setStartupFinished(bool finished)
{
    if (m_startupFinished != finished) {
        m_startupFinished = finished;
        notify(ReviewConcern::status);
    }
}

void ReviewModel::setWindowIsClosing(bool closing)
{
    if (m_windowIsClosing != closing) {
        m_windowIsClosing = closing;
        notify(ReviewConcern::status);
    }
}

// Operations may overlap, so they are counted and each raise needs one matching `lowerBusy()`.
// With two running, the first to finish takes the count from 2 to 1 and the model stays busy; the
// second takes it to 0.
void ReviewModel::raiseBusy()
{
    ++m_activeOperations;
    m_busy = true;
    notify(ReviewConcern::status);
}

void ReviewModel::lowerBusy()
{
    --m_activeOperations;
    m_busy = m_activeOperations > 0;
    notify(ReviewConcern::status);
}

void ReviewModel::cancelContentLoads()
{
    // The map is emptied before any waiter is told, so a load added in response can't disturb the
    // loop. The explicit `clear()` is there because a moved-from map has no guaranteed content.
    auto loads = std::move(m_contentLoads);
    m_contentLoads.clear();
    for (auto& [path, load] : loads) {
        // Every caller sharing the load gets `CancellationError`; this is set before the request
        // itself is cancelled.
        load.result->setException(std::make_exception_ptr(CancellationError()));
        load.cancel.cancel();
    }
}

void ReviewModel::pushToRenderer()
{
    // The page is held weakly, so without one this does nothing.
    if (auto renderer = m_renderer.lock()) {
        renderer->update();
    }
}

std::string ReviewModel::title() const
{
    // Until its pull request is live, a review window takes the number from its key, for example
    // "PR #12 · Loading…", since the snapshot may not be that review yet. A model without a key
    // uses the snapshot, as in "PR #7 · Sample review".
    if (m_windowKey && !m_live) {
        return "PR #" + std::to_string(m_windowKey->prNumber) + " · " + (m_busy ? "Loading…" : "Review");
    }
    return "PR #" + std::to_string(m_snapshot.scope.prNumber) + " · " + m_sourceName;
}

// Display settings: each setter changes one field of the shared preference
// value; the preferences object drops equal values and stores the rest.

void ReviewModel::updatePreferences(const std::function<void(ReviewPreferenceValues&)>& change)
{
    // The change is made on a copy and written back once. `change` runs before this returns, so
    // the setters can capture their arguments by reference.
    ReviewPreferenceValues value = m_preferences->value();
    change(value);
    m_preferences->setValue(value);
}

DiffStyle ReviewModel::diffStyle() const
{
    return m_preferences->value().diffStyle;
}

void ReviewModel::setDiffStyle(DiffStyle style)
{
    updatePreferences([&](ReviewPreferenceValues& v) { v.diffStyle = style; });
}

Theme ReviewModel::theme() const
{
    return m_preferences->value().theme;
}

void ReviewModel::setTheme(Theme theme)
{
    updatePreferences([&](ReviewPreferenceValues& v) { v.theme = theme; });
}

NativeDiffDisplay ReviewModel::diffDisplay() const
{
    return m_preferences->value().display;
}

void ReviewModel::setDiffDisplay(const NativeDiffDisplay& display)
{
    updatePreferences([&](ReviewPreferenceValues& v) { v.display = display; });
}

// The preference alone; `whitespaceHidden()` also takes into account what is on display.
bool ReviewModel::hideWhitespace() const
{
    return m_preferences->value().hideWhitespace;
}

// If the flag really changes, the observer from `wire()` starts the reload, which may still be
// running when this returns.
void ReviewModel::setHideWhitespace(bool hide)
{
    updatePreferences([&](ReviewPreferenceValues& v) { v.hideWhitespace = hide; });
}

} // namespace quillet
