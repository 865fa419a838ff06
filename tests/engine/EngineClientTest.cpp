/*
 * Drives a real EngineClient against a fake engine process that speaks JSON lines over its
 * standard streams and follows the JSON scenario given to makeClient. A scenario says what a
 * method answers, how late, and what is written or done around the answer; received() and starts()
 * tell what the process saw. Tests run coroutines with blockOn, which turns the main loop until
 * they end, and must connect before they call. EngineLimits::current() and
 * EngineTimeouts::current() are shared settings that tests change to make limits and graces small
 * enough to reach.
 */
#include "EngineTestSupport.h"

#include "engine/EngineRequest.h"
#include "engine/EngineResults.h"
#include "support/RowNames.h"
#include "support/WarningCatcher.h"

using namespace quillet;
using namespace quillet::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

json eventParams(const std::string& name, json payload = nullptr)
{
    return {{"scopeKey", "s1-abc"}, {"sessionId", "sess"}, {"event", name}, {"payload", std::move(payload)}};
}

// The newline ends the message, and there is no id on purpose: a line with an id is taken for a
// response, even if it names the method "event".
std::string eventLine(const std::string& name)
{
    return json{{"jsonrpc", "2.0"}, {"method", "event"}, {"params", eventParams(name)}}.dump() + "\n";
}

// Turns a failed connect into its text, and success into an empty string, so that two connects run
// together can both be compared. Passing the pointer by value keeps the client alive while the
// coroutine is suspended.
Task<std::string> connectMessage(std::shared_ptr<EngineClient> client)
{
    try {
        co_await client->connect();
    } catch (const Error& error) {
        co_return error.message();
    }
    co_return "";
}

// Connecting first costs nothing when the client is connected, and starts a new engine when it is
// not, so this also serves after a stop or a crash. On a fresh client the hello takes id 1 and the
// call id 2. The parameters are taken by value because the coroutine outlives the expressions that
// made them. A timeout of nullopt means no deadline.
Task<JSONValue> callAfterConnect(std::shared_ptr<EngineClient> client, std::string method, json params = json::object(),
                                 std::optional<std::chrono::milliseconds> timeout = 10s, CancellationToken cancel = {})
{
    co_await client->connect();
    JSONValue value = co_await client->call(std::move(method), std::move(params), timeout, std::move(cancel));
    co_return value;
}

// As above, but the result is decoded into T, so a result of the wrong shape leaves the coroutine
// as a DecodingError.
template <class T>
Task<T> connectAndCallAs(std::shared_ptr<EngineClient> client, std::string method)
{
    co_await client->connect();
    T value = co_await client->call<T>(std::move(method), json::object(), 10s);
    co_return value;
}

// Ticks while the main loop runs, to show it never stalls on the engine.
struct Ticker {
    int ticks = 0;
    // The source holds a pointer to this object, so a Ticker must stay where it was made; a copy
    // would also remove the same source twice.
    guint source = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            ++static_cast<Ticker*>(data)->ticks;
            return G_SOURCE_CONTINUE;
        },
        this);
    // Without this the timer would go on writing into an object whose scope has ended.
    ~Ticker() { g_source_remove(source); }
};

} // namespace

class EngineClientTest : public FakeEngineTest {};

// MARK: handshake

TEST_F(EngineClientTest, IdsStartAtOneAndAreNeverResetAcrossRestarts)
{
    auto& client = makeClient();
    EXPECT_EQ(blockOn(callAfterConnect(client, "echo", {{"x", 1}})).json(), (json{{"x", 1}}));
    // Ends the first engine for good, so the call after it must start a second one, whose hello
    // takes id 3 and whose echo takes id 4.
    client->stop(true);
    blockOn(client->whenStopped());
    blockOn(callAfterConnect(client, "echo"));

    const auto lines = received();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              (json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "hello"}, {"params", {{"protocolVersion", 1}}}}));
    EXPECT_EQ(lines[1]["id"], 2);
    EXPECT_EQ(lines[2]["method"], "hello");
    EXPECT_EQ(lines[2]["id"], 3);
    EXPECT_EQ(lines[3]["id"], 4);
    // Empty parameters are sent as an empty object and not left out.
    EXPECT_EQ(lines[3]["params"], json::object());
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(EngineClientTest, ConcurrentConnectsStartOneProcessAndSendOneHello)
{
    auto& client = makeClient();
    // Both connects begin before the handshake is answered, so the second has to join the one in
    // progress. A second start or a second hello would show in the counts below.
    auto [first, second] = blockOn(whenAll(connectMessage(client), connectMessage(client)));
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(receivedMethods(), std::vector<std::string>{"hello"});
    // Once connected, connect returns at once and sends nothing.
    blockOn(client->connect());
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(EngineClientTest, ProtocolVersionTwoFailsEveryCallerOnceAndLeavesNoProcess)
{
    // The client asks for version 1 and the engine answers 2. Both waiting callers must get the
    // same text, though there was a single handshake.
    auto& client = makeClient({{"protocolVersion", 2}});
    ObserverLog log;
    log.attach(*client);
    auto [first, second] = blockOn(whenAll(connectMessage(client), connectMessage(client)));
    const std::string expected = "The bundled engine uses an unsupported protocol. Rebuild the application.";
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->processId());
    // processId() is already empty at this point, but the process may still be ending, so its
    // death is checked after this wait.
    blockOn(client->whenStopped());
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_FALSE(processAlive(starts()[0]));
    EXPECT_EQ(receivedMethods(), std::vector<std::string>{"hello"});
    EXPECT_TRUE(log.disconnects.empty()) << "a failed connect is told to its callers only";
}

TEST_F(EngineClientTest, AHandshakeErrorReachesTheCaller)
{
    auto& client = makeClient({{"methods", {{"hello", {{"error", {{"message", "store locked"}}}}}}}});
    EXPECT_EQ(blockOn(connectMessage(client)), "store locked");
    EXPECT_FALSE(client->isConnected());
}

