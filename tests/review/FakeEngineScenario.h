#pragma once

// Drives the scripted fake engine (tests/tools/quillet-fake-engine) for the
// review model's fault cases: a scenario is written into a fresh data folder,
// every request the engine received can be read back, and a test can wait
// until the client has stopped talking to it.

#include "core/Task.h"
#include "engine/EngineClient.h"
#include "support/TestEngines.h"
#include "support/Wait.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::test {

class FakeEngineScenario {
public:
    // Starts from tests/data/review/<name>.
    explicit FakeEngineScenario(const std::string& name)
    {
        std::ifstream in(std::string(QUILLET_TEST_DATA_DIR) + "/review/" + name);
        scenario = nlohmann::json::parse(in);
        gchar* dir = g_dir_make_tmp("review-engine-XXXXXX", nullptr);
        m_dataDir = dir;
        g_free(dir);
    }

    ~FakeEngineScenario()
    {
        if (m_client) {
            m_client->stop(false);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dataDir, ignored);
    }

    nlohmann::json& method(const std::string& name) { return scenario["methods"][name]; }

    // Writes the scenario and makes a client for it (once).
    std::shared_ptr<EngineClient> client()
    {
        if (!m_client) {
            std::ofstream(m_dataDir + "/scenario.json") << scenario.dump();
            m_client = EngineClient::create(fakeEnginePath(), m_dataDir);
        }
        return m_client;
    }

    // Lets the engine give the answers scripted to wait for `name`
    // ("holdUntil").
    void release(const std::string& name) const { std::ofstream(m_dataDir + "/" + name) << name; }

    // Every request received so far, in order, but for `waitUntilQuiet`'s.
    std::vector<nlohmann::json> received() const
    {
        auto requests = fakeEngineRequests(m_dataDir);
        std::erase_if(requests, [](const nlohmann::json& request) {
            return request.is_object() && request.value("method", "") == kRoundTrip;
        });
        return requests;
    }

    std::vector<std::string> methods() const { return methodsOf(received()); }

    std::size_t count(const std::string& name) const
    {
        std::size_t n = 0;
        for (const auto& m : methods()) {
            n += m == name;
        }
        return n;
    }

    std::vector<nlohmann::json> paramsOf(const std::string& name) const
    {
        std::vector<nlohmann::json> params;
        for (const auto& request : received()) {
            if (request.value("method", "") == name) {
                params.push_back(request["params"]);
            }
        }
        return params;
    }

    // Waits until the client has stopped talking to the engine: every
    // request sent so far is answered (or, as scripted, never will be) and
    // its answer handled, and no answer led to a request of its own. The
    // engine answers in the order it reads, so its answer to a request sent
    // after the others proves theirs came first, and a turn of the loop
    // after it lets their handlers run. Rounds repeat until one sends
    // nothing new; each round is one request more in the client's count.
    [[nodiscard]] testing::AssertionResult waitUntilQuiet()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto turned = waitForLoopTurn(); !turned) {
                return turned;
            }
            if (!m_client || !m_client->isConnected()) {
                return testing::AssertionSuccess();
            }
            const auto before = m_client->nextID();
            auto answered = std::make_shared<bool>(false);
            spawn(roundTrip(m_client, answered));
            if (auto reply
                = waitUntil("the fake engine answered a request sent after the others", [&] { return *answered; });
                !reply) {
                return reply;
            }
            if (auto turned = waitForLoopTurn(); !turned) {
                return turned;
            }
            if (m_client->nextID() == before + 1) {
                return testing::AssertionSuccess();
            }
        }
        return testing::AssertionFailure() << "the client never stopped sending requests";
    }

    static nlohmann::json error(const std::string& message, const char* kind = nullptr)
    {
        nlohmann::json error = {{"code", -32000}, {"message", message}};
        if (kind) {
            error["data"] = {{"kind", kind}};
        }
        return {{"error", error}};
    }

    nlohmann::json scenario;

private:
    // Not scripted: the fake engine echoes it.
    static constexpr const char* kRoundTrip = "test_round_trip";

    static Task<void> roundTrip(std::shared_ptr<EngineClient> client, std::shared_ptr<bool> answered)
    {
        try {
            co_await client->call(kRoundTrip, nlohmann::json::object(), std::nullopt);
        } catch (...) {
            // A link that failed meanwhile has nothing in flight either.
        }
        *answered = true;
    }

    std::string m_dataDir;
    std::shared_ptr<EngineClient> m_client;
};

// An agent's model setting as agent://config reports it, with the choices
// Slow and Fast.
inline nlohmann::json modelSetting(const std::string& current)
{
    return {{"id", "model"},
            {"name", "Model choice"},
            {"currentValue", current},
            {"category", "model"},
            {"options", {{{"value", "slow"}, {"name", "Slow"}}, {{"value", "fast"}, {"name", "Fast"}}}}};
}

} // namespace quillet::test
