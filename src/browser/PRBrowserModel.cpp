#include "browser/PRBrowserModel.h"

#include "core/JsonDecode.h"
#include "engine/EngineMethods.h"

#include <algorithm>

namespace quillet {

namespace {

std::string environmentText(const EngineEnvironment& environment)
{
    if (!environment.git) {
        return "Install Git (sudo apt install git) to open a clone.";
    }
    if (!environment.gh) {
        return "Install the GitHub CLI (gh) to load pull requests.";
    }
    if (!environment.ghAuthed) {
        return "Run gh auth login in a terminal, then reconnect.";
    }
    return "Engine connected · Git and GitHub authentication ready";
}

template <class T>
T decodeResult(const JSONValue& value)
{
    return decodeJson<T>(value.json());
}

} // namespace

std::shared_ptr<PRBrowserModel> PRBrowserModel::create(std::shared_ptr<EngineClient> engine, EngineRequest request)
{
    if (!engine) {
        engine = EngineClient::shared();
    }
    std::shared_ptr<PRBrowserModel> model(new PRBrowserModel(engine, std::move(request)));
    std::weak_ptr<PRBrowserModel> weak = model;
    // Draft counts are not shown yet, so events need no reaction; only a
    // lost engine is.
    model->m_observer = engine->addObserver([](const EngineEvent&) {},
                                            [weak](const std::string& message) {
                                                if (auto self = weak.lock()) {
                                                    self->handleDisconnect(message);
                                                }
                                            });
    return model;
}

PRBrowserModel::PRBrowserModel(std::shared_ptr<EngineClient> engine, EngineRequest request)
    : m_engine(std::move(engine)), m_request(std::move(request))
{
    if (!m_request) {
        m_request = makeEngineRequest(m_engine, EngineRequestPath::browser);
    }
}

PRBrowserModel::~PRBrowserModel()
{
    if (m_observer) {
        m_engine->removeObserver(*m_observer);
    }
}

void PRBrowserModel::insertOpenWindow(const ReviewWindowKey& key)
{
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

void PRBrowserModel::setSelectedRepoID(std::optional<std::string> id)
{
    if (m_selectedRepoID != id) {
        m_selectedRepoID = std::move(id);
        m_pullRequests.clear();
        notify();
    }
}

void PRBrowserModel::showFailure(std::exception_ptr error)
{
    m_error = describeError(error);
    notify();
}

void PRBrowserModel::handleDisconnect(const std::string& message)
{
    m_error = message;
    m_environmentMessage = kDisconnectedLine;
    notify();
}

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
    auto request = self->m_request;
    ++self->m_loading;
    self->notify();
    self.reset();
    std::exception_ptr failure;
    try {
        const JSONValue environment = co_await request(EngineMethod::checkEnvironment, nlohmann::json::object());
        if (!(self = weak.lock())) {
            co_return;
        }
        self->m_environmentMessage = environmentText(decodeResult<EngineEnvironment>(environment));
        self->notify();
        self.reset();
        const JSONValue repos = co_await request(EngineMethod::listRepos, nlohmann::json::object());
        if (!(self = weak.lock())) {
            co_return;
        }
        self->m_repos = decodeResult<std::vector<EngineRepo>>(repos);
        self->m_error.reset();
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self && !(self = weak.lock())) {
        co_return;
    }
    --self->m_loading;
    if (failure) {
        self->m_environmentMessage = kDisconnectedLine;
        self->showFailure(failure);
    } else {
        self->notify();
    }
}

Task<std::optional<std::string>> PRBrowserModel::addClone(std::string path)
{
    return runAddClone(weak_from_this(), std::move(path));
}

Task<std::optional<std::string>> PRBrowserModel::runAddClone(std::weak_ptr<PRBrowserModel> weak, std::string path)
{
    auto self = weak.lock();
    if (!self) {
        co_return std::nullopt;
    }
    auto request = self->m_request;
    ++self->m_loading;
    self->notify();
    self.reset();
    std::exception_ptr failure;
    std::optional<std::string> added;
    try {
        nlohmann::json params = nlohmann::json::object();
        params["path"] = path;
        const JSONValue repo = co_await request(EngineMethod::addRepo, std::move(params));
        const std::string id = decodeResult<EngineRepo>(repo).id;
        const JSONValue repos = co_await request(EngineMethod::listRepos, nlohmann::json::object());
        if (!(self = weak.lock())) {
            co_return std::nullopt;
        }
        self->m_repos = decodeResult<std::vector<EngineRepo>>(repos);
        self->m_error.reset();
        self->setSelectedRepoID(id);
        added = id;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self && !(self = weak.lock())) {
        co_return std::nullopt;
    }
    --self->m_loading;
    if (failure) {
        self->showFailure(failure);
    } else {
        self->notify();
    }
    co_return added;
}

Task<void> PRBrowserModel::addCloneButtonTapped(std::string path)
{
    return runAddCloneAndRefresh(weak_from_this(), std::move(path));
}

Task<void> PRBrowserModel::runAddCloneAndRefresh(std::weak_ptr<PRBrowserModel> weak, std::string path)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    auto added = self->addClone(std::move(path));
    self.reset();
    const auto id = co_await std::move(added);
    if (!id || !(self = weak.lock())) {
        co_return;
    }
    auto refresh = self->refreshPRsButtonTapped();
    self.reset();
    co_await std::move(refresh);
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
    auto request = self->m_request;
    const std::uint64_t generation = ++self->m_refreshGeneration;
    std::vector<std::string> repoIDs;
    if (self->m_selectedRepoID) {
        repoIDs.push_back(*self->m_selectedRepoID);
    } else {
        for (const auto& repo : self->m_repos) {
            repoIDs.push_back(repo.id);
        }
    }
    ++self->m_loading;
    self->notify();
    self.reset();
    std::exception_ptr failure;
    std::vector<PRBrowserRow> rows;
    try {
        for (const auto& id : repoIDs) {
            nlohmann::json params = nlohmann::json::object();
            params["repoId"] = id;
            params["state"] = "open";
            const JSONValue list = co_await request(EngineMethod::listPRs, std::move(params));
            for (auto& pr : decodeResult<std::vector<EnginePR>>(list)) {
                rows.push_back(PRBrowserRow{id, std::move(pr)});
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!(self = weak.lock())) {
        co_return;
    }
    --self->m_loading;
    if (generation != self->m_refreshGeneration) {
        self->notify();
        co_return;
    }
    if (failure) {
        self->showFailure(failure);
        co_return;
    }
    self->m_pullRequests = std::move(rows);
    self->m_error.reset();
    self->notify();
}

} // namespace quillet