TEST_F(EngineClientTest, AMissingExecutableFailsTheConnect)
{
    // Made directly, as makeClient would point the client at the fake engine.
    m_client = EngineClient::create(m_dataDir + "/no-such-engine", m_dataDir);
    EXPECT_EQ(blockOn(connectMessage(m_client)),
              "The bundled engine is missing. Run scripts/build.sh to rebuild the application.");
    EXPECT_FALSE(m_client->isConnected());
}

TEST_F(EngineClientTest, TheSelfCheckHelloReadsTheEnginePid)
{
    auto& client = makeClient();
    // No connect is called here; sending the request brings the engine up. The pid the engine
    // reports about itself must be that of the child the client started.
    const auto hello = blockOn(
        sendEngineRequest<SelfCheckHello>(client, EngineRequestPath::selfCheck, "hello", {{"protocolVersion", 1}}));
    ASSERT_TRUE(client->processId());
    EXPECT_EQ(hello.pid, *client->processId());
}

// MARK: requests

using quillet::test::PrintTo;

struct RequestSizeRow {
    const char* name;
    std::size_t lineBytes; // newline included
    bool sent;
};

class EngineRequestSizeTest : public FakeEngineTest, public ::testing::WithParamInterface<RequestSizeRow> {};

TEST_P(EngineRequestSizeTest, OnlyLinesUpTo64KiBAreSent)
{
    const RequestSizeRow row = GetParam();
    auto& client = makeClient();
    blockOn(client->connect());
    // The request will carry id 2; pad its only parameter to the size wanted.
    json request{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "echo"}, {"params", {{"p", ""}}}};
    // The line with an empty "p" is 58 bytes, and 59 with its newline. For a line of 65536 bytes
    // the padding is therefore 65477 characters, each a single byte since "x" needs no escaping.
    // The id has to be the real one: a longer id would move the line over the limit.
    const std::size_t base = request.dump().size() + 1;
    const json params{{"p", std::string(row.lineBytes - base, 'x')}};
    try {
        const JSONValue result = blockOn(client->call("echo", params, 10s));
        EXPECT_TRUE(row.sent);
        EXPECT_EQ(result.json(), params);
        // Measures the line as the engine recorded it, so the row is known to have hit the limit
        // exactly and not merely come near it.
        EXPECT_EQ(received().back().dump().size() + 1, row.lineBytes);
    } catch (const EngineFailure& failure) {
        EXPECT_FALSE(row.sent);
        EXPECT_EQ(failure.message(), "Engine request exceeds 64 KiB.");
        EXPECT_EQ(failure.kind(), std::optional<std::string>("validation"));
        EXPECT_EQ(received().size(), 1u) << "nothing reaches the engine";
        EXPECT_EQ(client->pendingCount(), 0u);
    }
    // The id was used up either way.
    EXPECT_EQ(client->nextID(), 2);
    blockOn(client->call("echo", json::object(), 10s));
    EXPECT_EQ(received().back()["id"], 3);
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineRequestSizeTest,
                         ::testing::Values(RequestSizeRow{"ExactlyTheLimit", 65536, true},
                                           RequestSizeRow{"OneByteOver", 65537, false}),
                         test::rowName);

TEST_F(EngineClientTest, TheTimeOutNamesTheMethodAndTheLateAnswerIsIgnored)
{
    auto& client = makeClient({{"methods", {{"slow", {{"delayMs", 300}, {"result", "late"}}}}}});
    ObserverLog log;
    log.attach(*client);
    EXPECT_EQ(failureOf(callAfterConnect(client, "slow", json::object(), 50ms)),
              "Engine operation slow timed out. Try again or reconnect.");
    // The entry is removed at the time-out, so the answer that comes after 300 ms finds no caller.
    // An answer to an id no longer waited for must be passed over and not treated as a broken
    // engine.
    EXPECT_EQ(client->pendingCount(), 0u);
    // The engine answers "slow" late, then this request; only this one counts.
    EXPECT_EQ(blockOn(client->call("echo", {{"n", 2}}, 10s)).json(), (json{{"n", 2}}));
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(log.disconnects.empty());
}

TEST_F(EngineClientTest, ARequestWithoutDeadlineWaitsForItsAnswer)
{
    auto& client = makeClient({{"methods", {{"slow", {{"delayMs", 300}, {"result", "late"}}}}}});
    EXPECT_EQ(blockOn(callAfterConnect(client, "slow", json::object(), std::nullopt)).json(), "late");
}

TEST_F(EngineClientTest, CancellingAWaitingCallerEndsItAndIgnoresTheLateAnswer)
{
    auto& client = makeClient({{"methods", {{"slow", {{"delayMs", 200}, {"result", "late"}}}}}});
    blockOn(client->connect());
    CancellationToken cancel;
    std::string outcome;
    // A static function and not a capturing lambda: a coroutine copies its arguments into its
    // frame, while a lambda's captures die with the lambda, possibly before the coroutine resumes.
    // The outcome is still a plain pointer and must outlive the task.
    struct Caller {
        static Task<void> run(std::shared_ptr<EngineClient> client, CancellationToken cancel, std::string* outcome)
        {
            try {
                co_await client->call("slow", json::object(), std::nullopt, std::move(cancel));
                *outcome = "answered";
            } catch (const CancellationError&) {
                *outcome = "cancelled";
            }
        }
    };
    spawn(Caller::run(client, cancel, &outcome));
    // Cancelled while the engine holds the request.
    ASSERT_TRUE(runMainLoopUntil([&] { return receivedMethods() == std::vector<std::string>{"hello", "slow"}; }, 10s));
    // The engine still owes its answer to "slow", which comes up to 200 ms later. The echo below
    // must get its own result and not be confused by that one.
    cancel.cancel();
    ASSERT_TRUE(runMainLoopUntil([&] { return !outcome.empty(); }));
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(client->pendingCount(), 0u);
    EXPECT_EQ(blockOn(client->call("echo", {{"after", true}}, 10s)).json(), (json{{"after", true}}));
    EXPECT_TRUE(client->isConnected());

    // A caller that is already cancelled still has its line written.
    EXPECT_THROW(blockOn(client->call("echo", {{"cancelled", true}}, 10s, cancel)), CancellationError);
    // The line reached the engine (which records it in its own time).
    EXPECT_TRUE(runMainLoopUntil([&] { return received().back()["params"] == json{{"cancelled", true}}; }, 10s));
}

