// The browser model's engine operations: connect, the setup check, adding
// and removing clones, the catalogue reload and the draft counts. Each reads
// like its steps: await a request, take the model back, check the token,
// apply; the counted operations await through `step`, which also shows a
// failure and ends the operation.

#include "browser/PRBrowserModel.h"

#include "core/ModelAwait.h"
#include "core/WhenAll.h"
#include "engine/RepoRequests.h"
#include "review/NewUUID.h"

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

// A request whose failure, or undecodable result, counts as no result.
template <class T>
Task<std::optional<T>> optionalResult(Task<T> request)
{
    // The await has to sit inside the try, so that draft counts or review statuses that cannot be
    // had leave catalog() with an empty optional and the pull requests still listed.
    try {
        T value = co_await std::move(request);
        co_return value;
    } catch (...) {
        co_return std::nullopt;
    }
}

// True once a request that answers nothing more has succeeded.
Task<bool> succeeded(Task<void> request)
{
    // A Task<void> has no value for step() to hand back. The true gives it one, so a filled
    // optional means success and an empty one means failure; an exception passes through
    // unchanged.
    co_await std::move(request);
    co_return true;
}

} // namespace

// `self` refers to the caller's pointer, which is given up for the wait and filled again
// afterwards. An empty result means that the model is gone or that the failure is already shown
// and the operation ended. Callers must therefore return at once, without touching `self` or
// calling endOperation(), which would lower the count twice.
template <class T>
Task<std::optional<T>> PRBrowserModel::step(std::shared_ptr<PRBrowserModel>& self, Task<T> task,
                                            const char* failureLine)
{
    auto resumed = co_await awaitFor(std::move(self), std::move(task));
    if (!(self = std::move(resumed.self))) {
        co_return std::nullopt;
    }
    if (resumed.failure) {
        self->m_error = describeError(resumed.failure);
        // Only connect() passes a line here. For the other operations a failure sets m_error and
        // leaves the environment message as it was.
        if (failureLine) {
            self->m_environmentMessage = failureLine;
        }
        self->endOperation();
        co_return std::nullopt;
    }
    co_return std::move(resumed.value);
}

// The body works through a weak pointer and not through `this`, so a model destroyed during a wait
// ends the work. The other operations here start the same way.
Task<void> PRBrowserModel::connect()
{
    return runConnect(weak_from_this());
}

Task<void> PRBrowserModel::runConnect(std::weak_ptr<PRBrowserModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // The request is copied out because `self` is handed to step() during each wait and may come
    // back null.
    EngineRequest request = self->m_request;
    self->m_error.reset();
    self->beginOperation();

    auto check = engine::checkEnvironment(request);
    auto checked = co_await step(self, std::move(check), kDisconnectedLine);
    if (!checked) {
        co_return;
    }
    self->m_environment = std::move(*checked);
    self->m_environmentMessage = environmentText(*self->m_environment);
    // Notifies between the two requests, so the setup state can be shown while the clones are
    // still being listed.
    self->notify();

    auto list = engine::listRepos(request);
    auto listed = co_await step(self, std::move(list), kDisconnectedLine);
    if (!listed) {
        co_return;
    }
    self->m_repos = std::move(*listed);
    const auto& repos = self->m_repos;
    // A selection restored from the preferences may name a clone that is gone. With clones a and b
    // listed and c selected, the selection is dropped, which also clears the rows and stores the
    // change.
    if (self->m_selectedRepoID && std::none_of(repos.begin(), repos.end(), [&](const EngineRepo& repo) {
            return repo.id == *self->m_selectedRepoID;
        })) {
        self->setSelectedRepoID(std::nullopt);
    }
    const auto& environment = *self->m_environment;
    // Incomplete setup does not stop the connection: the clones are listed by now, and the missing
    // part is reported as the error.
    if (!environment.gh || !environment.ghAuthed || !environment.git) {
        self->m_error = environmentText(environment);
    }
    self->endOperation();
}

Task<void> PRBrowserModel::checkSetupButtonTapped()
{
    return runCheckSetup(weak_from_this());
}

Task<void> PRBrowserModel::runCheckSetup(std::weak_ptr<PRBrowserModel> weak)
{
    auto self = weak.lock();
    // A second tap, or a tap during another operation, does nothing at all.
    if (!self || self->busy()) {
        co_return;
    }
    EngineRequest request = self->m_request;
    self->beginOperation();
    auto check = engine::checkEnvironment(request);
    auto checked = co_await step(self, std::move(check));
    if (!checked) {
        co_return;
    }
    self->m_environment = std::move(*checked);
    self->m_environmentMessage = environmentText(*self->m_environment);
    // The old error goes only once the check has succeeded; until then it stays visible.
    self->m_error.reset();
    self->endOperation();
}

Task<std::optional<std::string>> PRBrowserModel::addClone(std::string path)
{
    return runAddClone(weak_from_this(), std::move(path));
}

