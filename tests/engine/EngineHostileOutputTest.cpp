// An engine whose output is hostile or broken: nesting deep enough to
// overflow the stack, huge bad lines, streams of garbage. The application
// must survive, say so once in a few readable words, and end that engine.

#include "EngineTestSupport.h"

#include "core/JsonParse.h"
#include "support/RowNames.h"

using namespace quillet;
using namespace quillet::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using quillet::test::PrintTo;

// An event line whose payload nests `levels` arrays; the line itself adds
// two levels (the line and its params).
std::string deepEventLine(std::size_t levels)
{
    const std::string payload = std::string(levels, '[') + std::string(levels, ']');
    return R"({"jsonrpc":"2.0","method":"event","params":{"scopeKey":"s1-abc","sessionId":"","event":"drafts://changed","payload":)"
        + payload + "}}\n";
}

Task<JSONValue> connectAndCall(std::shared_ptr<EngineClient> client, std::string method)
{
    co_await client->connect();
    JSONValue value = co_await client->call(std::move(method), json::object(), 10s);
    co_return value;
}

// Runs the main loop until a fresh engine has answered: by then whatever an
// ended engine had written is read and dropped.
void reconnectAndEcho(const std::shared_ptr<EngineClient>& client)
{
    EXPECT_EQ(blockOn(connectAndCall(client, "echo")).json(), json::object());
}

const std::string kTooDeep = "The data nests arrays and objects more than 512 levels deep.";

} // namespace

struct DeepEventRow {
    const char* name;
    std::size_t payloadLevels;
    bool accepted;
};

class EngineDeepEventTest : public FakeEngineTest, public ::testing::WithParamInterface<DeepEventRow> {};

TEST_P(EngineDeepEventTest, IsDeliveredUpToTheBoundAndEndsTheEngineBeyondIt)
{
    const DeepEventRow row = GetParam();
    auto& client = makeClient(
        {{"methods", {{"emit", {{"before", {{{"write", deepEventLine(row.payloadLevels)}}}}, {"result", true}}}}}});
    ObserverLog log;
    log.attach(*client);
    const std::string failure = failureOf(connectAndCall(client, "emit"));
    if (row.accepted) {
        EXPECT_EQ(failure, "");
        // The payload of this event is not read, so its record is all that
        // arrives; that the parser keeps such nesting whole is JsonParse's own
        // test.
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<DraftsChangedPayload>(log.events[0].payload));
        EXPECT_EQ(log.events[0].scopeKey, "s1-abc");
        EXPECT_TRUE(log.disconnects.empty());
        return;
    }
    EXPECT_EQ(failure, kTooDeep);
    EXPECT_TRUE(log.events.empty());
    reconnectAndEcho(client);
    EXPECT_EQ(log.disconnects, std::vector<std::string>{kTooDeep});
    EXPECT_EQ(starts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineDeepEventTest,
                         ::testing::Values(DeepEventRow{"LineAtTheBound", kMaximumJsonDepth - 2, true},
                                           DeepEventRow{"LineOnePastTheBound", kMaximumJsonDepth - 1, false},
                                           // About 300 KB, under the size that is parsed off the main thread.
                                           DeepEventRow{"HundredFiftyThousandLevels", 150000, false},
                                           // Over it: parsed on a worker thread, whose stack is no larger.
                                           DeepEventRow{"HalfAMillionLevels", 500000, false}),
                         test::rowName);

struct GarbageRow {
    const char* name;
    json scenario;
};

class EngineGarbageTest : public FakeEngineTest, public ::testing::WithParamInterface<GarbageRow> {};

TEST_P(EngineGarbageTest, EndsTheEngineAndNotifiesOnce)
{
    std::string garbage;
    for (int line = 0; line < 2000; ++line) {
        garbage += "garbage " + std::to_string(line) + "\n";
    }
    json scenario = GetParam().scenario;
    scenario["methods"]["spew"] = {{"noAnswer", true}, {"after", {{{"write", garbage}}}}};
    auto& client = makeClient(scenario);
    ObserverLog log;
    log.attach(*client);
    blockOn(client->connect());
    const int pid = *client->processId();

    const std::string failure = failureOf(client->call("spew", json::object(), 10s));
    EXPECT_EQ(failure.rfind("The data isn't valid JSON: ", 0), 0u) << failure;
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->processId());
    blockOn(client->whenStopped());
    EXPECT_FALSE(processAlive(pid)) << "the engine was left running";

    reconnectAndEcho(client);
    EXPECT_EQ(log.disconnects, std::vector<std::string>{failure});
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineGarbageTest,
                         ::testing::Values(GarbageRow{"EndsOnSigterm", json::object()},
                                           GarbageRow{"IgnoresClosedInputAndSigterm",
                                                      {{"ignoreStdinEof", true}, {"ignoreSigterm", true}}}),
                         test::rowName);

TEST_F(FakeEngineTest, AHugeBadLineGivesAShortReadableMessage)
{
    // Two megabytes (parsed off the main thread) ending in bytes that are
    // not UTF-8; the parser's description quotes the whole line.
    const json line = json::array({{{"write", R"({"jsonrpc":"2.0","id":2,"result":")"}},
                                   {{"junk", 2 << 20}},
                                   {{"bytes", {0xff, 0xfe}}},
                                   {{"write", "\"}\n"}}});
    auto& client = makeClient({{"methods", {{"bad", {{"noAnswer", true}, {"after", line}}}}}});
    ObserverLog log;
    log.attach(*client);
    const std::string failure = failureOf(connectAndCall(client, "bad"));
    EXPECT_EQ(failure.rfind("The data isn't valid JSON: ", 0), 0u) << failure.substr(0, 200);
    EXPECT_LE(failure.size(), 300u);
    EXPECT_TRUE(g_utf8_validate_len(failure.data(), failure.size(), nullptr));
    EXPECT_EQ(log.disconnects, std::vector<std::string>{failure});
}

TEST_F(FakeEngineTest, AHugeErrorMessageFromTheEngineIsCut)
{
    auto& client = makeClient({{"methods", {{"fail", {{"error", {{"message", std::string(4 << 20, 'm')}}}}}}}});
    const std::string failure = failureOf(connectAndCall(client, "fail"));
    EXPECT_LE(failure.size(), kMaximumErrorTextBytes);
    EXPECT_EQ(failure.rfind("mmmm", 0), 0u);
    EXPECT_TRUE(client->isConnected()) << "an error response fails that request only";
}