TEST_F(EngineClientTest, ACallWithoutAnEngineFailsAsNotConnected)
{
    auto& client = makeClient();
    EXPECT_EQ(failureOf(client->call("echo", json::object(), 10s)), "Engine is not connected.");
    // Since this is the id handed out last, the refused call has used up id 1 although no line was
    // written.
    EXPECT_EQ(client->nextID(), 1);
    EXPECT_TRUE(starts().empty()) << "call never starts the engine";
}

TEST_F(EngineClientTest, NullResultsDecodeOnlyIntoOptionalsAndJSONValue)
{
    // One answer each for null, an object without the wanted fields, and a full repository. The
    // calls below share one connection, so the last check shows that none of the decoding errors
    // broke it.
    auto& client
        = makeClient({{"methods",
                       {{"nothing", {{"result", nullptr}}},
                        {"object", {{"result", {{"a", 1}}}}},
                        {"repo", {{"result", {{"id", "r1"}, {"path", "/p"}, {"owner", "o"}, {"name", "n"}}}}}}}});
    EXPECT_TRUE(blockOn(connectAndCallAs<JSONValue>(client, "nothing")).isNull());
    EXPECT_FALSE(blockOn(connectAndCallAs<std::optional<EngineRepo>>(client, "nothing")));
    EXPECT_FALSE(blockOn(connectAndCallAs<std::optional<bool>>(client, "nothing")));
    EXPECT_THROW(blockOn(connectAndCallAs<EngineRepo>(client, "nothing")), DecodingError);
    // A value that is present but of the wrong type throws; an optional stands for null, not for
    // "could not be read".
    EXPECT_THROW(blockOn(connectAndCallAs<std::optional<bool>>(client, "object")), DecodingError);
    EXPECT_EQ(blockOn(connectAndCallAs<std::optional<EngineRepo>>(client, "repo"))->id, "r1");
    EXPECT_EQ(blockOn(connectAndCallAs<EngineRepo>(client, "repo")).owner, "o");
    EXPECT_TRUE(client->isConnected()) << "a decoding failure leaves the link alone";
}

// One JSON-RPC error object as the engine sends it, and the message and kind the caller must see.
// No kind means the failure carries nullopt.
struct ErrorRow {
    const char* name;
    json error;
    std::string message;
    std::optional<std::string> kind;
};

class EngineErrorResponseTest : public FakeEngineTest, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(EngineErrorResponseTest, FailsThatRequestOnly)
{
    const ErrorRow row = GetParam();
    auto& client = makeClient({{"methods", {{"fail", {{"error", row.error}}}}}});
    try {
        blockOn(callAfterConnect(client, "fail"));
        // Reached when the call wrongly succeeds; without it the test would pass with nothing
        // checked.
        FAIL() << "no failure";
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure.message(), row.message);
        EXPECT_EQ(failure.kind(), row.kind);
    }
    EXPECT_TRUE(client->isConnected());
}

// A message that is missing or not text gives way to a general one. The kind is read just when
// "data" is an object holding a text "kind"; other shapes are ignored without spoiling the
// message. In nlohmann's braces a list of pairs that start with a string becomes an object, so
// {{"message", 5}} is an object and not an array.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineErrorResponseTest,
    ::testing::Values(ErrorRow{"WithoutMessage", json::object(), "Engine operation failed.", std::nullopt},
                      ErrorRow{"MessageNotText", {{"message", 5}}, "Engine operation failed.", std::nullopt},
                      ErrorRow{
                          "WithCode", {{"code", -32000}, {"message", "No such scope"}}, "No such scope", std::nullopt},
                      ErrorRow{"ValidationKind",
                               {{"message", "Path is not in the diff"}, {"data", {{"kind", "validation"}}}},
                               "Path is not in the diff",
                               "validation"},
                      ErrorRow{"KindNotText", {{"message", "x"}, {"data", {{"kind", 3}}}}, "x", std::nullopt},
                      ErrorRow{"DataNotObject", {{"message", "y"}, {"data", "validation"}}, "y", std::nullopt}),
    test::rowName);

// MARK: framing

struct BadLineRow {
    const char* name;
    std::string raw;     // written in place of the answer; "$id" is the request id
    std::string message; // empty: the JSON parser's own description
};

class EngineBadLineTest : public FakeEngineTest, public ::testing::WithParamInterface<BadLineRow> {};

TEST_P(EngineBadLineTest, FailsEverythingNotifiesObserversAndEndsTheEngine)
{
    const BadLineRow row = GetParam();
    auto& client = makeClient({{"methods", {{"bad", {{"raw", row.raw}}}}}});
    ObserverLog log;
    log.attach(*client);
    blockOn(client->connect());
    // Taken before the bad line arrives, because the client forgets the process id when it drops
    // the engine.
    const int pid = *client->processId();
    const std::string failure = failureOf(client->call("bad", json::object(), 10s));
    if (row.message.empty()) {
        // rfind with position 0 tests for a prefix; the parser's own words after it are left open.
        EXPECT_EQ(failure.rfind("The data isn't valid JSON: ", 0), 0u) << failure;
    } else {
        // A search and not a comparison, as the rows about events give just the name of the field
        // that must be mentioned.
        EXPECT_NE(failure.find(row.message), std::string::npos) << failure;
    }
    // The waiting caller and the observers get the same text, and the observers get it once.
    EXPECT_EQ(log.disconnects, std::vector<std::string>{failure});
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->pendingCount(), 0u);
    blockOn(client->whenStopped());
    EXPECT_FALSE(processAlive(pid));
}

