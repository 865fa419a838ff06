#pragma once

// A client wired to the scripted fake engine in a data folder of its own,
// with helpers to read what reached the engine.

#include "engine/EngineClient.h"
#include "engine/EngineLimits.h"
#include "engine/EngineMethods.h"
#include "support/TestEngines.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::testing {

using test::fakeEnginePath;

inline bool processAlive(int pid)
{
    return ::kill(pid, 0) == 0;
}

class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gchar* dir = g_dir_make_tmp("quillet-link-XXXXXX", nullptr);
        m_dataDir = std::string(dir) + "/engine";
        g_free(dir);
        m_savedLimits = EngineLimits::current();
        m_savedTimeouts = EngineTimeouts::current();
        // Keep stops short; tests that look at the grace periods set their own.
        EngineLimits::current().exitGrace = std::chrono::milliseconds(500);
        EngineLimits::current().terminateGrace = std::chrono::milliseconds(500);
    }

    void TearDown() override
    {
        if (m_client) {
            m_client->stop(false);
            blockOn(m_client->whenStopped());
            m_client.reset();
        }
        EngineLimits::current() = m_savedLimits;
        EngineTimeouts::current() = m_savedTimeouts;
    }

    // Writes the scenario the fake engine reads from its data folder and
    // makes the client.
    std::shared_ptr<EngineClient>& makeClient(const nlohmann::json& scenario = nlohmann::json::object())
    {
        g_mkdir_with_parents(m_dataDir.c_str(), 0700);
        std::ofstream(m_dataDir + "/scenario.json") << scenario.dump();
        m_client = EngineClient::create(fakeEnginePath(), m_dataDir);
        return m_client;
    }

    // Every request line the engine received, parsed, in order.
    std::vector<nlohmann::json> received() const { return test::fakeEngineRequests(m_dataDir); }

    std::vector<std::string> receivedMethods() const { return test::methodsOf(received()); }

    // Process ids of every engine started in the data folder.
    std::vector<int> starts() const
    {
        std::vector<int> pids;
        std::ifstream in(m_dataDir + "/starts");
        int pid = 0;
        while (in >> pid) {
            pids.push_back(pid);
        }
        return pids;
    }

    std::string m_dataDir;
    std::shared_ptr<EngineClient> m_client;
    EngineLimits m_savedLimits;
    EngineTimeouts m_savedTimeouts;
};

// Collects what observers hear.
struct ObserverLog {
    std::vector<TypedEngineEvent> events;
    std::vector<std::string> disconnects;

    std::string attach(EngineClient& client)
    {
        return client.addObserver([this](const TypedEngineEvent& event) { events.push_back(event); },
                                  [this](const std::string& message) { disconnects.push_back(message); });
    }
};

// The message of the failure a task ends with ("" when it succeeds).
template <class T>
std::string failureOf(Task<T> task)
{
    try {
        blockOn(std::move(task));
    } catch (const Error& error) {
        return error.message();
    }
    return "";
}

} // namespace quillet::testing