// Gives the new clone's id only when both the add and the following list succeed. An empty result
// can therefore also mean that the clone was added but the list failed.
Task<std::optional<std::string>> PRBrowserModel::runAddClone(std::weak_ptr<PRBrowserModel> weak, std::string path)
{
    auto self = weak.lock();
    if (!self) {
        co_return std::nullopt;
    }
    EngineRequest request = self->m_request;
    self->m_error.reset();
    self->beginOperation();

    auto add = engine::addRepo(request, path);
    auto added = co_await step(self, std::move(add));
    if (!added) {
        co_return std::nullopt;
    }
    const std::string id = added->id;

    auto list = engine::listRepos(request);
    auto listed = co_await step(self, std::move(list));
    if (!listed) {
        co_return std::nullopt;
    }
    // The list must be in place before the selection changes, because the setter notifies at once
    // and repositoryTitle() looks the id up in m_repos.
    self->m_repos = std::move(*listed);
    self->setSelectedRepoID(id);
    self->endOperation();
    co_return id;
}

Task<void> PRBrowserModel::refreshPRsButtonTapped()
{
    return runRefresh(weak_from_this());
}

Task<void> PRBrowserModel::runRefresh(std::weak_ptr<PRBrowserModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // The new token makes loadInto() drop whatever an earlier refresh still has under way, so two
    // quick refreshes do not put the same rows in twice.
    const std::string token = newUUID();
    self->m_generation = token;
    self->m_rows.clear();
    self->m_selectedKey.reset();
    self->m_failures.clear();
    const auto selected = self->m_selectedRepoID;
    const std::string state = self->m_prState;
    std::vector<EngineRepo> targets;
    // One selected clone gives one load; without a selection, three known clones give three loads.
    if (selected) {
        const auto found = std::find_if(self->m_repos.begin(), self->m_repos.end(),
                                        [&](const EngineRepo& repo) { return repo.id == *selected; });
        // A clone the engine no longer lists is still asked for by its id.
        targets.push_back(found != self->m_repos.end() ? *found : EngineRepo{*selected, "", "", *selected});
    } else {
        targets = self->m_repos;
    }
    self->m_error.reset();
    self->beginOperation();
    EngineRequest request = self->m_request;
    // Lets go of the model before the long wait, so the loads do not keep it alive. They and the
    // code after the wait get it back through `weak`.
    self.reset();

    // Each clone's rows are applied as soon as that clone has loaded.
    std::vector<Task<void>> loads;
    for (auto& repo : targets) {
        loads.push_back(loadInto(weak, request, std::move(repo), state, token, selected));
    }
    co_await whenAll(std::move(loads));
    // One endOperation() matches the one beginOperation() above, however many clones were loaded.
    if ((self = weak.lock())) {
        self->endOperation();
    }
}

Task<void> PRBrowserModel::loadInto(std::weak_ptr<PRBrowserModel> weak, EngineRequest request, EngineRepo repo,
                                    std::string state, std::string token, std::optional<std::string> selected)
{
    // `state` is copied here, unlike the other two arguments, because the check after the wait
    // still compares against it.
    auto load = catalog(std::move(request), std::move(repo), state);
    // A result counts only while token, selection and state are those the refresh started with.
    // Otherwise the rows would land in a list that was cleared for something else.
    auto loaded = co_await awaitFor(std::move(weak), std::move(load), [&](const PRBrowserModel& model) {
        return model.m_generation == token && model.m_selectedRepoID == selected && model.m_prState == state;
    });
    auto self = std::move(loaded.self);
    if (!self || !loaded.value) {
        co_return;
    }
    auto& result = *loaded.value;
    // Rows are appended in the order the clones finish, not in the order of m_repos, so the order
    // of m_rows carries no meaning.
    self->m_rows.insert(self->m_rows.end(), std::make_move_iterator(result.rows.begin()),
                        std::make_move_iterator(result.rows.end()));
    if (result.failure) {
        self->m_failures.push_back(std::move(*result.failure));
    }
    self->notify();
}

Task<PRBrowserModel::CatalogResult> PRBrowserModel::catalog(EngineRequest request, EngineRepo repo, std::string state)
{
    // The three requests are in flight together; only the pull requests
    // themselves can fail the clone.
    auto prs = settle(engine::listPRs(request, repo.id, state));
    auto counts = optionalResult(engine::draftCounts(request, repo.id));
    auto statuses = optionalResult(engine::reviewStatuses(request, repo.id, state));
    auto all = whenAll(std::move(prs), std::move(counts), std::move(statuses));
    auto outcomes = co_await std::move(all);
    auto& listed = std::get<0>(outcomes);
    auto& draftCounts = std::get<1>(outcomes);
    auto& reviewStatuses = std::get<2>(outcomes);

    CatalogResult result;
    // Without the pull requests the other two answers are of no use, so the result has a failure
    // text and no rows. Past this point listed.value is read without another test.
    if (listed.failure) {
        result.failure = repo.owner + "/" + repo.name + ": " + describeError(listed.failure);
        co_return result;
    }
    const auto countsList = draftCounts.value_or(std::vector<PRDraftCount>{});
    const auto statusList = reviewStatuses.value_or(std::vector<PRReviewStatus>{});
    for (auto& pr : *listed.value) {
        // The pull request is moved into the row here, so the lookups below must read row.pr and
        // not `pr`. A row without a match keeps no signal and a count of 0: with pull requests 7
        // and 9 and a single count of 2 for 9, row 7 gets 0 and row 9 gets 2.
        PRCatalogRow row{repo, std::move(pr), std::nullopt, 0};
        const auto status = std::find_if(statusList.begin(), statusList.end(),
                                         [&](const PRReviewStatus& s) { return s.prNumber == row.pr.number; });
        if (status != statusList.end()) {
            row.signal = reviewSignal(*status);
        }
        const auto count = std::find_if(countsList.begin(), countsList.end(),
                                        [&](const PRDraftCount& c) { return c.prNumber == row.pr.number; });
        if (count != countsList.end()) {
            row.draftCount = count->count;
        }
        result.rows.push_back(std::move(row));
    }
    co_return result;
}