// In these rows "$id" becomes 2, the id of the call after the hello. In IdText it sits inside
// quotes, so the engine sends the text "2", which does not count as an id. A blank line is not
// skipped but fails as JSON. EventWithID is read as a response because of its id, hence the
// complaint about a result. In EventWithNumericScope the null payload is fine and the scope is at
// fault.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineBadLineTest,
    ::testing::Values(
        BadLineRow{"BlankLine", "\n", ""}, BadLineRow{"NotJSON", "garbage\n", ""},
        BadLineRow{"JSONArray", "[1,2]\n", "Invalid response from the engine."},
        BadLineRow{"JsonrpcNumber",
                   R"({"jsonrpc":2,"id":$id,"result":1})"
                   "\n",
                   "Invalid response from the engine."},
        BadLineRow{"JsonrpcMissing",
                   R"({"id":$id,"result":1})"
                   "\n",
                   "Invalid response from the engine."},
        BadLineRow{"IdMissing",
                   R"({"jsonrpc":"2.0","result":1})"
                   "\n",
                   "Engine response is missing its ID."},
        BadLineRow{"IdText",
                   R"({"jsonrpc":"2.0","id":"$id","result":1})"
                   "\n",
                   "Engine response is missing its ID."},
        BadLineRow{"IdFraction",
                   R"({"jsonrpc":"2.0","id":2.5,"result":1})"
                   "\n",
                   "Engine response is missing its ID."},
        BadLineRow{"NoResultOrError",
                   R"({"jsonrpc":"2.0","id":$id})"
                   "\n",
                   "Engine response has no result or error."},
        BadLineRow{"ErrorNotObject",
                   R"({"jsonrpc":"2.0","id":$id,"error":"bad"})"
                   "\n",
                   "Engine response has no result or error."},
        BadLineRow{
            "EventWithID",
            R"({"jsonrpc":"2.0","method":"event","id":$id,"params":{"scopeKey":"a","sessionId":"b","event":"c","payload":1}})"
            "\n",
            "Engine response has no result or error."},
        BadLineRow{"EventWithoutPayload",
                   R"({"jsonrpc":"2.0","method":"event","params":{"scopeKey":"a","sessionId":"b","event":"c"}})"
                   "\n",
                   "payload"},
        BadLineRow{
            "EventWithNumericScope",
            R"({"jsonrpc":"2.0","method":"event","params":{"scopeKey":1,"sessionId":"b","event":"c","payload":null}})"
            "\n",
            "scopeKey"}),
    test::rowName);

TEST_F(EngineClientTest, LinesAfterABadLineAreDroppedAndTheNextRequestNeedsANewEngine)
{
    // The bad line and a valid event are given as one piece of output, so the event may already be
    // in the client's hands when the first line fails; it must be dropped all the same.
    auto& client = makeClient({{"methods", {{"bad", {{"raw", "garbage\n" + eventLine("drafts://changed")}}}}}});
    ObserverLog log;
    log.attach(*client);
    EXPECT_NE(failureOf(callAfterConnect(client, "bad")), "");
    // The broken engine is ended; a request without a new connect finds none.
    EXPECT_EQ(failureOf(client->call("echo", json::object(), 10s)), "Engine is not connected.");
    EXPECT_EQ(blockOn(callAfterConnect(client, "echo", {{"n", 1}})).json(), (json{{"n", 1}}));
    EXPECT_TRUE(log.events.empty()) << "nothing the broken engine wrote after the bad line counts";
    EXPECT_EQ(log.disconnects.size(), 1u);
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(EngineClientTest, ResponsesAndAnEventInOneChunkAreHandledInOrder)
{
    // Three lines in one write. The first answers id 2 by number, which is the call to "first" as
    // the hello took id 1; "$id" becomes 3, the call to "burst" that makes the engine write them.
    const std::string burst = R"({"jsonrpc":"2.0","id":2,"result":"A"})"
                              "\n"
        + eventLine("drafts://changed")
        + R"({"jsonrpc":"2.0","id":$id,"result":"B"})"
          "\n";
    auto& client = makeClient({{"methods", {{"first", {{"noAnswer", true}}}, {"burst", {{"raw", burst}}}}}});
    blockOn(client->connect());
    std::vector<std::size_t> pendingAtEvent;
    // The number of requests waiting at the moment of the event tells the order: 2 would mean it
    // came before A, 0 that it came after B.
    client->addObserver([&](const TypedEngineEvent&) { pendingAtEvent.push_back(m_client->pendingCount()); }, nullptr);
    std::string first;
    struct Caller {
        static Task<void> run(std::shared_ptr<EngineClient> client, std::string* out)
        {
            JSONValue value = co_await client->call("first", json::object(), 10s);
            *out = *value.stringValue();
        }
    };
    spawn(Caller::run(client, &first));                                         // id 2
    EXPECT_EQ(blockOn(client->call("burst", json::object(), 10s)).json(), "B"); // id 3
    // The spawned caller may resume a turn later than the blocking one, so its result is waited
    // for.
    ASSERT_TRUE(runMainLoopUntil([&] { return !first.empty(); }));
    EXPECT_EQ(first, "A");
    EXPECT_EQ(pendingAtEvent, std::vector<std::size_t>{1u}) << "the event comes after A and before B";
}

namespace {

// A burst of `events` event lines and the answer to the request that
// asked for it.
std::string floodWithAnswer(int events)
{
    std::string burst;
    for (int i = 0; i < events; ++i) {
        burst += eventLine("drafts://changed");
    }
    return burst + R"({"jsonrpc":"2.0","id":$id,"result":"done"})" + "\n";
}

} // namespace

// A flood of lines is handled over several turns of the main loop, and a
// source below the events' priority, as GDK's frame clock is, runs between
// them: a frame is not held back for the whole flood.
TEST_F(EngineClientTest, AFloodOfLinesLetsASourceAtRedrawPriorityRunBetweenTurns)
{
    // One line a turn: each line is a turn of its own.
    EngineLimits::current().linesTurn = 0us;
    constexpr int kEvents = 200;
    auto& client = makeClient({{"methods", {{"flood", {{"raw", floodWithAnswer(kEvents)}}}}}});
    blockOn(client->connect());
    struct Frames {
        int runs = 0;
        guint pending = 0;
    } frames;
    std::vector<int> runsAtEvent;
    client->addObserver(
        [&](const TypedEngineEvent&) {
            runsAtEvent.push_back(frames.runs);
            if (frames.pending == 0) {
                // 100 + 20 gives priority 120, GDK's redraw priority; a larger number is less
                // urgent in GLib. The source runs once, and a new one is added at an event just
                // when none is waiting, so a run between two events raises the count by one.
                frames.pending = g_idle_add_full(
                    G_PRIORITY_HIGH_IDLE + 20,
                    [](gpointer data) -> gboolean {
                        auto* counted = static_cast<Frames*>(data);
                        ++counted->runs;
                        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared;
                        // otherwise the cleanup at the end would try to remove a source that is
                        // gone.
                        counted->pending = 0;
                        return G_SOURCE_REMOVE;
                    },
                    &frames, nullptr);
            }
        },
        nullptr);
    EXPECT_EQ(blockOn(client->call("flood", json::object(), 10s)).json(), "done");
    ASSERT_EQ(runsAtEvent.size(), std::size_t(kEvents)) << "every event comes before the answer";
    // The count must rise from each event to the next, for instance 0, 1, 2. Two equal neighbours
    // would mean that two lines were handled with no chance to draw between them.
    for (std::size_t i = 1; i < runsAtEvent.size(); ++i) {
        ASSERT_GT(runsAtEvent[i], runsAtEvent[i - 1])
            << "the source added at event " << i - 1 << " ran before event " << i;
    }
    // The last event may leave a source behind that points at the local "frames"; it must go
    // before the function returns.
    if (frames.pending != 0) {
        g_source_remove(frames.pending);
    }
}

// Lines left for later turns keep their place before the answer that
// follows them, and the engine's exit and the end of its output are told
// after all of them.
TEST_F(EngineClientTest, TheEndOfAFloodHandledOverTurnsComesAfterEveryLine)
{
    EngineLimits::current().linesTurn = 0us;
    constexpr int kEvents = 300;
    // The engine writes 300 events and the answer, then exits with code 4 straight away, so its
    // end can reach the client while lines are still queued.
    auto& client
        = makeClient({{"methods", {{"flood", {{"raw", floodWithAnswer(kEvents)}, {"after", {{{"exit", 4}}}}}}}}});
    blockOn(client->connect());
    std::vector<std::string> heard;
    client->addObserver([&](const TypedEngineEvent&) { heard.push_back("event"); },
                        [&](const std::string& message) { heard.push_back(message); });
    EXPECT_EQ(blockOn(client->call("flood", json::object(), 10s)).json(), "done");
    // 300 events and two notices make 302 entries: the process's exit and the end of its output
    // are told separately.
    ASSERT_TRUE(runMainLoopUntil([&] { return heard.size() == kEvents + 2; })) << "both disconnects";
    EXPECT_EQ(std::count(heard.begin(), heard.begin() + kEvents, "event"), kEvents);
    std::vector<std::string> ends(heard.begin() + kEvents, heard.end());
    // The first 300 entries must be events, but the two notices may come in either order, so they
    // are sorted before the comparison.
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends,
              (std::vector<std::string>{"Engine exited (4). Reconnect to try again.",
                                        "The engine disconnected. Reconnect to try again."}));
}

