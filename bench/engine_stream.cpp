// An agent's flood through the engine to a client that reads as fast as it
// can, against the same agent over a plain pipe.
//
// The fixture agent (build/tests/tools/quillet-acp-fixture) writes "FLOOD n"
// message chunks as fast as it can. The client is the engine over plain
// pipes with blocking reads, each line parsed once, as the floor reads the
// agent itself: the ratio between the two rates is the engine's cost. While
// the chunks stream the client sends "hello" again as soon as the last one
// is answered, and the longest wait for an answer is the longest the engine
// keeps a request waiting behind the flood.
//
//   bench_engine_stream [chunks=100000] [rounds=5]

#include "BenchAgent.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

using namespace quillet;
using namespace quillet::bench;
using nlohmann::json;

namespace {

// The engine over pipes, events and answers as they come.
class StreamingEngine {
public:
    explicit StreamingEngine(const std::string& dataDir) : m_process({hostEnginePath(), "--data-dir", dataDir}) {}

    int send(const std::string& method, const json& params)
    {
        m_process.write(json{{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", method}, {"params", params}}.dump() + "\n");
        return m_id;
    }

    json call(const std::string& method, const json& params)
    {
        const int id = send(method, params);
        for (;;) {
            json message = json::parse(m_process.nextLine());
            if (message.contains("id") && message["id"] == id) {
                if (message.contains("error"))
                    throw std::runtime_error(method + ": " + message["error"].dump());
                return message["result"];
            }
        }
    }

    std::string nextLine() { return m_process.nextLine(); }

private:
    PipeProcess m_process;
    int m_id = 0;
};

struct Flood {
    double chunksPerSecond = 0;
    double longestHelloMs = 0;
    int hellos = 0;
};

Flood flood(StreamingEngine& engine, const std::string& session, const std::string& promptId, int chunks)
{
    engine.send("send_agent_message",
                {{"sessionId", session}, {"promptId", promptId}, {"text", "FLOOD " + std::to_string(chunks)}});
    Flood figures;
    std::optional<Clock::time_point> first;
    int hello = 0; // the id of the hello waiting for its answer

    Clock::time_point helloSent;
    int received = 0;
    for (;;) {
        const json message = json::parse(engine.nextLine());
        if (hello != 0 && message.contains("id") && message["id"] == hello) {
            figures.longestHelloMs = std::max(figures.longestHelloMs, ms(Clock::now() - helloSent));
            ++figures.hellos;
            hello = 0;
            continue;
        }
        if (message.value("method", "") != "event" || message["params"]["event"] != "agent://update")
            continue;
        const json& payload = message["params"]["payload"];
        if (payload["kind"] == "message_chunk") {
            if (!first)
                first = Clock::now();
            ++received;
            if (hello == 0 && received < chunks) {
                helloSent = Clock::now();
                hello = engine.send("hello", {{"protocolVersion", 1}});
            }
        } else if (payload["kind"] == "turn_end" && payload["data"]["promptId"] == promptId) {
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - *first).count();
    figures.chunksPerSecond = received / seconds;
    if (received != chunks)
        throw std::runtime_error("the engine passed on " + std::to_string(received) + " of " + std::to_string(chunks)
                                 + " chunks");
    return figures;
}

std::string newSessionId()
{
    gchar* uuid = g_uuid_string_random();
    std::string id(uuid);
    g_free(uuid);
    return id;
}

} // namespace

int main(int argc, char** argv)
{
    const int chunks = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 1);
    const std::string root = makeTempDir();
    const std::string repo = makePullRequest(root);
    g_setenv("QUILLET_AGENT_FIXTURE", fixtureAgentPath().c_str(), TRUE);

    std::vector<double> rates, rawRates, hellos;
    int helloCount = 0;
    {
        StreamingEngine engine(root + "/data");
        const std::string repoId = engine.call("add_repo", {{"path", repo}})["id"];
        const std::string key = engine.call("open_pr", {{"repoId", repoId}, {"prNumber", 1}})["scope"]["key"];
        const std::string session = newSessionId();
        engine.call("start_agent_session",
                    {{"scopeKey", key}, {"agentId", "fixture"}, {"sessionId", session}, {"config", json::array()}});
        RawAgent raw(repo);
        flood(engine, session, "warm-up", 1000);
        raw.prompt("FLOOD 1000");
        for (int round = 0; round < rounds; ++round) {
            const Flood figures = flood(engine, session, "p" + std::to_string(round), chunks);
            rates.push_back(figures.chunksPerSecond);
            hellos.push_back(figures.longestHelloMs);
            helloCount += figures.hellos;
            rawRates.push_back(raw.prompt("FLOOD " + std::to_string(chunks)).second);
        }
        engine.call("stop_agent_session", {{"sessionId", session}});
    }

    const double rate = median(rates), rawRate = median(rawRates);
    std::printf("%-44s %12s %12s  %-9s %7s\n", "figure (median of rounds)", "engine", "raw pipe", "unit", "ratio");
    std::printf("%-44s %12.0f %12.0f  %-9s %6.2fx\n", "message chunks streamed to a reading client", rate, rawRate,
                "chunks/s", rawRate / rate);
    std::printf("%-44s %12.1f %12s  %-9s\n", "longest wait for hello during the flood", median(hellos), "-", "ms");
    std::printf("%-44s %12.1f %12s  %-9s\n", "longest wait for hello, worst round",
                *std::max_element(hellos.begin(), hellos.end()), "-", "ms");
    std::printf("\n%d chunks per flood, %d rounds, %d hellos answered during the floods; raw pipe: the same agent\n"
                "read with blocking calls and parsed once per line, in the same run.\n",
                chunks, rounds, helloCount);
    run({"rm", "-rf", root}, "/");
    return 0;
}
