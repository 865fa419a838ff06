// The browser model's state: creation, the engine observer, the setters the
// window writes through, the selection rules and the read-only views.

#include "browser/PRBrowserModel.h"

#include "core/EngineProtocol.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

std::shared_ptr<PRBrowserModel> PRBrowserModel::create(std::shared_ptr<EngineClient> engine, EngineRequest request,
                                                       std::shared_ptr<ReviewPreferences> preferences)
{
    // The engine is settled here and not in the constructor, because the observer below has to be
    // added to the same client the model keeps.
    if (!engine) {
        engine = EngineClient::shared();
    }
    std::shared_ptr<PRBrowserModel> model(new PRBrowserModel(engine, std::move(request), std::move(preferences)));
    // The observers are added after construction because a weak pointer needs the finished
    // shared_ptr. Holding only `weak`, they do not keep the model alive, and an event that comes
    // after its end does nothing.
    std::weak_ptr<PRBrowserModel> weak = model;
    model->m_observer = engine->addObserver(
        [weak](const TypedEngineEvent& event) {
            // Any scope's drafts may have changed a row's count.
            if (!std::holds_alternative<DraftsChangedPayload>(event.payload)) {
                return;
            }
            if (auto self = weak.lock()) {
                spawn(self->refreshDraftCounts());
            }
        },
        [weak](const std::string& message) {
            if (auto self = weak.lock()) {
                self->handleDisconnect(message);
            }
        });
    return model;
}

PRBrowserModel::PRBrowserModel(std::shared_ptr<EngineClient> engine, EngineRequest request,
                               std::shared_ptr<ReviewPreferences> preferences)
    : m_engine(std::move(engine))
    , m_request(std::move(request))
    , m_preferences(std::move(preferences))
    , m_generation(newUUID())
{
    if (!m_preferences) {
        m_preferences = ReviewPreferences::shared();
    }
    // The fields are set directly and not through the setters, so restoring the last selection
    // neither writes the preferences back nor notifies.
    m_selectedRepoID = m_preferences->value().repositoryID;
    m_prState = m_preferences->value().prState;
    if (!m_request) {
        m_request = makeEngineRequest(m_engine, EngineRequestPath::browser);
    }
}

PRBrowserModel::~PRBrowserModel()
{
    // Empty when the model goes away before create() has stored its observer.
    if (m_observer) {
        m_engine->removeObserver(*m_observer);
    }
}

void PRBrowserModel::beginOperation()
{
    // A count and not a flag, because operations can overlap: a refresh started during connect()
    // takes it from 1 to 2, and it is back at 0 only when both have ended. Each call needs exactly
    // one endOperation(), which step() makes itself on a failure.
    ++m_operations;
    notify();
}

void PRBrowserModel::endOperation()
{
    --m_operations;
    notify();
}

// Changes only the two texts. The rows, the last known environment and the operation count stay,
// and a running operation still has to end itself.
void PRBrowserModel::handleDisconnect(const std::string& message)
{
    m_error = message;
    m_environmentMessage = kDisconnectedLine;
    notify();
}

void PRBrowserModel::insertOpenWindow(const ReviewWindowKey& key)
{
    // insert() reports false for a key already in the set, so registering a window twice does not
    // notify.
    if (m_openWindows.insert(key).second) {
        notify();
    }
}

void PRBrowserModel::removeOpenWindow(const ReviewWindowKey& key)
{
    if (m_openWindows.erase(key) > 0) {
        notify();
    }
}

void PRBrowserModel::setSelectedKey(std::optional<ReviewWindowKey> key)
{
    // The comparison stops a view that writes back the key it was just given from setting off
    // another round of notifications.
    if (m_selectedKey != key) {
        m_selectedKey = std::move(key);
        notify();
    }
}