// Frames that follow each other without a pause (a source at the redraw
// priority that is always ready) do not hold the lines left for later back
// for good.
TEST_F(EngineClientTest, LinesLeftForLaterStillComeWhileFramesFollowEachOther)
{
    EngineLimits::current().linesTurn = 0us;
    constexpr int kEvents = 10;
    auto& client = makeClient({{"methods", {{"flood", {{"raw", floodWithAnswer(kEvents)}}}}}});
    blockOn(client->connect());
    ObserverLog log;
    log.attach(*client);
    struct Caller {
        static Task<void> run(std::shared_ptr<EngineClient> client, std::optional<JSONValue>* out)
        {
            *out = co_await client->call("flood", json::object(), 30s);
        }
    };
    std::optional<JSONValue> answer;
    spawn(Caller::run(client, &answer));
    // This source stays ready for as long as it lives, so a client that waited for an idle loop at
    // a lower priority would not get its turn.
    const guint frames = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    const bool answered = runMainLoopUntil([&] { return answer.has_value(); }, 30s);
    // Removed before the assertion, which leaves the function on failure; the source would
    // otherwise keep the loop busy in later tests.
    g_source_remove(frames);
    ASSERT_TRUE(answered) << "the answer behind the lines";
    EXPECT_EQ(answer->json(), "done");
    EXPECT_EQ(log.events.size(), std::size_t(kEvents));
}

TEST_F(EngineClientTest, AResponseSplitOverThreeChunksIsHandledWhenItsNewlineArrives)
{
    // Two cuts make three chunks with 30 ms between them, so the client sees pieces that are not
    // valid JSON on their own and must hold them until the newline.
    auto& client
        = makeClient({{"methods", {{"split", {{"result", "whole"}, {"chunks", {7, 12}}, {"chunkDelayMs", 30}}}}}});
    EXPECT_EQ(blockOn(callAfterConnect(client, "split")).json(), "whole");
}

TEST_F(EngineClientTest, EventsReachEveryObserverUntilRemoved)
{
    // "before" writes the event ahead of the answer, so the observers have heard it by the time
    // the call returns and no further wait is needed.
    auto& client = makeClient(
        {{"methods", {{"emit", {{"before", {{{"event", eventParams("drafts://changed")}}}}, {"result", true}}}}}});
    ObserverLog first;
    ObserverLog second;
    first.attach(*client);
    const std::string token = second.attach(*client);
    blockOn(callAfterConnect(client, "emit"));
    ASSERT_EQ(first.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 1u);
    EXPECT_EQ(first.events[0].scopeKey, "s1-abc");
    EXPECT_EQ(first.events[0].sessionId, "sess");
    EXPECT_TRUE(std::holds_alternative<DraftsChangedPayload>(first.events[0].payload));
    client->removeObserver(token);
    // An unknown token is ignored and leaves the other observers in place, which the count of 2
    // below confirms.
    client->removeObserver("not-a-token");
    blockOn(callAfterConnect(client, "emit"));
    EXPECT_EQ(first.events.size(), 2u);
    EXPECT_EQ(second.events.size(), 1u);
}

