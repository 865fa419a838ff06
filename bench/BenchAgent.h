#pragma once

// What the agent benchmarks share: the fixture agent built beside them, a
// small pull request on the fixture hosting backend and requests through the
// application's engine client. The stall probe and median are BenchEngine.h's.

#include "BenchEngine.h"

#include "agent/AgentModel.h"
#include "core/MainLoop.h"
#include "engine/EngineClient.h"
#include "review/ReviewModel.h"
#include "review/ReviewPreferences.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::bench {

inline std::string fixtureAgentPath()
{
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    gchar* benchDir = g_path_get_dirname(self);
    const std::string path = std::string(benchDir) + "/../tests/tools/quillet-acp-fixture";
    g_free(self);
    g_free(benchDir);
    return path;
}

// A pull request with one changed file, on the fixture hosting backend.
inline std::string makePullRequest(const std::string& root)
{
    const std::string repo = root + "/repo";
    const std::string data = root + "/data";
    g_mkdir_with_parents(repo.c_str(), 0700);
    g_mkdir_with_parents(data.c_str(), 0700);
    run({"git", "init", "-q", "-b", "main", repo}, root);
    run({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "--allow-empty", "-m",
         "base"},
        repo);
    std::ofstream(repo + "/a.txt") << "one\ntwo\nthree\n";
    run({"git", "add", "a.txt"}, repo);
    run({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "change"}, repo);
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, repo);
    const std::string head = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    const std::string base = trimmed(run({"git", "rev-parse", "HEAD~1"}, repo));
    nlohmann::json hosting{{"version", 1},
                           {"viewer", "reviewer"},
                           {"repos",
                            {{"acme/bench",
                              {{"pulls",
                                {{{"number", 1},
                                  {"title", "Bench"},
                                  {"author", "bench"},
                                  {"state", "open"},
                                  {"headRefName", "feature"},
                                  {"baseRefName", "main"},
                                  {"headSha", head},
                                  {"baseSha", base}}}}}}}}};
    std::ofstream(root + "/hosting.json") << hosting.dump();
    std::ofstream(data + "/engine-config.json")
        << nlohmann::json{{"hosting", {{"backend", "fixture"}, {"file", root + "/hosting.json"}}}}.dump();
    return repo;
}

inline Task<nlohmann::json> request(std::shared_ptr<EngineClient> client, std::string method, nlohmann::json params)
{
    co_await client->connect();
    JSONValue result = co_await client->call(method, std::move(params), std::chrono::seconds(120));
    co_return result.json();
}

inline const AgentMessage* messageOf(const AgentModel& agent, const std::string& id)
{
    for (const auto& message : agent.messages())
        if (message.id == id)
            return &message;
    return nullptr;
}

// Sends `text` as prompt `id` and waits for the end of its turn: the
// milliseconds to its first answer chunk and the seconds from there to the
// end.
inline std::pair<double, double> askAgent(AgentModel& agent, const std::string& text, const std::string& id)
{
    const auto start = Clock::now();
    blockOn(agent.send(text, std::nullopt, id, "send_agent_message"));
    runMainLoopUntil([&] {
        const auto* m = messageOf(agent, id);
        return m && !m->answer.empty();
    });
    const auto first = Clock::now();
    runMainLoopUntil([&] { return !agent.activePrompt() && messageOf(agent, id)->status != "Starting"; });
    return {ms(first - start), std::chrono::duration<double>(Clock::now() - first).count()};
}

// A live review of the small pull request on the real engine, with a
// session of the fixture agent started in it.
struct FixtureSession {
    std::string root;
    std::shared_ptr<EngineClient> client;
    std::shared_ptr<ReviewModel> review;
    std::shared_ptr<AgentModel> agent;
    int prompts = 0;

    // A fresh prompt id: "p1", "p2"…
    std::string nextPromptID() { return "p" + std::to_string(++prompts); }

    // Ends the session, the review and the engine, and removes the folder.
    void stop()
    {
        blockOn(agent->stopButtonTapped());
        review->windowWillClose();
        client->stop(false);
        blockOn(client->whenStopped());
        run({"rm", "-rf", root}, "/");
    }
};

// None, after saying why, when the review does not load or the agent does
// not start.
inline std::optional<FixtureSession> startFixtureSession()
{
    FixtureSession session;
    session.root = makeTempDir();
    const std::string repo = makePullRequest(session.root);
    g_setenv("QUILLET_AGENT_FIXTURE", fixtureAgentPath().c_str(), TRUE);

    session.client = EngineClient::create(hostEnginePath(), session.root + "/data");
    const std::string repoId = blockOn(request(session.client, "add_repo", {{"path", repo}}))["id"];
    ReviewSnapshot placeholder;
    placeholder.scope.key = "placeholder";
    placeholder.diff.scopeKey = "placeholder";
    session.review = ReviewModel::create(placeholder, session.client, ReviewPreferences::makeNonPersisting());
    const ReviewWindowKey key{repoId, 1};
    session.review->setWindowKey(key);
    blockOn(session.review->loadReviewWindow(key));
    if (!session.review->live()) {
        std::cerr << "the pull request did not load: " << session.review->error().value_or(session.review->status())
                  << "\n";
        return std::nullopt;
    }
    auto agent = session.agent = session.review->agent();
    runMainLoopUntil([&] { return !agent->changing() && !agent->agents().empty(); }, std::chrono::seconds(60));
    agent->setSelectedAgentID("fixture");
    blockOn(agent->startButtonTapped());
    if (!runMainLoopUntil([&] { return agent->ready(); }, std::chrono::seconds(60))) {
        std::cerr << "the fixture agent did not start: " << agent->error().value_or(agent->status()) << "\n";
        return std::nullopt;
    }
    return session;
}

// The floor: the fixture agent over a plain pipe, read with blocking calls
// and parsed once per line.
class RawAgent {
public:
    explicit RawAgent(const std::string& cwd) : m_process({fixtureAgentPath()}, cwd)
    {
        call("initialize", {{"protocolVersion", 1}, {"clientCapabilities", nlohmann::json::object()}});
        m_session = call("session/new", {{"cwd", cwd}, {"mcpServers", nlohmann::json::array()}})["sessionId"];
    }

    // Milliseconds to the first chunk and chunks per second after it.
    std::pair<double, double> prompt(const std::string& text)
    {
        const auto start = Clock::now();
        send("session/prompt", {{"sessionId", m_session}, {"prompt", {{{"type", "text"}, {"text", text}}}}});
        std::optional<Clock::time_point> first;
        std::size_t chunks = 0;
        for (;;) {
            const nlohmann::json message = nlohmann::json::parse(m_process.nextLine());
            if (message.contains("id") && message["id"] == m_id)
                break;
            if (message.value("method", "") == "session/update"
                && message["params"]["update"]["sessionUpdate"] == "agent_message_chunk") {
                if (!first)
                    first = Clock::now();
                ++chunks;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - *first).count();
        return {ms(*first - start), double(chunks) / seconds};
    }

private:
    nlohmann::json call(const std::string& method, const nlohmann::json& params)
    {
        send(method, params);
        for (;;) {
            const nlohmann::json message = nlohmann::json::parse(m_process.nextLine());
            if (message.contains("id") && message["id"] == m_id)
                return message["result"];
        }
    }
    void send(const std::string& method, const nlohmann::json& params)
    {
        m_process.write(
            nlohmann::json{{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", method}, {"params", params}}.dump() + "\n");
    }

    PipeProcess m_process;
    int m_id = 0;
    std::string m_session;
};

} // namespace quillet::bench
