// Speed of an agent's answer through the engine and the application.
//
// The fixture agent (build/tests/tools/quillet-acp-fixture) answers on a
// small pull request: the time from "send_agent_message" to the first
// "message_chunk" the application's agent model shows, and the chunks per
// second the engine and the agent model take while the agent writes as fast
// as it can ("FLOOD n"). The floor is the same agent over a plain pipe, read
// with blocking calls and parsed once per line: the cost of the engine and
// the application is the ratio between the two. The longest stall of the
// application's main loop during the flood is printed too.
//
//   bench_engine_agent [chunks=20000] [rounds=5]

#include "BenchAgent.h"

#include "review/ReviewPreferences.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

using namespace quillet;
using namespace quillet::bench;
using nlohmann::json;

int main(int argc, char** argv)
{
    const int chunks = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 1);
    const std::string root = makeTempDir();
    const std::string repo = makePullRequest(root);
    g_setenv("QUILLET_AGENT_FIXTURE", fixtureAgentPath().c_str(), TRUE);

    auto client = EngineClient::create(hostEnginePath(), root + "/data");
    const std::string repoId = blockOn(request(client, "add_repo", {{"path", repo}}))["id"];
    const std::string key = blockOn(request(client, "open_pr", {{"repoId", repoId}, {"prNumber", 1}}))["scope"]["key"];
    auto agent = AgentModel::create(client, ReviewPreferences::makeNonPersisting());
    client->addObserver([agent](const TypedEngineEvent& event) { agent->receive(event); }, [](const std::string&) {});
    agent->reviewChanged(key);
    blockOn(agent->discoverAgents());
    agent->setSelectedAgentID("fixture");
    runMainLoopUntil([&] { return !agent->changing(); });
    blockOn(agent->startButtonTapped());
    if (!runMainLoopUntil([&] { return agent->ready(); }, std::chrono::seconds(60))) {
        std::cerr << "the fixture agent did not start: " << agent->error().value_or(agent->status()) << "\n";
        return 1;
    }

    RawAgent raw(repo);
    std::vector<double> firstChunk, rawFirstChunk, rates, rawRates, stalls;
    int prompt = 0;
    auto ask = [&](const std::string& text) {
        return askAgent(*agent, text, "p" + std::to_string(++prompt));
    };
    ask("Warm up.");
    for (int round = 0; round < rounds; ++round) {
        firstChunk.push_back(ask("Why?").first);
        rawFirstChunk.push_back(raw.prompt("Why?").first);
        StallProbe probe;
        probe.start();
        const double seconds = ask("FLOOD " + std::to_string(chunks)).second;
        probe.stop();
        rates.push_back(chunks / seconds);
        stalls.push_back(ms(probe.longest));
        rawRates.push_back(raw.prompt("FLOOD " + std::to_string(chunks)).second);
    }
    blockOn(agent->stopButtonTapped());
    client->stop(false);
    blockOn(client->whenStopped());

    const double first = median(firstChunk), rawFirst = median(rawFirstChunk);
    const double rate = median(rates), rawRate = median(rawRates);
    std::printf("%-42s %14s %14s  %-9s %7s\n", "figure (median of rounds)", "engine+app", "floor", "unit", "ratio");
    std::printf("%-42s %14.2f %14.2f  %-9s %6.2fx\n", "send_agent_message -> first message_chunk", first, rawFirst,
                "ms", first / rawFirst);
    std::printf("%-42s %14.0f %14.0f  %-9s %6.2fx\n", "message_chunk events streamed", rate, rawRate, "events/s",
                rawRate / rate);
    std::printf("%-42s %14.1f %14s  %-9s\n", "longest main-loop stall while streaming", median(stalls), "-", "ms");
    std::printf("\n%d chunks per flood, %d rounds; floor: the same agent over a plain pipe with blocking reads.\n",
                chunks, rounds);
    run({"rm", "-rf", root}, "/");
    return 0;
}
