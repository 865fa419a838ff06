#pragma once

// The pull-request catalogue as the browser shows it: one row per pull
// request of a clone, the review signal that marks the ones waiting for the
// reviewer, and the read-only views the window asks for on every update
// (search, filters, sort, option lists, chips). Pure functions over values:
// nothing here is cached, so each read reflects the model's current state.

#include "core/EngineRecords.h"
#include "engine/EngineResults.h"
#include "review/ReviewWindowKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// One pull request of one clone in the catalogue.
struct PRCatalogRow {
    EngineRepo repo;
    EnginePR pr;
    // "Review requested", "Re-review requested" or "Updated since your review".
    std::optional<std::string> signal;
    std::int64_t draftCount = 0;

    ReviewWindowKey id() const { return ReviewWindowKey{repo.id, pr.number}; }
    bool operator==(const PRCatalogRow&) const = default;
};

inline constexpr const char* kSignalReviewRequested = "Review requested";
inline constexpr const char* kSignalReReviewRequested = "Re-review requested";
inline constexpr const char* kSignalUpdatedSinceReview = "Updated since your review";

// The review signal of one status: a request wins; otherwise new commits
// since the reviewer's last review.
std::optional<std::string> reviewSignal(const PRReviewStatus& status);

// The search, filter and sort settings the window edits.
struct CatalogFilters {
    std::string search;
    std::string author = "all";
    std::string label = "all";
    std::string draftFilter = "all";  // "all", "ready", "draft"
    std::string reviewFilter = "all"; // "all", "needs-you", "requested", "updated"
    std::string sort = "updated";     // "updated", "oldest", "title"

    bool operator==(const CatalogFilters&) const = default;
};

// One chip of the active-filter row.
struct ActiveFilter {
    enum class Filter { author, label, type, review };
    Filter id;
    std::string title;
    bool operator==(const ActiveFilter&) const = default;
};

// The rows that pass the search and every filter, sorted stably.
std::vector<PRCatalogRow> visibleRows(const std::vector<PRCatalogRow>& rows, const CatalogFilters& filters);
// The options of the author and label filters: what the rows carry plus the
// current value, without duplicates, in text order.
std::vector<std::string> authorOptions(const std::vector<PRCatalogRow>& rows, const std::string& current);
std::vector<std::string> labelOptions(const std::vector<PRCatalogRow>& rows, const std::string& current);
std::vector<ActiveFilter> activeFilters(const CatalogFilters& filters);

// A pull-request number as typed: an optional sign and decimal digits,
// nothing else, no overflow, at least 1.
std::optional<std::int64_t> parsePRNumber(const std::string& text);

} // namespace quillet