TEST_F(EngineClientTest, EachEventIsDecodedOnceAndOneThatDoesNotDecodeReachesNoObserver)
{
    // Complete focus data. The scenario first sends one with just a path, which cannot be decoded,
    // and then this one, so the second event also shows that reading goes on after the first.
    const json focus = {{"path", "a.c"}, {"startLine", 2}, {"endLine", 4}, {"side", "RIGHT"}};
    auto& client = makeClient({{"methods",
                                {{"emit",
                                  {{"before",
                                    {{{"event", eventParams("agent://focus", {{"path", "a.c"}})}},
                                     {{"event", eventParams("agent://focus", focus)}}}},
                                   {"result", true}}}}}});
    ObserverLog first;
    ObserverLog second;
    first.attach(*client);
    second.attach(*client);
    quillet::test::WarningCatcher warnings;
    blockOn(callAfterConnect(client, "emit"));
    // Two observers are attached but there is one warning, so the decoding happens before the
    // event is handed out.
    ASSERT_EQ(warnings.messages.size(), 1u) << "logged once, not once per observer";
    EXPECT_TRUE(warnings.mention("agent://focus")) << warnings.messages[0];
    const TypedEngineEvent expected{"s1-abc", "sess",
                                    AgentFocusPayload{LineSelection{"a.c", 2, 4, LineSelection::Side::right}}};
    EXPECT_EQ(first.events, std::vector<TypedEngineEvent>{expected});
    EXPECT_EQ(second.events, std::vector<TypedEngineEvent>{expected});
    // Compare the bad-line rows: a faulty envelope ends the engine, while a faulty payload inside
    // a sound envelope costs that event alone.
    EXPECT_TRUE(first.disconnects.empty()) << "a payload that does not decode does not end the engine";
}

// MARK: exit and stop

TEST_F(EngineClientTest, AnEngineExitFailsTheRequestAndNotifiesTwice)
{
    auto& client = makeClient({{"methods", {{"die", {{"noAnswer", true}, {"after", {{{"exit", 3}}}}}}}}});
    ObserverLog log;
    log.attach(*client);
    const std::string exited = "Engine exited (3). Reconnect to try again.";
    const std::string ended = "The engine disconnected. Reconnect to try again.";
    const std::string failure = failureOf(callAfterConnect(client, "die"));
    // The exit of the process and the end of its output reach the client on separate ways, and
    // whichever comes first fails the request. Hence two allowed texts here and the sorting below.
    EXPECT_TRUE(failure == exited || failure == ended) << failure;
    ASSERT_TRUE(runMainLoopUntil([&] { return log.disconnects.size() == 2; }));
    std::sort(log.disconnects.begin(), log.disconnects.end());
    EXPECT_EQ(log.disconnects, (std::vector<std::string>{exited, ended}));
    EXPECT_FALSE(client->isConnected());
    // The next request launches the engine again.
    EXPECT_EQ(blockOn(callAfterConnect(client, "echo", {{"again", 1}})).json(), (json{{"again", 1}}));
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(EngineClientTest, TheExitMessageCarriesOnlyTheLastStandardErrorBytesTrimmed)
{
    // More than the 16384 bytes the client keeps. With the 29 bytes of "last" the total is 20029,
    // so the first 3645 are dropped and 16355 letters remain ahead of the final message.
    const std::string noise(20000, 'A');
    const std::string last = "\n  fatal: store is corrupt \n\n";
    auto& client = makeClient(
        {{"methods",
          {{"die", {{"noAnswer", true}, {"after", {{{"stderr", noise}}, {{"stderr", last}}, {{"exit", 1}}}}}}}}});
    ObserverLog log;
    log.attach(*client);
    // The text is not looked at, because the request may fail with the end of the output instead
    // of the exit; the exit message is sought among the notices.
    failureOf(callAfterConnect(client, "die"));
    ASSERT_TRUE(runMainLoopUntil([&] { return log.disconnects.size() == 2; }));
    const std::string all = noise + last;
    const std::string tail = all.substr(all.size() - 16384);
    // The tail begins with letters, so trimming removes just the space and two newlines at its
    // end. The newline and spaces before "fatal" lie inside the text and must stay.
    const std::string trimmed = tail.substr(0, tail.find_last_not_of(" \n") + 1);
    const std::string expected = "Engine exited (1). " + trimmed;
    EXPECT_NE(std::find(log.disconnects.begin(), log.disconnects.end(), expected), log.disconnects.end());
}

TEST_F(EngineClientTest, StopWithoutAnEngineStillTellsObservers)
{
    auto& client = makeClient();
    ObserverLog log;
    log.attach(*client);
    // The argument says whether observers are told. With true they hear of it even when no engine
    // was running; the false below adds nothing to the log.
    client->stop(true);
    EXPECT_EQ(log.disconnects, std::vector<std::string>{"Engine connection closed."});
    client->stop(false);
    EXPECT_EQ(log.disconnects.size(), 1u);
}

TEST_F(EngineClientTest, StopFailsPendingRequestsAndAConnectInProgress)
{
    auto& client = makeClient({{"methods", {{"hello", {{"noAnswer", true}}}}}});
    // A connect that succeeds leaves an empty string, so the starting value has to be something
    // else for the wait below to notice the end.
    std::string connectOutcome = "running";
    struct Connector {
        static Task<void> run(std::shared_ptr<EngineClient> client, std::string* outcome)
        {
            *outcome = co_await connectMessage(std::move(client));
        }
    };
    spawn(Connector::run(client, &connectOutcome));
    // Stopped while the engine holds the handshake.
    ASSERT_TRUE(runMainLoopUntil([&] { return receivedMethods() == std::vector<std::string>{"hello"}; }, 10s));
    EXPECT_EQ(connectOutcome, "running");
    // false keeps observers out of it, but a caller waiting in connect must still be failed, or it
    // would wait for good.
    client->stop(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return connectOutcome != "running"; }));
    EXPECT_EQ(connectOutcome, "Engine connection closed.");
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->processId());
}

