#pragma once

#include "browser/PRCatalog.h"
#include "core/EngineRecords.h"
#include "core/Task.h"
#include "engine/EngineClient.h"
#include "engine/EngineRequest.h"
#include "review/ReviewPreferences.h"
#include "review/ReviewWindowKey.h"

#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

// The state behind the pull-request browser: the clones the engine knows,
// the catalogue of their pull requests with review signals and draft counts,
// the search, filter and sort settings the window edits, the engine's
// environment check, and the set of review windows open right now (kept by
// the workspace).
//
// One instance per process, owned by the workspace for the process's life.
// Lives on the main loop; its engine observer and its tasks hold it weakly.
// `signalChanged` follows every change of its state; the read-only views
// (visible rows, options, chips, titles) are computed on each read.
class PRBrowserModel : public std::enable_shared_from_this<PRBrowserModel>, public sigc::trackable {
public:
    static constexpr const char* kConnectingLine = "Connecting to engine\u2026";
    static constexpr const char* kDisconnectedLine = "Engine disconnected";
    static constexpr const char* kAllRepositories = "All repositories";

    // Without a request function, one over `engine` that connects first and
    // then calls with a 45-second time-out; without preferences, the shared
    // ones (a non-persisting copy in verification runs). Registers one
    // engine observer for the model's life; starts no engine process.
    static std::shared_ptr<PRBrowserModel> create(std::shared_ptr<EngineClient> engine, EngineRequest request = nullptr,
                                                  std::shared_ptr<ReviewPreferences> preferences = nullptr);
    ~PRBrowserModel();
    PRBrowserModel(const PRBrowserModel&) = delete;
    PRBrowserModel& operator=(const PRBrowserModel&) = delete;

    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    // --- Published state ---------------------------------------------------
    const std::vector<EngineRepo>& repos() const noexcept { return m_repos; }
    // Grouped by clone in the order their loads finished; display order is
    // decided by `visibleRows`.
    const std::vector<PRCatalogRow>& rows() const noexcept { return m_rows; }
    const std::optional<ReviewWindowKey>& selectedKey() const noexcept { return m_selectedKey; }
    void setSelectedKey(std::optional<ReviewWindowKey> key);
    const std::set<ReviewWindowKey>& openWindows() const noexcept { return m_openWindows; }
    void insertOpenWindow(const ReviewWindowKey& key);
    void removeOpenWindow(const ReviewWindowKey& key);
    const CatalogFilters& filters() const noexcept { return m_filters; }
    void setSearch(std::string search);
    void setAuthor(std::string author);
    void setLabel(std::string label);
    void setDraftFilter(std::string filter);
    void setReviewFilter(std::string filter);
    void setSort(std::string sort);
    // Resets the filter a chip stands for.
    void clearFilter(ActiveFilter::Filter filter);
    const std::vector<std::string>& failures() const noexcept { return m_failures; }
    const std::optional<std::string>& selectedRepoID() const noexcept { return m_selectedRepoID; }
    // Stored in the preferences; a change empties the catalogue.
    void setSelectedRepoID(std::optional<std::string> id);
    const std::string& prState() const noexcept { return m_prState; }
    void setPRState(std::string state);
    const std::string& number() const noexcept { return m_number; }
    void setNumber(std::string number);
    bool busy() const noexcept { return m_operations > 0; }
    const std::optional<EngineEnvironment>& environment() const noexcept { return m_environment; }
    const std::string& environmentMessage() const noexcept { return m_environmentMessage; }
    const std::optional<std::string>& error() const noexcept { return m_error; }

    // The workspace sets it right before it first awaits connect().
    bool started() const noexcept { return m_started; }
    void setStarted(bool started) { m_started = started; }
    // Opens or raises the review window of a key; the workspace sets it.
    std::function<void(ReviewWindowKey)> openReview;
    const std::shared_ptr<EngineClient>& engine() const noexcept { return m_engine; }

    // --- Views over the state ----------------------------------------------
    std::vector<PRCatalogRow> visibleRows() const { return quillet::visibleRows(m_rows, m_filters); }
    // Every loaded pull request, unfiltered, in row order.
    std::vector<EnginePR> pullRequests() const;
    std::vector<std::string> authors() const { return authorOptions(m_rows, m_filters.author); }
    std::vector<std::string> labels() const { return labelOptions(m_rows, m_filters.label); }
    std::vector<ActiveFilter> activeFilters() const { return quillet::activeFilters(m_filters); }
    std::string repositoryTitle() const;
    // The clone the remove action would remove, when it may.
    std::optional<EngineRepo> removableRepo() const;
    bool canRemoveClone() const;
    // "ids:selected:state"; the window reloads when it changes.
    std::string reloadKey() const;

