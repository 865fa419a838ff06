// An agent that writes faster than the application reads: the engine holds
// the agent back instead of buffering what it writes, so its memory stays
// bounded, and once the application reads again every chunk arrives, in
// order.

#include "AgentEngine.h"
#include "support/PeakMemory.h"

#include <fstream>
#include <thread>

namespace quillet::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(AgentEngine, AFloodToAClientThatStopsReadingKeepsTheEngineSmallAndArrivesWhole)
{
    // 200,000 chunks of 1 KB: over 200 MB that an engine buffering the
    // agent's output would hold while nobody reads.
    constexpr long kChunks = 200000;
    constexpr long kChunkBytes = 1024;
    // The engine's own peak with the flood held back stays near 20 MB:
    // its 4 MiB output queue and what it needs anyway.
    constexpr long kPeakLimitKb = 64 * 1024;
    const std::string session = startSession();
    const long before = peakMemoryKb(engine->pid());
    ASSERT_GT(before, 0);
    engine->send("send_agent_message",
                 {{"sessionId", session},
                  {"promptId", "P1"},
                  {"text", "FLOOD " + std::to_string(kChunks) + " " + std::to_string(kChunkBytes)}});

    // The client reads nothing for ten seconds while the agent floods; the
    // engine's peak is watched all along, and a rise past the limit ends
    // the wait at once.
    const auto resume = std::chrono::steady_clock::now() + 10s;
    long peak = before;
    while (std::chrono::steady_clock::now() < resume && peak < kPeakLimitKb) {
        std::this_thread::sleep_for(50ms);
        peak = std::max(peak, peakMemoryKb(engine->pid()));
    }
    EXPECT_LT(peak, kPeakLimitKb) << "peak resident memory in kB while the client did not read";

    // Reading again: every chunk, in the agent's order, then the turn's end.
    long next = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        auto message = engine->nextMessage(5s);
        if (!message || message->value("method", "") != "event") {
            continue;
        }
        const json& params = (*message)["params"];
        if (params["event"] != "agent://update") {
            continue;
        }
        const json& payload = params["payload"];
        if (payload["kind"] == "message_chunk") {
            const std::string text = payload["data"]["text"];
            const std::string expected = "chunk " + std::to_string(next) + " ";
            ASSERT_EQ(text.rfind(expected, 0), 0u) << "chunk " << next << " came as " << text.substr(0, 40);
            ASSERT_EQ(text.size(), std::size_t(kChunkBytes));
            ++next;
        } else if (payload["kind"] == "turn_end" && payload["data"]["promptId"] == "P1") {
            ended = true;
        }
    }
    EXPECT_TRUE(ended) << "no turn_end after " << next << " chunks";
    EXPECT_EQ(next, kChunks);
    EXPECT_LT(peakMemoryKb(engine->pid()), kPeakLimitKb) << "peak resident memory in kB over the whole flood";
}

} // namespace
} // namespace quillet::test
