#pragma once

#include "core/EngineRecords.h"
#include "core/Task.h"
#include "engine/EngineClient.h"
#include "engine/EngineRequest.h"
#include "review/ReviewWindowKey.h"

#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

// The pull-request browser's model: the engine's environment line, the known
// clones with the selected one, the selected clone's open pull requests, and
// the set of review windows open right now (kept by the workspace).
//
// Lives on the main loop; its engine observer and its tasks hold it weakly.
// `signalChanged` is emitted after every change of its published state.
// A pull request of the list, with the clone it belongs to.
struct PRBrowserRow {
    std::string repoId;
    EnginePR pr;
};

class PRBrowserModel : public std::enable_shared_from_this<PRBrowserModel>, public sigc::trackable {
public:
    static constexpr const char* kDisconnectedLine = "Engine disconnected";

    // Without a request function, one over `engine` that connects first and
    // then calls with the browser's time-outs. Registers one engine observer
    // for the model's life; starts no engine process.
    static std::shared_ptr<PRBrowserModel> create(std::shared_ptr<EngineClient> engine,
                                                  EngineRequest request = nullptr);
    ~PRBrowserModel();
    PRBrowserModel(const PRBrowserModel&) = delete;
    PRBrowserModel& operator=(const PRBrowserModel&) = delete;

    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    const std::set<ReviewWindowKey>& openWindows() const noexcept { return m_openWindows; }
    void insertOpenWindow(const ReviewWindowKey& key);
    void removeOpenWindow(const ReviewWindowKey& key);

    const std::optional<std::string>& selectedRepoID() const noexcept { return m_selectedRepoID; }
    void setSelectedRepoID(std::optional<std::string> id);
    // The workspace sets it right before it first awaits connect().
    bool started() const noexcept { return m_started; }
    void setStarted(bool started) { m_started = started; }

    const std::vector<EngineRepo>& repos() const noexcept { return m_repos; }
    // The selected clone's pull requests (of every clone when none is
    // selected), as the last refresh left them.
    const std::vector<PRBrowserRow>& pullRequests() const noexcept { return m_pullRequests; }
    const std::string& environmentMessage() const noexcept { return m_environmentMessage; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    bool loading() const noexcept { return m_loading > 0; }

    // Called when the reviewer opens a pull request; the workspace sets it.
    std::function<void(ReviewWindowKey)> openReview;

    // Environment and repositories; failures are shown, never thrown.
    Task<void> connect();
    // Adds the clone, reloads the repositories and selects the added one;
    // its id, or none with the error shown.
    Task<std::optional<std::string>> addClone(std::string path);
    // Reloads the pull requests of the selected clone; failures are shown.
    Task<void> refreshPRsButtonTapped();
    // Adds the clone, then lists its pull requests.
    Task<void> addCloneButtonTapped(std::string path);

private:
    PRBrowserModel(std::shared_ptr<EngineClient> engine, EngineRequest request);
    void notify() { m_changed.emit(); }
    void showFailure(std::exception_ptr error);
    void handleDisconnect(const std::string& message);

    static Task<void> runConnect(std::weak_ptr<PRBrowserModel> weak);
    static Task<std::optional<std::string>> runAddClone(std::weak_ptr<PRBrowserModel> weak, std::string path);
    static Task<void> runRefresh(std::weak_ptr<PRBrowserModel> weak);
    static Task<void> runAddCloneAndRefresh(std::weak_ptr<PRBrowserModel> weak, std::string path);

    std::shared_ptr<EngineClient> m_engine;
    EngineRequest m_request;
    std::optional<std::string> m_observer;
    std::set<ReviewWindowKey> m_openWindows;
    std::optional<std::string> m_selectedRepoID;
    bool m_started = false;
    std::vector<EngineRepo> m_repos;
    std::vector<PRBrowserRow> m_pullRequests;
    std::string m_environmentMessage = "Engine has not connected yet.";
    std::optional<std::string> m_error;
    int m_loading = 0;
    // Token of the latest pull-request refresh; older answers are dropped.
    std::uint64_t m_refreshGeneration = 0;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