    // --- Operations ----------------------------------------------------------
    // Environment and repositories; failures are shown, never thrown.
    Task<void> connect();
    // Repeats the environment check; nothing while busy.
    Task<void> checkSetupButtonTapped();
    // Adds the clone, reloads the repositories and selects the added one;
    // its id, or none with the error shown. Does not reload the catalogue.
    Task<std::optional<std::string>> addClone(std::string path);
    // Reloads the catalogue of the selected clone, or of every clone.
    Task<void> refreshPRsButtonTapped();
    // Rewrites the draft counts of the loaded rows; silent on failure. A
    // call while a pass runs only asks for one more pass after it.
    Task<void> refreshDraftCounts();
    // Removes a clone from the engine; nothing while busy or while one of
    // its review windows is open.
    Task<void> removeClone(std::string id);
    void openButtonTapped();
    void openNumberButtonTapped();
    void clearAdvancedFiltersButtonTapped();
    void clearFiltersButtonTapped();

private:
    PRBrowserModel(std::shared_ptr<EngineClient> engine, EngineRequest request,
                   std::shared_ptr<ReviewPreferences> preferences);
    void notify() { m_changed.emit(); }
    void beginOperation();
    void endOperation();
    void handleDisconnect(const std::string& message);
    // The reset after the clone or state changed: reloads and draft-count
    // refreshes in flight drop their results.
    void selectionChanged();
    void storeSelection();

    // One clone's load: its rows, or no rows and a failure line.
    struct CatalogResult {
        std::vector<PRCatalogRow> rows;
        std::optional<std::string> failure;
    };
    static Task<CatalogResult> catalog(EngineRequest request, EngineRepo repo, std::string state);
    static Task<void> loadInto(std::weak_ptr<PRBrowserModel> weak, EngineRequest request, EngineRepo repo,
                               std::string state, std::string token, std::optional<std::string> selected);
    // One await of a counted operation (between beginOperation and
    // endOperation): lets go of `self` for the await and takes it back. The
    // value, or none when the model is gone or the task failed; a failure is
    // shown as the error (and `failureLine` as the environment line, when
    // given) and ends the operation.
    template <class T>
    static Task<std::optional<T>> step(std::shared_ptr<PRBrowserModel>& self, Task<T> task,
                                       const char* failureLine = nullptr);
    static Task<void> runConnect(std::weak_ptr<PRBrowserModel> weak);
    static Task<void> runCheckSetup(std::weak_ptr<PRBrowserModel> weak);
    static Task<std::optional<std::string>> runAddClone(std::weak_ptr<PRBrowserModel> weak, std::string path);
    static Task<void> runRefresh(std::weak_ptr<PRBrowserModel> weak);
    static Task<void> runRefreshDraftCounts(std::weak_ptr<PRBrowserModel> weak);
    static Task<void> countDraftsOnce(std::weak_ptr<PRBrowserModel> weak);
    static Task<void> runRemoveClone(std::weak_ptr<PRBrowserModel> weak, std::string id);

    std::shared_ptr<EngineClient> m_engine;
    EngineRequest m_request;
    std::shared_ptr<ReviewPreferences> m_preferences;
    // The model's engine observer, kept for its whole life.
    std::optional<std::string> m_observer;
    std::vector<EngineRepo> m_repos;
    std::vector<PRCatalogRow> m_rows;
    std::optional<ReviewWindowKey> m_selectedKey;
    std::set<ReviewWindowKey> m_openWindows;
    CatalogFilters m_filters;
    std::vector<std::string> m_failures;
    std::optional<std::string> m_selectedRepoID;
    std::string m_prState = "open";
    std::string m_number;
    std::optional<EngineEnvironment> m_environment;
    std::string m_environmentMessage = kConnectingLine;
    std::optional<std::string> m_error;
    bool m_started = false;
    // Counted operations in flight; busy while above zero.
    int m_operations = 0;
    // The catalogue token, renewed by every reload and every change of clone
    // or state: results loaded under an older one are dropped.
    std::string m_generation;
    // A pass over the draft counts is in flight, and another was asked for
    // while it ran.
    bool m_countingDrafts = false;
    bool m_countDraftsAgain = false;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