namespace {

// Tells whether the value really changed, which is what lets the setters below notify only then.
// Both arguments must have the same type, since T is deduced from each.
template <class T>
bool assign(T& field, T value)
{
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

} // namespace

void PRBrowserModel::setSearch(std::string search)
{
    if (assign(m_filters.search, std::move(search))) {
        notify();
    }
}

void PRBrowserModel::setAuthor(std::string author)
{
    if (assign(m_filters.author, std::move(author))) {
        notify();
    }
}

void PRBrowserModel::setLabel(std::string label)
{
    if (assign(m_filters.label, std::move(label))) {
        notify();
    }
}

void PRBrowserModel::setDraftFilter(std::string filter)
{
    if (assign(m_filters.draftFilter, std::move(filter))) {
        notify();
    }
}

void PRBrowserModel::setReviewFilter(std::string filter)
{
    if (assign(m_filters.reviewFilter, std::move(filter))) {
        notify();
    }
}

void PRBrowserModel::setSort(std::string sort)
{
    if (assign(m_filters.sort, std::move(sort))) {
        notify();
    }
}

void PRBrowserModel::setNumber(std::string number)
{
    // Kept as typed, even when it is no number; openNumberButtonTapped() parses it.
    if (assign(m_number, std::move(number))) {
        notify();
    }
}

// Goes through the setters, so clearing a filter that is already "all" does nothing.
void PRBrowserModel::clearFilter(ActiveFilter::Filter filter)
{
    switch (filter) {
    case ActiveFilter::Filter::author:
        setAuthor("all");
        break;
    case ActiveFilter::Filter::label:
        setLabel("all");
        break;
    case ActiveFilter::Filter::type:
        setDraftFilter("all");
        break;
    case ActiveFilter::Filter::review:
        setReviewFilter("all");
        break;
    }
}

void PRBrowserModel::clearAdvancedFiltersButtonTapped()
{
    // Starting from a copy keeps the search text and the sort order, and assigning the four
    // filters in one go gives one notification instead of up to four.
    CatalogFilters cleared = m_filters;
    cleared.author = cleared.label = cleared.draftFilter = cleared.reviewFilter = "all";
    if (assign(m_filters, cleared)) {
        notify();
    }
}

void PRBrowserModel::clearFiltersButtonTapped()
{
    // A default CatalogFilters resets the search text and the sort order too. The clone, the pull
    // request state and the typed number are not part of it and stay.
    CatalogFilters cleared;
    if (assign(m_filters, cleared)) {
        notify();
    }
}

void PRBrowserModel::setSelectedRepoID(std::optional<std::string> id)
{
    if (!assign(m_selectedRepoID, std::move(id))) {
        return;
    }
    // The choice is stored before anyone is notified. The rows are then cleared but not loaded
    // again; that takes a refresh.
    storeSelection();
    selectionChanged();
}

void PRBrowserModel::setPRState(std::string state)
{
    if (!assign(m_prState, std::move(state))) {
        return;
    }
    storeSelection();
    selectionChanged();
}

void PRBrowserModel::storeSelection()
{
    // Reads the whole value, changes two fields and writes it back, so the other preferences are
    // kept.
    auto value = m_preferences->value();
    value.repositoryID = m_selectedRepoID;
    value.prState = m_prState;
    m_preferences->setValue(value);
}

void PRBrowserModel::selectionChanged()
{
    // Loads still under way carry the old token, so their rows are dropped on arrival and do not
    // appear under the new selection.
    m_generation = newUUID();
    m_rows.clear();
    m_selectedKey.reset();
    notify();
}

std::vector<EnginePR> PRBrowserModel::pullRequests() const
{
    std::vector<EnginePR> prs;
    prs.reserve(m_rows.size());
    for (const auto& row : m_rows) {
        prs.push_back(row.pr);
    }
    return prs;
}

std::string PRBrowserModel::repositoryTitle() const
{
    if (m_selectedRepoID) {
        const auto repo = std::find_if(m_repos.begin(), m_repos.end(),
                                       [&](const EngineRepo& candidate) { return candidate.id == *m_selectedRepoID; });
        if (repo != m_repos.end()) {
            return repo->owner + "/" + repo->name;
        }
    }
    // Also the title when the selected id is not in m_repos, as before the first list has arrived.
    return kAllRepositories;
}

bool PRBrowserModel::canRemoveClone() const
{
    if (busy() || !m_selectedRepoID) {
        return false;
    }
    // Windows of other clones do not matter: with clone a selected, an open window of clone b
    // still allows the removal.
    return std::none_of(m_openWindows.begin(), m_openWindows.end(),
                        [&](const ReviewWindowKey& key) { return key.repoId == *m_selectedRepoID; });
}

std::optional<EngineRepo> PRBrowserModel::removableRepo() const
{
    if (!canRemoveClone()) {
        return std::nullopt;
    }
    // canRemoveClone() has made sure that a clone is selected, so the id can be read; the clone
    // may still be missing from the list.
    const auto repo = std::find_if(m_repos.begin(), m_repos.end(),
                                   [&](const EngineRepo& candidate) { return candidate.id == *m_selectedRepoID; });
    if (repo == m_repos.end()) {
        return std::nullopt;
    }
    return *repo;
}

// Joins what decides which rows belong in the list. Clones a and b with b selected and the state
// "open" give "a,b:b:open", and a change to any of the three parts changes the key.
std::string PRBrowserModel::reloadKey() const
{
    std::string key;
    for (std::size_t index = 0; index < m_repos.size(); ++index) {
        key += (index > 0 ? "," : "") + m_repos[index].id;
    }
    return key + ":" + m_selectedRepoID.value_or("") + ":" + m_prState;
}

void PRBrowserModel::openButtonTapped()
{
    if (!m_selectedKey || !openReview) {
        return;
    }
    const auto rows = visibleRows();
    // The selection can outlive a filter change, so a key whose row is now hidden is not opened.
    const bool visible
        = std::any_of(rows.begin(), rows.end(), [&](const PRCatalogRow& row) { return row.id() == *m_selectedKey; });
    if (visible) {
        openReview(*m_selectedKey);
    }
}

void PRBrowserModel::openNumberButtonTapped()
{
    const auto value = parsePRNumber(m_number);
    // A number means nothing without its clone, so one must be selected. The loaded rows are not
    // consulted, which lets a pull request outside the current list be opened.
    if (!value || !m_selectedRepoID || !openReview) {
        return;
    }
    openReview(ReviewWindowKey{*m_selectedRepoID, *value});
}

} // namespace quillet