// An engine that does not end when its input is closed, described by a scenario.
struct StubbornRow {
    const char* name;
    json scenario;
};

class EngineStopTest : public FakeEngineTest, public ::testing::WithParamInterface<StubbornRow> {};

TEST_P(EngineStopTest, AnEngineThatDoesNotExitIsEndedWithoutStallingTheLoop)
{
    // Graces of 300 ms leave room for dozens of ticks at 10 ms each, and still keep the test
    // short.
    EngineLimits::current().exitGrace = 300ms;
    EngineLimits::current().terminateGrace = 300ms;
    auto& client = makeClient(GetParam().scenario);
    blockOn(client->connect());
    // Kept aside because the client no longer gives the process id after a stop.
    const int pid = *client->processId();
    client->stop(false);
    EXPECT_TRUE(processAlive(pid)) << "stop returns at once; the engine gets its grace period";
    // Started after the stop, so it counts just the ticks that fall into the wait.
    Ticker ticker;
    blockOn(client->whenStopped());
    EXPECT_FALSE(processAlive(pid));
    // Held for the graces, the loop would tick once or twice when freed; a
    // loaded machine may tick far fewer times than the graces allow, so
    // the bound only tells a held loop from a running one.
    EXPECT_GT(ticker.ticks, 3) << "the main loop kept running while the engine was ended";
}

// However short the graces (a busy machine wakes the loop late the same
// way), the engine has been reaped, not only signalled, once stopped.
TEST_P(EngineStopTest, WhenStoppedMeansTheEngineIsGoneWhateverTheGraces)
{
    EngineLimits::current().exitGrace = 0ms;
    EngineLimits::current().terminateGrace = 0ms;
    auto& client = makeClient(GetParam().scenario);
    blockOn(client->connect());
    const int pid = *client->processId();
    client->stop(false);
    blockOn(client->whenStopped());
    EXPECT_FALSE(processAlive(pid));
}

// The second row ignores SIGTERM as well, so asking is not enough and SIGKILL is what can end it.
INSTANTIATE_TEST_SUITE_P(Rows, EngineStopTest,
                         ::testing::Values(StubbornRow{"IgnoresClosedInput", {{"ignoreStdinEof", true}}},
                                           StubbornRow{"IgnoresClosedInputAndSigterm",
                                                       {{"ignoreStdinEof", true}, {"ignoreSigterm", true}}}),
                         test::rowName);

TEST_F(EngineClientTest, AnEngineThatExitsOnClosedInputIsNotSignalled)
{
    auto& client = makeClient({{"eofExitCode", 0}});
    blockOn(client->connect());
    const int pid = *client->processId();
    client->stop(false);
    blockOn(client->whenStopped());
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(EngineClientTest, OutputOfAReplacedProcessIsDroppedEvenWithAMatchingId)
{
    EngineLimits::current().exitGrace = 2s;
    const json stale{{"jsonrpc", "2.0"}, {"id", 4}, {"result", "stale"}};
    json first = json::object();
    first["ignoreStdinEof"] = true;
    // The first engine takes the request without answering and later writes a line with id 4, an
    // id the client will by then have given to another request.
    first["methods"]["late"] = {{"noAnswer", true}, {"after", json::array({{{"sleepMs", 300}}, {{"line", stale}}})}};
    json second = json::object();
    // 700 ms puts the true answer after the stale one. If the client matched by id alone, the
    // caller would get "stale".
    second["methods"]["slow"] = {{"delayMs", 700}, {"result", "fresh"}};
    auto& client = makeClient({{"perStart", json::array({first, second})}});
    EXPECT_NE(failureOf(callAfterConnect(client, "late", json::object(), 50ms)), ""); // id 2
    client->stop(false);
    // id 3 is the new hello, id 4 this request; the old process answers id 4 first.
    EXPECT_EQ(blockOn(callAfterConnect(client, "slow")).json(), "fresh");
    EXPECT_EQ(starts().size(), 2u);
}

// MARK: response size

struct ResponseLimitRow {
    // What the fake engine sends for the method "big", and whether the client must take it.
    const char* name;
    json reply;
    bool accepted;
};

class EngineResponseLimitTest : public FakeEngineTest, public ::testing::WithParamInterface<ResponseLimitRow> {};

TEST_P(EngineResponseLimitTest, AnOversizedLineFailsEverythingOnceAndTheRestIsDropped)
{
    const ResponseLimitRow row = GetParam();
    // The lowered limit makes the case cheap to run. The message below still says 128 MiB because
    // its text is fixed and does not follow the setting.
    EngineLimits::current().responseBytes = 4096;
    EngineLimits::current().backgroundParseBytes = 1024; // the long lines take the worker path too
    auto& client = makeClient({{"methods", {{"big", row.reply}}}});
    ObserverLog log;
    log.attach(*client);
    const std::string failure = failureOf(callAfterConnect(client, "big"));
    if (row.accepted) {
        // failureOf gives an empty string when the call succeeds.
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(client->isConnected());
        return;
    }
    EXPECT_EQ(failure, "Engine response exceeded 128 MiB.");
    // Once the engine has exited, nothing more of it can arrive.
    blockOn(client->whenStopped());
    EXPECT_EQ(log.disconnects, std::vector<std::string>{"Engine response exceeded 128 MiB."});
    EXPECT_TRUE(log.events.empty());
    // That engine is ended; the next connect starts a new one.
    EXPECT_EQ(blockOn(callAfterConnect(client, "echo", {{"n", 1}})).json(), (json{{"n", 1}}));
    EXPECT_EQ(starts().size(), 2u);
}

// resultBytes is the length of the response line without its newline, unlike the request limit,
// which counts it. OneByteOver goes on with an event, a bad line and junk, none of which may cause
// a second notice or an event. UnterminatedTail sends 4097 bytes without a newline, so the limit
// must apply to a line still being collected.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineResponseLimitTest,
    ::testing::Values(
        ResponseLimitRow{"ExactlyTheLimit", {{"resultBytes", 4096}}, true},
        ResponseLimitRow{
            "OneByteOver",
            {{"resultBytes", 4097},
             {"after", {{{"write", eventLine("drafts://changed")}}, {{"write", "[1]\n"}}, {{"junk", 9000}}}}},
            false},
        ResponseLimitRow{"UnterminatedTail",
                         {{"noAnswer", true},
                          {"after", {{{"junk", 4097}}, {{"sleepMs", 50}}, {{"write", "\n" + eventLine("x://y")}}}}},
                         false}),
    test::rowName);

