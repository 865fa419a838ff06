#include "review/CommitRangeModel.h"

#include "core/Errors.h"
#include "engine/EngineMethods.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

std::shared_ptr<CommitRangeModel> CommitRangeModel::create(ReviewScope scope, EngineRequest request)
{
    return std::shared_ptr<CommitRangeModel>(new CommitRangeModel(std::move(scope), std::move(request)));
}

CommitRangeModel::CommitRangeModel(ReviewScope scope, EngineRequest request)
    : m_scope(std::move(scope))
    , m_generation(newUUID())
    , m_rangeToken(newUUID())
    , m_catalogToken(newUUID())
    , m_request(std::move(request))
{
}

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
    m_live = live;
    m_catalog.reset();
    m_selection.reset();
    m_active.reset();
    notify();
    if (live) {
        spawn(refreshButtonTapped());
    }
}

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

Task<void> CommitRangeModel::refreshButtonTapped()
{
    return loadCatalog(weak_from_this());
}

Task<void> CommitRangeModel::loadCatalog(std::weak_ptr<CommitRangeModel> weak)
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
    nlohmann::json params = {{"scopeKey", self->m_scope.key}};
    self.reset();

    std::optional<CommitCatalog> catalog;
    std::exception_ptr failure;
    try {
        JSONValue result = co_await request(EngineMethod::listCommits, std::move(params));
        catalog = result.decode<CommitCatalog>();
    } catch (...) {
        failure = std::current_exception();
    }

    self = weak.lock();
    if (!self || self->m_generation != generation || self->m_catalogToken != token) {
        co_return;
    }
    if (catalog) {
        self->m_catalog = std::move(catalog);
    } else {
        self->m_catalogError = describeError(failure);
    }
    self->m_loadingCatalog = false;
    self->notify();
}

Task<void> CommitRangeModel::choose(std::optional<CommitRangeChoice> choice)
{
    if (!choice) {
        if (m_live && allowsChange()) {
            showAllChanges();
        }
        return []() -> Task<void> { co_return; }();
    }
    return loadRange(weak_from_this(), std::move(*choice));
}

Task<void> CommitRangeModel::loadRange(std::weak_ptr<CommitRangeModel> weak, CommitRangeChoice choice)
{
    auto self = weak.lock();
    if (!self || !self->m_live || !self->allowsChange()) {
        co_return;
    }
    const std::string generation = self->m_generation;
    const std::string scopeKey = self->m_scope.key;
    const std::string token = newUUID();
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
    if (!(self = weak.lock()) || self->m_generation != generation || self->m_rangeToken != token) {
        co_return;
    }
    const bool includeBaseMerges = self->m_includeBaseMerges;
    const bool ignoreWhitespace = self->ignoreWhitespace;
    EngineRequest request = self->m_request;
    nlohmann::json params = {{"scopeKey", scopeKey},
                             {"from", choice.from},
                             {"to", choice.to},
                             {"includeBaseMerges", includeBaseMerges},
                             {"ignoreWhitespace", ignoreWhitespace}};
    self.reset();

    std::optional<CommitRangeDiff> result;
    std::exception_ptr failure;
    try {
        JSONValue value = co_await request(EngineMethod::getRangeDiff, std::move(params));
        self = weak.lock();
        if (self && self->m_generation == generation && self->m_rangeToken == token) {
            result = value.decode<CommitRangeDiff>();
            if (result->diff.scopeKey != scopeKey) {
                result.reset();
                throw EngineFailure("The range response belongs to another review.");
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    self = weak.lock();
    if (!self || self->m_generation != generation || self->m_rangeToken != token) {
        co_return;
    }
    if (result) {
        self->m_active = ActiveCommitRange{ignoreWhitespace, newUUID(), choice, includeBaseMerges, std::move(*result)};
        self->notify();
        if (self->onChanged) {
            self->onChanged();
        }
        self = weak.lock();
        if (!self || self->m_generation != generation || self->m_rangeToken != token) {
            co_return;
        }
    } else {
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
    m_rangeToken = newUUID();
    m_loading = false;
    m_error.reset();
    m_selection.reset();
    m_retryChoice.reset();
    const bool wasActive = m_active.has_value();
    m_active.reset();
    notify();
    if (wasActive && onChanged) {
        onChanged();
    }
}

Task<void> CommitRangeModel::baseMergesChanged()
{
    if (!m_selection) {
        return []() -> Task<void> { co_return; }();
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
    return std::to_string(chosen.size()) + " commits";
}

} // namespace quillet
