#pragma once

// The browser model on the real engine over the offline fixture: two clones
// (acme/widgets and acme/gadgets) and a hosting fixture whose failures a
// test can inject. A request function may wrap the engine's to refuse
// chosen methods.

#include "browser/PRBrowserModel.h"
#include "core/EngineProtocol.h"
#include "host/FixtureRepo.h"
#include "support/TestEngines.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace quillet::test {

inline Task<JSONValue> refusingRequest(EngineRequest engine, std::set<std::string> refused, std::string method,
                                       nlohmann::json params)
{
    if (refused.count(method) > 0) {
        throw EngineFailure("Refused " + method + ".");
    }
    co_return co_await engine(std::move(method), std::move(params));
}

class BrowserEngine {
public:
    BrowserEngine()
    {
        client = EngineClient::create(hostEnginePath(), fixture.repo.dataDir);
        EngineRequest engine = makeEngineRequest(client, EngineRequestPath::browser);
        auto refused = m_refused;
        auto sent = m_sent;
        EngineRequest request = [engine, refused, sent](std::string method, nlohmann::json params) {
            ++(*sent)[method];
            return refusingRequest(engine, *refused, std::move(method), std::move(params));
        };
        model = PRBrowserModel::create(client, request, ReviewPreferences::makeNonPersisting());
    }

    ~BrowserEngine()
    {
        model.reset();
        client->stop(false);
        blockOn(client->whenStopped());
    }

    // Requests of `method` fail before they reach the engine.
    void refuse(const std::string& method) { m_refused->insert(method); }
    // How many requests of `method` the model has sent.
    int sent(const std::string& method) const { return m_sent->count(method) ? m_sent->at(method) : 0; }

    // Sets an injected failure of the hosting fixture (see FixtureBackend).
    void inject(const std::string& method, const nlohmann::json& rule) { fixture.repo.inject(method, rule); }

    std::string add(const std::string& path)
    {
        const auto id = blockOn(model->addClone(path));
        EXPECT_TRUE(id) << model->error().value_or("no error");
        return id.value_or("");
    }

    // Both clones, then the catalogue of all of them.
    void addBoth()
    {
        widgets = add(fixture.repo.clone);
        gadgets = add(fixture.repo.gadgetsClone);
        model->setSelectedRepoID(std::nullopt);
    }

    bool until(const std::function<bool()>& condition) { return runMainLoopUntil(condition, std::chrono::seconds(60)); }

    std::vector<std::int64_t> numbers() const
    {
        std::vector<std::int64_t> result;
        for (const auto& row : model->visibleRows()) {
            result.push_back(row.pr.number);
        }
        return result;
    }

    const PRCatalogRow* row(std::int64_t number) const
    {
        for (const auto& row : model->rows()) {
            if (row.pr.number == number) {
                return &row;
            }
        }
        return nullptr;
    }

    ScopedFixtureRepo fixture;
    std::shared_ptr<EngineClient> client;
    std::shared_ptr<PRBrowserModel> model;
    std::string widgets;
    std::string gadgets;

private:
    std::shared_ptr<std::set<std::string>> m_refused = std::make_shared<std::set<std::string>>();
    std::shared_ptr<std::map<std::string, int>> m_sent = std::make_shared<std::map<std::string, int>>();
};

} // namespace quillet::test