TEST_F(EngineClientTest, AResponseOfExactly128MiBIsAcceptedAndOneByteMoreIsNot)
{
    // 128 * 1024 * 1024 bytes, the limit without any lowering by the test.
    const std::size_t limit = 134217728;
    auto& client
        = makeClient({{"record", false},
                      {"methods", {{"exact", {{"resultBytes", limit}}}, {"over", {{"resultBytes", limit + 1}}}}}});
    // No deadline: the size is the subject, and on a busy machine moving and
    // parsing 128 MiB twice can take longer than any time-out worth setting.
    const JSONValue value = blockOn(callAfterConnect(client, "exact", json::object(), std::nullopt));
    // The message around an empty result is 36 bytes, so the text must be 134217692 characters
    // long for both together to give the limit.
    const std::size_t envelope = json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", ""}}.dump().size();
    EXPECT_EQ(envelope + value.stringValue()->size(), limit);
    EXPECT_EQ(failureOf(client->call("over", json::object(), std::nullopt)), "Engine response exceeded 128 MiB.");
}

TEST_F(EngineClientTest, AReplyOfAFewHundredKilobytesIsParsedOffTheMainThreadAndAShortOneOnIt)
{
    // The default limits: one large file's diff is a reply of this size, and
    // parsing it on the main thread stalled the window for tens of
    // milliseconds.
    EngineLimits::current() = EngineLimits{};
    auto& client = makeClient({{"methods", {{"big", {{"resultBytes", 256 * 1024}}}}}});
    const JSONValue big = blockOn(callAfterConnect(client, "big"));
    ASSERT_TRUE(big.stringValue());
    // Counts the parses done on a worker. One shows that the 262144-byte reply took that path; the
    // count staying at 1 after the short echo shows that the echo did not.
    EXPECT_EQ(client->backgroundParses(), 1u);

    EXPECT_EQ(blockOn(callAfterConnect(client, "echo", {{"n", 1}})).json(), (json{{"n", 1}}));
    EXPECT_EQ(client->backgroundParses(), 1u);
}

TEST_F(EngineClientTest, ALongAnswerWrittenJustBeforeTheEngineExitsIsGivenBeforeTheExitIsTold)
{
    // The answer is parsed on a worker; the end of the output and the exit
    // come meanwhile and must wait for it.
    EngineLimits::current() = EngineLimits{};
    auto& client = makeClient({{"methods", {{"last", {{"resultBytes", 256 * 1024}, {"exitAfter", 0}}}}}});
    // If the exit were handled first, this call would fail and throw here instead of giving the
    // answer.
    const JSONValue answer = blockOn(callAfterConnect(client, "last"));
    ASSERT_TRUE(answer.stringValue());
    // Confirms that the answer did go to a worker; parsed on the main thread it would have nothing
    // to be overtaken by.
    EXPECT_EQ(client->backgroundParses(), 1u);
}

// MARK: request functions

TEST_F(EngineClientTest, ARequestFunctionConnectsAndUsesThePathTimeOut)
{
    EngineTimeouts::current().standard = 50ms;
    auto& client = makeClient({{"methods", {{"slow", {{"delayMs", 300}, {"result", "late"}}}}}});
    // Made while the standard time-out is 50 ms. No connect is called in this test, so the
    // function has to do it.
    EngineRequest request = makeEngineRequest(client, EngineRequestPath::browser);
    EXPECT_EQ(failureOf(request("slow", json::object())), "Engine operation slow timed out. Try again or reconnect.");
    // The same request function is used again below, so the time-out is read at each call and not
    // fixed when the function is made. The echo needs the longer one, as it waits behind the
    // "slow" answer the engine still owes.
    EngineTimeouts::current().standard = 10s;
    EXPECT_EQ(blockOn(request("echo", {{"k", "v"}})).json(), (json{{"k", "v"}}));
    EXPECT_EQ(starts().size(), 1u);

    // A submission request has no deadline.
    EngineRequest submit = makeEngineRequest(client, EngineRequestPath::submission);
    const JSONValue late = blockOn(submit("slow", json::object()));
    EXPECT_EQ(late.json(), "late");

    // A rule of the caller's own.
    EngineRequest custom = makeEngineRequest(client, [](std::string_view method) {
        return method == "slow" ? std::optional(std::chrono::milliseconds(20)) : std::nullopt;
    });
    EXPECT_NE(failureOf(custom("slow", json::object())), "");
}

TEST_F(EngineClientTest, DefaultsToTheEngineBesideTheExecutableAndTheDataDirectoryFromTheEnvironment)
{
    auto client = EngineClient::create();
    EXPECT_EQ(client->dataDirectory(), g_getenv("QUILLET_DATA_DIR"));
    // On Linux this link leads to the running test program, so the expected path follows the
    // binary wherever it was built. Both strings belong to the caller and are freed below.
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    gchar* folder = g_path_get_dirname(self);
    EXPECT_EQ(client->executable(), std::string(folder) + "/quillet-host");
    g_free(folder);
    g_free(self);
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->processId()) << "nothing starts before the first connect";
}
