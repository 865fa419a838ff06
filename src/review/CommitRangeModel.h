#pragma once

#include "core/EngineRecords.h"
#include "core/Task.h"
#include "engine/EngineRequest.h"
#include "review/ActiveCommitRange.h"
#include "review/CommitRangeChoice.h"
#include "core/CommitRangeRecords.h"

#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Which part of a pull request's history a review window shows: loads the
// commit catalog, turns clicks on commits into contiguous ranges, loads the
// chosen range's diff and publishes it as the active range. Sends only
// "list_commits" and "get_range_diff", through the request function.
class CommitRangeModel : public std::enable_shared_from_this<CommitRangeModel>, public sigc::trackable {
public:
    static std::shared_ptr<CommitRangeModel> create(ReviewScope scope, EngineRequest request);

    CommitRangeModel(const CommitRangeModel&) = delete;
    CommitRangeModel& operator=(const CommitRangeModel&) = delete;

    // Published state; `signalChanged` follows every change of it.
    const std::optional<CommitCatalog>& catalog() const noexcept { return m_catalog; }
    const std::optional<CommitRangeChoice>& selection() const noexcept { return m_selection; }
    const std::optional<ActiveCommitRange>& active() const noexcept { return m_active; }
    bool loading() const noexcept { return m_loading; }
    bool loadingCatalog() const noexcept { return m_loadingCatalog; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    const std::optional<std::string>& catalogError() const noexcept { return m_catalogError; }
    bool includeBaseMerges() const noexcept { return m_includeBaseMerges; }
    void setIncludeBaseMerges(bool value);
    bool expanded() const noexcept { return m_expanded; }
    void setExpanded(bool value);
    bool bannerDismissed() const noexcept { return m_bannerDismissed; }
    void setBannerDismissed(bool value);
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    const ReviewScope& scope() const noexcept { return m_scope; }
    bool live() const noexcept { return m_live; }
    const std::optional<CommitRangeChoice>& retryChoice() const noexcept { return m_retryChoice; }
    // Sent with range loads; the review model keeps it equal to the
    // hide-whitespace preference.
    bool ignoreWhitespace = false;

    // Hooks the review model installs right after creation.
    std::function<bool()> canChange;
    std::function<void()> onLoading;
    std::function<void()> onChanged;

    // Takes a new review scope: drops the catalog, choice and active range
    // (without calling onChanged) and, when live, loads the catalog again.
    void reviewChanged(const ReviewScope& scope, bool live);
    // Makes every load in flight stale and goes offline.
    void invalidate();
    Task<void> refreshButtonTapped();
    // None returns to All changes.
    Task<void> choose(std::optional<CommitRangeChoice> choice);
    void showAllChanges();
    Task<void> baseMergesChanged();

    std::optional<CommitRangeChoice> sinceReview() const;
    std::vector<ReviewCommit> visibleCommits() const;
    std::vector<std::string> checked() const;
    std::string label() const;

private:
    CommitRangeModel(ReviewScope scope, EngineRequest request);

    // The catalog and range loads, each holding the model only between
    // its awaits.
    struct Loading;
    bool allowsChange() const { return !canChange || canChange(); }
    void notify() { m_changed.emit(); }

    std::optional<CommitCatalog> m_catalog;
    std::optional<CommitRangeChoice> m_selection;
    std::optional<ActiveCommitRange> m_active;
    bool m_loading = false;
    bool m_loadingCatalog = false;
    std::optional<std::string> m_error;
    std::optional<std::string> m_catalogError;
    bool m_includeBaseMerges = false;
    bool m_expanded = false;
    bool m_bannerDismissed = false;

    ReviewScope m_scope;
    bool m_live = false;
    // Renewed by invalidate; guards both kinds of load.
    std::string m_generation;
    // Renewed by every range load, showAllChanges and invalidate.
    std::string m_rangeToken;
    // Renewed by every catalog load and invalidate.
    std::string m_catalogToken;
    // The choice of the last range load started, for the banner's retry.
    std::optional<CommitRangeChoice> m_retryChoice;
    EngineRequest m_request;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
