#pragma once

// The real engine on the offline fixture repository with the fixture agent
// (tests/tools/quillet-acp-fixture) as its "fixture" agent, and pull
// request 7 opened: what the agent-session tests drive over stdio.

#include "FixtureRepo.h"
#include "HostClient.h"
#include "support/Validation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

class AgentEngine : public ::testing::Test {
protected:
    static std::string fixtureAgentPath() { return std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-acp-fixture"; }
    // The program the engine runs as its "fixture" agent.
    virtual std::string agentProgram() const { return fixtureAgentPath(); }
    // The pull request the sessions review.
    virtual int pullRequest() const { return 7; }
    // What runs the engine (HostClient::Options::launcher).
    virtual std::vector<std::string> engineLauncher() const { return {}; }
    // The clone the engine adds, made once the fixture is there.
    virtual std::string cloneToAdd() { return repo.clone; }

    void SetUp() override
    {
        repo = FixtureRepo::create();
        clone = cloneToAdd();
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        options.launcher = engineLauncher();
        options.env["QUILLET_AGENT_FIXTURE"] = agentProgram();
        // The engine's own GitHub sign-in, which agents must not inherit.
        options.env["GH_TOKEN"] = "engine-only-token";
        // The user's SSH agent and askpass programs, which the engine's own
        // fetches may use and agents must not.
        options.env["SSH_AUTH_SOCK"] = "/run/user-agent.sock";
        options.env["GIT_ASKPASS"] = "/usr/bin/user-askpass";
        options.env["SSH_ASKPASS"] = "/usr/bin/user-askpass";
        options.env["GIT_SSH_COMMAND"] = "ssh -i user-key";
        engine = std::make_unique<HostClient>(options);
        repoId = engine->result("add_repo", {{"path", clone}})["id"];
        key = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", pullRequest()}})["scope"]["key"];
    }

    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(repo.tempDir);
    }

    static std::string newId()
    {
        gchar* uuid = g_uuid_string_random();
        std::string id(uuid);
        g_free(uuid);
        // The application sends upper-case UUIDs.
        for (auto& c : id) {
            c = char(g_ascii_toupper(c));
        }
        return id;
    }

    // Starts a fixture session and consumes its first "agent://config".
    std::string startSession(nlohmann::json config = nlohmann::json::array())
    {
        const std::string id = newId();
        const auto started = engine->result(
            "start_agent_session", {{"scopeKey", key}, {"agentId", "fixture"}, {"sessionId", id}, {"config", config}},
            std::chrono::seconds(60));
        EXPECT_EQ(started, nlohmann::json({{"sessionId", id}}));
        const auto event = engine->waitEvent("agent://config");
        EXPECT_TRUE(event.has_value());
        lastConfig = event ? (*event)["params"] : nlohmann::json();
        return id;
    }

    // Whatever the engine had queued to say before this call has been read
    // when it returns: a request is read on a later turn of the engine's loop
    // than anything already queued, every turn runs all that is ready, and
    // the engine writes in order. Two answers, so that work queued by the
    // turn that read the first request is covered too.
    void roundTrips()
    {
        for (int i = 0; i < 2; ++i) {
            engine->result("hello", {{"protocolVersion", 1}});
        }
    }

    nlohmann::json send(const std::string& session, const std::string& promptId, const std::string& text,
                        const std::string& method = "send_agent_message")
    {
        return engine->result(method, {{"sessionId", session}, {"promptId", promptId}, {"text", text}});
    }

    // Every event up to and including the "turn_end" of `promptId`.
    std::vector<nlohmann::json> eventsUntilTurnEnd(const std::string& promptId,
                                                   std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::vector<nlohmann::json> events;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = engine->nextMessage(std::chrono::seconds(1));
            if (!message || message->value("method", "") != "event") {
                continue;
            }
            events.push_back((*message)["params"]);
            const auto& params = events.back();
            if (params["event"] == "agent://update" && params["payload"]["kind"] == "turn_end"
                && params["payload"]["data"]["promptId"] == promptId) {
                return events;
            }
        }
        ADD_FAILURE() << "no turn_end for " << promptId;
        return events;
    }

    // The concatenated message chunks among `events`.
    static std::string answerOf(const std::vector<nlohmann::json>& events)
    {
        std::string text;
        for (const auto& event : events) {
            if (event["event"] == "agent://update" && event["payload"]["kind"] == "message_chunk") {
                text += event["payload"]["data"]["text"].get<std::string>();
            }
        }
        return text;
    }

    static const nlohmann::json* find(const std::vector<nlohmann::json>& events, const std::string& name)
    {
        for (const auto& event : events) {
            if (event["event"] == name) {
                return &event;
            }
        }
        return nullptr;
    }

    // Worktree folders of agent sessions in the data folder.
    std::vector<std::string> worktrees() const
    {
        std::vector<std::string> out;
        const std::string root = repo.dataDir + "/worktrees";
        if (GDir* dir = g_dir_open(root.c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(dir)) {
                out.push_back(root + "/" + name);
            }
            g_dir_close(dir);
        }
        return out;
    }

    // Polls `done` until it holds or ten seconds pass.
    static bool eventually(const std::function<bool()>& done) { return pollUntil(done, std::chrono::seconds(10)); }

    FixtureRepo repo;
    std::string clone; // the clone added, repo.clone unless cloneToAdd says
    std::unique_ptr<HostClient> engine;
    std::string repoId;
    std::string key;
    std::optional<nlohmann::json> lastConfig;
};

} // namespace quillet::test
