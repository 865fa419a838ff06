#pragma once

// Drives the scripted fake engine (tests/tools/quillet-fake-engine) for the
// review model's fault cases: a scenario is written into a fresh data folder,
// and every request the engine received can be read back.

#include "engine/EngineClient.h"
#include "support/TestEngines.h"

#include <glib.h>
#include <nlohmann/json.hpp>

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

    // Every request received so far, in order.
    std::vector<nlohmann::json> received() const { return fakeEngineRequests(m_dataDir); }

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