Task<void> PRBrowserModel::refreshDraftCounts()
{
    return runRefreshDraftCounts(weak_from_this());
}

Task<void> PRBrowserModel::runRefreshDraftCounts(std::weak_ptr<PRBrowserModel> weak)
{
    // One pass in flight and one more asked for at most: an agent writing
    // hundreds of drafts sends as many change events, and each pass asks
    // the engine about every clone.
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // If 100 events arrive during one pass, they only set the flag, and a single further pass
    // covers them.
    if (self->m_countingDrafts) {
        self->m_countDraftsAgain = true;
        co_return;
    }
    self->m_countingDrafts = true;
    for (;;) {
        self.reset();
        co_await countDraftsOnce(weak);
        if (!(self = weak.lock())) {
            co_return;
        }
        // The flag is read and cleared in one step before the next pass, so an event arriving
        // during that pass asks for yet another one.
        if (!std::exchange(self->m_countDraftsAgain, false)) {
            self->m_countingDrafts = false;
            co_return;
        }
    }
}

Task<void> PRBrowserModel::countDraftsOnce(std::weak_ptr<PRBrowserModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // The clones are copied because m_repos can be replaced during a wait, and the token tells
    // whether the rows were reloaded meanwhile. This work does not call beginOperation(), so it
    // neither makes the model busy nor shows an error.
    const std::string token = self->m_generation;
    const std::vector<EngineRepo> repos = self->m_repos;
    EngineRequest request = self->m_request;
    self.reset();
    // One clone at a time; a failing clone is skipped silently.
    for (const auto& repo : repos) {
        auto counts = engine::draftCounts(request, repo.id);
        auto counted = co_await awaitFor(weak, std::move(counts));
        if (!counted.self) {
            co_return;
        }
        if (!counted.value || counted.self->m_generation != token) {
            continue;
        }
        bool changed = false;
        for (auto& row : counted.self->m_rows) {
            if (row.repo.id != repo.id) {
                continue;
            }
            const auto& list = *counted.value;
            const auto found = std::find_if(list.begin(), list.end(),
                                            [&](const PRDraftCount& c) { return c.prNumber == row.pr.number; });
            // A pull request missing from the answer has no drafts left, so its count falls back
            // to 0 and does not keep the old number.
            const std::int64_t count = found != list.end() ? found->count : 0;
            // The comparison must come before the assignment below. One changed row is enough to
            // notify, and an answer with the same counts causes no notification.
            changed = changed || row.draftCount != count;
            row.draftCount = count;
        }
        if (changed) {
            counted.self->notify();
        }
    }
}

Task<void> PRBrowserModel::removeClone(std::string id)
{
    return runRemoveClone(weak_from_this(), std::move(id));
}

Task<void> PRBrowserModel::runRemoveClone(std::weak_ptr<PRBrowserModel> weak, std::string id)
{
    auto self = weak.lock();
    if (!self || self->busy()) {
        co_return;
    }
    const auto& open = self->m_openWindows;
    // A clone with an open review window stays. The test is repeated here and not left to
    // canRemoveClone(), as the id comes from the caller.
    if (std::any_of(open.begin(), open.end(), [&](const ReviewWindowKey& key) { return key.repoId == id; })) {
        co_return;
    }
    EngineRequest request = self->m_request;
    self->beginOperation();

    auto remove = succeeded(engine::removeRepo(request, id));
    // The `!` tests whether the optional is filled, not the bool inside it.
    if (!co_await step(self, std::move(remove))) {
        co_return;
    }

    // Should the list fail, the engine may have removed the clone already;
    // the next list shows it.
    auto list = engine::listRepos(request);
    auto listed = co_await step(self, std::move(list));
    if (!listed) {
        co_return;
    }
    self->m_repos = std::move(*listed);
    self->setSelectedRepoID(std::nullopt);
    auto& rows = self->m_rows;
    // Needed when no clone was selected: the setter above then sees no change and leaves the rows
    // of every clone in place, so those of the removed one are taken out here.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const PRCatalogRow& row) { return row.repo.id == id; }),
               rows.end());
    self->m_error.reset();
    self->endOperation();
}

} // namespace quillet
