/*
 * Keeps the chosen range, the range on show and the commit catalog in step while loads overlap.
 * Each load stores a fresh token, waits for the engine without owning the model, and may write its
 * result only while its token and the generation are still the model's. Starting a newer load or
 * calling invalidate() thus cancels the older one without stopping its request. The selection
 * changes as soon as a load starts, the active range only when the diff has arrived. Observers
 * hear of state through notify(); the onLoading and onChanged hooks run after it and may change
 * the model again.
 */
#include "review/CommitRangeModel.h"

#include "core/CountedText.h"
#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "engine/DiffRequests.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required,
// since loads start from weak_from_this().
std::shared_ptr<CommitRangeModel> CommitRangeModel::create(ReviewScope scope, EngineRequest request)
{
    return std::shared_ptr<CommitRangeModel>(new CommitRangeModel(std::move(scope), std::move(request)));
}

// A new model is offline: loads return at once until reviewChanged() is called with live set.
CommitRangeModel::CommitRangeModel(ReviewScope scope, EngineRequest request)
    : m_scope(std::move(scope))
    , m_generation(newUUID())
    , m_rangeToken(newUUID())
    , m_catalogToken(newUUID())
    , m_request(std::move(request))
{
}

// Stores the toggle and filters the visible commits; a range already loaded stays as it is until
// baseMergesChanged() loads it again.
void CommitRangeModel::setIncludeBaseMerges(bool value)
{
    if (m_includeBaseMerges != value) {
        m_includeBaseMerges = value;
        notify();
    }
}

void CommitRangeModel::setExpanded(bool value)
{
    if (m_expanded != value) {
        m_expanded = value;
        notify();
    }
}

void CommitRangeModel::setBannerDismissed(bool value)
{
    if (m_bannerDismissed != value) {
        m_bannerDismissed = value;
        notify();
    }
}

void CommitRangeModel::reviewChanged(const ReviewScope& scope, bool live)
{
    if (scope.key != m_scope.key) {
        m_bannerDismissed = false;
    }
    m_scope = scope;
    invalidate();
    // Has to follow invalidate(), which sets m_live to false.
    m_live = live;
    m_catalog.reset();
    m_selection.reset();
    m_active.reset();
    notify();
    if (live) {
        spawn(refreshButtonTapped());
    }
}

// Leaves the catalog, selection and active range in place. The loading flags are cleared here
// because a stale load returns before the lines that would clear them.
void CommitRangeModel::invalidate()
{
    m_live = false;
    m_generation = newUUID();
    m_rangeToken = newUUID();
    m_catalogToken = newUUID();
    m_loading = false;
    m_loadingCatalog = false;
    m_error.reset();
    m_catalogError.reset();
    m_retryChoice.reset();
    notify();
}

struct CommitRangeModel::Loading {
    static Task<void> catalog(std::weak_ptr<CommitRangeModel> weak);
    static Task<void> range(std::weak_ptr<CommitRangeModel> weak, CommitRangeChoice choice);
};

Task<void> CommitRangeModel::refreshButtonTapped()
{
    return Loading::catalog(weak_from_this());
}

// If refresh is pressed twice, the second load replaces m_catalogToken, so the first answer is
// dropped and the flag stays set until the second arrives. The old catalog remains while loading
// and after a failure.
Task<void> CommitRangeModel::Loading::catalog(std::weak_ptr<CommitRangeModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->m_live) {
        co_return;
    }
    const std::string generation = self->m_generation;
    const std::string token = newUUID();
    self->m_catalogToken = token;
    self->m_loadingCatalog = true;
    self->m_catalogError.reset();
    self->notify();
    EngineRequest request = self->m_request;
    // Built before the await because it reads self, which is moved from there, and the order in
    // which arguments are evaluated is not fixed.
    auto call = engine::listCommits(request, self->m_scope.key);
    auto loaded = co_await awaitFor(std::move(self), std::move(call), [&](const CommitRangeModel& model) {
        return model.m_generation == generation && model.m_catalogToken == token;
    });
    if (!(self = std::move(loaded.self))) {
        co_return;
    }
    if (loaded.value) {
        self->m_catalog = std::move(*loaded.value);
    } else {
        self->m_catalogError = describeError(loaded.failure);
    }
    self->m_loadingCatalog = false;
    self->notify();
}

// Without a choice the switch to All changes happens before this returns, and the empty task
// merely lets callers treat both cases alike. Unlike a direct showAllChanges(), this path does
// nothing while offline.
Task<void> CommitRangeModel::choose(std::optional<CommitRangeChoice> choice)
{
    if (!choice) {
        if (m_live && allowsChange()) {
            showAllChanges();
        }
        return []() -> Task<void> {
            co_return;
        }();
    }
    return Loading::range(weak_from_this(), std::move(*choice));
}

