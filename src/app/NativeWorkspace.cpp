/*
 * Keeps review windows, their models and the browser's list of open reviews in step. A lookup goes
 * from a key to its model, then from the model's address to a weak window record, so a window may
 * be gone while its record remains. Requests to open raise an existing window or else call the
 * action installed by the scenes. Registering a window ties it to its model and gives it a close
 * action, which runs closed() to undo the registration. The closing functions report whether
 * writes, windows or agent sessions remain.
 */
#include "app/NativeWorkspace.h"

#include "app/OpenPRLinkPanel.h"
#include "app/WindowFrame.h"
#include "app/WindowRecord.h"
#include "core/NativeRun.h"
#include "core/SettingsStore.h"
#include "review/NewUUID.h"
#include "window/ReviewPageCoordinator.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>

namespace quillet {

NativeWorkspace& NativeWorkspace::shared()
{
    // Never destroyed: windows and tasks may still refer to it while the
    // process ends.
    static NativeWorkspace* workspace = new NativeWorkspace();
    return *workspace;
}

NativeWorkspace::~NativeWorkspace()
{
    // The flag goes first, so a close action or resumed task that runs while the records are torn
    // down finds it expired and leaves the workspace alone.
    m_alive.reset();
    m_windows.clear();
    m_browserRecord.reset();
}

ReviewSnapshot NativeWorkspace::loadingSnapshot(const ReviewWindowKey& key)
{
    // The fresh UUID keeps two placeholders for the same pull request from sharing a scope key.
    // The scope and the diff must carry the same one, so it is made once.
    const std::string scopeKey = "loading-" + newUUID();
    ReviewSnapshot snapshot;
    snapshot.scope = ReviewScope{scopeKey, key.repoId, key.prNumber, "", "", ""};
    snapshot.diff.scopeKey = scopeKey;
    return snapshot;
}

ReviewSnapshot NativeWorkspace::unavailableSnapshot()
{
    ReviewSnapshot snapshot;
    snapshot.scope = ReviewScope{"unavailable", "", 0, "", "", ""};
    snapshot.diff.scopeKey = "unavailable";
    return snapshot;
}

std::string NativeWorkspace::reviewFrameName(const ReviewWindowKey& key)
{
    return "review-" + key.repoId + "-" + std::to_string(key.prNumber);
}

std::shared_ptr<ReviewModel> NativeWorkspace::model(const ReviewWindowKey& key)
{
    if (auto found = m_models.find(key); found != m_models.end()) {
        return found->second;
    }
    // Stored under its key at once, so later calls return this same model instead of making a
    // second one, until closed() removes it.
    auto model = ReviewModel::create(loadingSnapshot(key), m_engine);
    model->setWindowKey(key);
    m_models[key] = model;
    return model;
}

std::shared_ptr<ReviewModel> NativeWorkspace::loadedModel(const ReviewWindowKey& key) const
{
    const auto found = m_models.find(key);
    return found == m_models.end() ? nullptr : found->second;
}

std::shared_ptr<Gtk::Window> NativeWorkspace::windowOf(const ReviewModel& model) const
{
    const auto record = m_windows.find(&model);
    return record == m_windows.end() ? nullptr : record->second->live();
}

std::shared_ptr<Gtk::Window> NativeWorkspace::window(const ReviewWindowKey& key) const
{
    const auto model = loadedModel(key);
    return model ? windowOf(*model) : nullptr;
}

std::shared_ptr<Gtk::Window> NativeWorkspace::browserWindow() const
{
    return m_browserRecord ? m_browserRecord->live() : nullptr;
}

std::size_t NativeWorkspace::openWindowCount() const
{
    // Counts live windows, not records: three records of which one has lost its window give 2.
    return static_cast<std::size_t>(std::count_if(m_windows.begin(), m_windows.end(),
                                                  [](const auto& entry) { return entry.second->live() != nullptr; }));
}

std::shared_ptr<ReviewModel> NativeWorkspace::reviewModel(const Gtk::Window& window) const
{
    // The preview is asked separately because m_models holds only models stored under a key.
    if (windowOf(*m_preview).get() == &window) {
        return m_preview;
    }
    for (const auto& [key, model] : m_models) {
        if (windowOf(*model).get() == &window) {
            return model;
        }
    }
    return nullptr;
}

void NativeWorkspace::bringToFront(Gtk::Window& window)
{
    // Presenting also restores a minimised window and activates the
    // application.
    window.present();
}

void NativeWorkspace::requestOpen(const ReviewWindowKey& key)
{
    if (key.prNumber <= 0) {
        return;
    }
    // A key with no model, or whose window is gone, falls through to openWindow. With no action
    // installed the request is dropped.
    if (auto existing = window(key)) {
        bringToFront(*existing);
        return;
    }
    if (openWindow) {
        openWindow(key);
    }
}

void NativeWorkspace::requestBrowser()
{
    if (auto browser = browserWindow()) {
        bringToFront(*browser);
        return;
    }
    if (openBrowser) {
        openBrowser();
    }
}

void NativeWorkspace::registerBrowser(const std::shared_ptr<Gtk::Window>& window)
{
    if (!window || (m_browserRecord && m_browserRecord->live() == window)) {
        return;
    }
    if (!NativeRun::isVerification()) {
        WindowFrame::autosave(*window, kBrowserFrameName, SettingsStore::shared());
    }
    // The empty close action means this record serves only to tell whether the browser window is
    // live. A different window replaces the earlier record.
    m_browserRecord = std::make_unique<WindowRecord>(window, [] {});
}

void NativeWorkspace::registerWindow(const std::shared_ptr<Gtk::Window>& window,
                                     const std::shared_ptr<ReviewModel>& model,
                                     const std::optional<ReviewWindowKey>& key)
{
    if (!window || !model || model->windowIsClosing()) {
        return;
    }
    model->attachEngineObserver();
    const auto record = m_windows.find(model.get());
    if (record == m_windows.end() || record->second->live() != window) {
        if (!NativeRun::isVerification() && key) {
            WindowFrame::autosave(*window, reviewFrameName(*key), SettingsStore::shared());
        }
        std::weak_ptr<bool> alive = m_alive;
        // The action is handed to the model's own window record, so it holds the model weakly; a
        // strong pointer there would keep the model alive for as long as the record.
        std::weak_ptr<ReviewModel> weakModel = model;
        auto closeAction = [this, alive, weakModel] {
            auto model = weakModel.lock();
            if (alive.lock() && model) {
                closed(model);
            }
        };
        m_windows[model.get()] = std::make_unique<WindowRecord>(window, closeAction);
    }
    // A window registered without a key gets a record only: no saved frame, no entry in m_models
    // and no place in the browser's list.
    if (key) {
        m_models[*key] = model;
        m_browser->insertOpenWindow(*key);
    }
}

void NativeWorkspace::closed(const std::shared_ptr<ReviewModel>& model)
{
    model->windowWillClose();
    m_windows.erase(model.get());
    // The keys are gathered first because erasing from the map inside the loop would invalidate
    // its iterator. One model may be stored under several keys, and all of them go.
    std::vector<ReviewWindowKey> keys;
    for (const auto& [key, candidate] : m_models) {
        if (candidate == model) {
            keys.push_back(key);
        }
    }
    for (const auto& key : keys) {
        m_browser->removeOpenWindow(key);
        m_models.erase(key);
    }
    spawn(model->agent()->stopButtonTapped());
}

bool NativeWorkspace::hasPendingWrites(const ReviewModel& model)
{
    if (model.submission()->submitting() || model.details()->replyModel()->submitting() || model.details()->saving()
        || !model.details()->deleting().empty() || !model.details()->changingNotes().empty()
        || !model.savingViewed().empty()) {
        return true;
    }
    // The cast gives null when there is no renderer or it is of another type; page requests then
    // count as none.
    const auto coordinator = std::dynamic_pointer_cast<ReviewPageCoordinator>(model.renderer());
    const auto* requests = coordinator ? coordinator->requests() : nullptr;
    return requests != nullptr && !requests->active().empty();
}

bool NativeWorkspace::hasPendingReviewWrites() const
{
    return std::any_of(m_models.begin(), m_models.end(),
                       [](const auto& entry) { return hasPendingWrites(*entry.second); });
}

bool NativeWorkspace::hasTransientReviewWork() const
{
    for (const auto& [model, record] : m_windows) {
        if (record->live()) {
            return true;
        }
    }
    // Catches an agent session whose model has no live window, which the loop above cannot see.
    for (const auto& [key, model] : m_models) {
        if (model->agent()->sessionID()) {
            return true;
        }
    }
    return false;
}

} // namespace quillet