Task<void> CommitRangeModel::Loading::range(std::weak_ptr<CommitRangeModel> weak, CommitRangeChoice choice)
{
    auto self = weak.lock();
    if (!self || !self->m_live || !self->allowsChange()) {
        co_return;
    }
    const std::string generation = self->m_generation;
    const std::string scopeKey = self->m_scope.key;
    const std::string token = newUUID();
    // Captures locals by reference; they live in the coroutine's frame and so remain valid across
    // the await.
    const auto current = [&](const CommitRangeModel& model) {
        return model.m_generation == generation && model.m_rangeToken == token;
    };
    self->m_rangeToken = token;
    self->m_selection = choice;
    self->m_retryChoice = choice;
    self->m_loading = true;
    self->m_error.reset();
    self->notify();
    if (self->onLoading) {
        self->onLoading();
    }
    // The hook may have let go of the model.
    if (!(self = weak.lock()) || !current(*self)) {
        co_return;
    }
    // Read after the hook and kept in locals, so the active range records the options its diff was
    // requested with, even if a toggle changes during the load.
    const bool includeBaseMerges = self->m_includeBaseMerges;
    const bool ignoreWhitespace = self->ignoreWhitespace;
    EngineRequest request = self->m_request;
    auto call = engine::getRangeDiff(request, scopeKey, choice.from, choice.to, includeBaseMerges, ignoreWhitespace);
    auto loaded = co_await awaitFor(std::move(self), std::move(call), current);
    if (!(self = std::move(loaded.self))) {
        co_return;
    }
    std::optional<CommitRangeDiff> result = std::move(loaded.value);
    std::exception_ptr failure = loaded.failure;
    // A reply for another scope key is treated as a failed load, so its diff cannot appear under
    // this review.
    if (result && result->diff.scopeKey != scopeKey) {
        result.reset();
        failure = std::make_exception_ptr(EngineFailure("The range response belongs to another review."));
    }
    if (result) {
        // Published before onChanged, so the hook already sees the new range. If the hook starts
        // another load or returns to All changes, the check below fails and the loading flag is
        // left to that newer operation.
        self->m_active = ActiveCommitRange{ignoreWhitespace, newUUID(), choice, includeBaseMerges, std::move(*result)};
        self->notify();
        if (self->onChanged) {
            self->onChanged();
        }
        if (!(self = weak.lock()) || !current(*self)) {
            co_return;
        }
    } else {
        // The range on show survives a failure. With A shown and B failing, the selection goes
        // back to A while m_retryChoice still holds B for the retry; with nothing shown, the
        // selection returns to All changes.
        if (self->m_active) {
            self->m_selection = self->m_active->choice;
        } else {
            self->m_selection.reset();
        }
        self->m_error = describeError(failure);
    }
    self->m_loading = false;
    self->notify();
}

void CommitRangeModel::showAllChanges()
{
    if (!allowsChange()) {
        return;
    }
    // The new token comes first in undoing a load in flight: its answer can no longer bring a
    // range back.
    m_rangeToken = newUUID();
    m_loading = false;
    m_error.reset();
    m_selection.reset();
    m_retryChoice.reset();
    const bool wasActive = m_active.has_value();
    m_active.reset();
    notify();
    // Leaving a first load that has not finished changes no diff, so the hook is called only if a
    // range was on show.
    if (wasActive && onChanged) {
        onChanged();
    }
}

// Loads the selected range again with the current toggle. All changes has no range to load, so it
// gets an empty task.
Task<void> CommitRangeModel::baseMergesChanged()
{
    if (!m_selection) {
        return []() -> Task<void> {
            co_return;
        }();
    }
    return choose(m_selection);
}

std::optional<CommitRangeChoice> CommitRangeModel::sinceReview() const
{
    if (!m_catalog || !m_catalog->lastReview) {
        return std::nullopt;
    }
    const PreviousReview& review = *m_catalog->lastReview;
    if (!review.available || review.commitSha == m_scope.headSha) {
        return std::nullopt;
    }
    // An unset count means unknown and keeps the offer; only a known 0 withdraws it.
    if (review.newCommits && *review.newCommits == 0) {
        return std::nullopt;
    }
    return CommitRangeChoice{review.commitSha, m_scope.headSha, CommitRangeChoice::Kind::sinceReview, {}};
}

std::vector<ReviewCommit> CommitRangeModel::visibleCommits() const
{
    std::vector<ReviewCommit> commits;
    if (!m_catalog) {
        return commits;
    }
    for (const auto& commit : m_catalog->commits) {
        if (m_includeBaseMerges || !commit.baseMerge) {
            commits.push_back(commit);
        }
    }
    return commits;
}

std::vector<std::string> CommitRangeModel::checked() const
{
    if (m_selection && m_selection->kind == CommitRangeChoice::Kind::commits) {
        return m_selection->shas;
    }
    return {};
}

// Looks the shas up in the whole catalog, not in visibleCommits(), so a selected base merge still
// counts after the toggle hides it. One match gives its short sha and subject, several give their
// number.
std::string CommitRangeModel::label() const
{
    if (!m_selection) {
        return "All changes";
    }
    if (m_selection->kind == CommitRangeChoice::Kind::sinceReview) {
        return "Since your last review";
    }
    std::vector<const ReviewCommit*> chosen;
    if (m_catalog) {
        for (const auto& commit : m_catalog->commits) {
            if (std::find(m_selection->shas.begin(), m_selection->shas.end(), commit.sha) != m_selection->shas.end()) {
                chosen.push_back(&commit);
            }
        }
    }
    if (chosen.size() == 1) {
        return chosen.front()->shortSha + " " + chosen.front()->subject;
    }
    return counted(chosen.size(), "commit", "commits");
}

} // namespace quillet
