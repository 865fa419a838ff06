// The engine's JSON-RPC framing, handshake, errors and events, driven over
// its real stdio, plus the framing pieces on their own.

#include "HostClient.h"
#include "ScopeFixture.h"
#include "support/RowNames.h"
#include "support/Validation.h"

#include "rpc/LineReader.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "rpc/RequestIdScanner.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

TEST(ProtocolTest, HelloAnswersVersionOneAndOwnPid)
{
    HostClient engine;
    const json response = engine.call("hello", {{"protocolVersion", 1}});
    EXPECT_EQ(response["jsonrpc"], "2.0");
    EXPECT_EQ(response["id"], 1);
    EXPECT_EQ(response["result"]["protocolVersion"], 1);
    EXPECT_EQ(response["result"]["pid"], engine.pid());
}

struct BadHello {
    const char* name;
    json params;
};

class ProtocolBadHelloTest : public testing::TestWithParam<BadHello> {};

TEST_P(ProtocolBadHelloTest, IsRefusedAsValidation)
{
    HostClient engine;
    expectValidation(engine.call("hello", GetParam().params));
    // The link stays usable.
    EXPECT_EQ(engine.result("hello", {{"protocolVersion", 1}})["protocolVersion"], 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProtocolBadHelloTest,
                         testing::Values(BadHello{"version2", {{"protocolVersion", 2}}},
                                         BadHello{"version0", {{"protocolVersion", 0}}},
                                         BadHello{"versionAsText", {{"protocolVersion", "1"}}},
                                         BadHello{"fractionalVersion", {{"protocolVersion", 1.5}}},
                                         BadHello{"missingVersion", json::object()},
                                         BadHello{"nullVersion", {{"protocolVersion", nullptr}}}),
                         rowName);

TEST(ProtocolTest, UnknownMethodIsMethodNotFound)
{
    HostClient engine;
    const json response = engine.call("no_such_method");
    EXPECT_EQ(response["error"]["code"], -32601);
    EXPECT_EQ(response["id"], 1);
}

// A hello request whose line nests `levels` deep in all: the line and its
// "params" are two of them.
std::string nestedHello(int id, std::size_t levels)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"hello","params":{"protocolVersion":1,"x":)"
        + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
}

TEST(ProtocolTest, ARequestNestedToTheBoundIsServed)
{
    HostClient engine;
    engine.sendRaw(nestedHello(3, 512) + "\n");
    EXPECT_EQ(engine.waitResponse(3)["result"]["protocolVersion"], 1);
}

TEST(ProtocolTest, ARequestNestedPastTheBoundIsRefusedUnderItsId)
{
    HostClient engine;
    engine.sendRaw(nestedHello(4, 513) + "\n");
    const json response = engine.waitResponse(4);
    EXPECT_EQ(response["error"]["message"],
              "The engine received a request that nests arrays and objects more than 512 levels deep.");
}

struct BadLine {
    const char* name;
    std::string line;
    json expectedId;
    int code;
};

class ProtocolBadLineTest : public testing::TestWithParam<BadLine> {};

TEST_P(ProtocolBadLineTest, IsAnsweredWithAnErrorAndTheLinkGoesOn)
{
    HostClient engine;
    engine.sendRaw(GetParam().line + "\n");
    const auto response = engine.nextMessage(10s);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["id"], GetParam().expectedId) << response->dump();
    expectValidation(*response, GetParam().code);
    EXPECT_EQ(engine.result("hello", {{"protocolVersion", 1}})["protocolVersion"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProtocolBadLineTest,
    testing::Values(BadLine{"notJson", "this is not json", nullptr, -32700},
                    // A line that fails to parse is answered under its id
                    // wherever the id itself can be read.
                    BadLine{"truncatedJson", R"({"jsonrpc":"2.0","id":4,"method":"hel)", 4, -32700},
                    BadLine{"invalidUtf8InText",
                            std::string(R"({"jsonrpc":"2.0","id":16,"method":"hello","params":{"x":")") + "\xff\xfe"
                                + R"(","protocolVersion":1}})",
                            16, -32700},
                    BadLine{"loneSurrogate",
                            R"({"jsonrpc":"2.0","id":17,"method":"hello","params":{"x":"\ud800","protocolVersion":1}})",
                            17, -32700},
                    BadLine{"trailingBytes",
                            R"({"jsonrpc":"2.0","id":"t-18","method":"hello","params":{"protocolVersion":1}} x)",
                            "t-18", -32700},
                    BadLine{"idItselfNotUtf8",
                            std::string(R"({"jsonrpc":"2.0","id":"a)") + "\xff" + R"(","method":"hello"})", nullptr,
                            -32700},
                    BadLine{"idCutShort", R"({"jsonrpc":"2.0","method":"hello","id":19)", nullptr, -32700},
                    BadLine{"idOnlyInsideParams",
                            std::string(R"({"jsonrpc":"2.0","params":{"id":20,"x":")") + "\xff\"}}", nullptr, -32700},
                    BadLine{"array", R"([1,2,3])", nullptr, -32600},
                    BadLine{"wrongVersion", R"({"jsonrpc":"1.0","id":9,"method":"hello","params":{}})", 9, -32600},
                    BadLine{"versionAsNumber", R"({"jsonrpc":2,"id":9,"method":"hello","params":{}})", 9, -32600},
                    BadLine{"methodNotText", R"({"jsonrpc":"2.0","id":10,"method":5})", 10, -32600},
                    BadLine{"paramsArray", R"({"jsonrpc":"2.0","id":11,"method":"hello","params":[1]})", 11, -32602},
                    BadLine{"nestedOnePastTheBound", nestedHello(14, 513), 14, -32700},
                    BadLine{"nestedTwoHundredThousandLevels", nestedHello(15, 200000), 15, -32700},
                    BadLine{"idObject", R"({"jsonrpc":"2.0","id":{},"method":"hello","params":{}})", nullptr, -32600},
                    // The part before a NUL is a whole request; it must not run.
                    BadLine{"nulAfterRequest",
                            std::string(R"({"jsonrpc":"2.0","id":12,"method":"hello","params":{"protocolVersion":1}})")
                                + '\0' + R"({"ignored":true})",
                            12, -32700},
                    BadLine{"nulInsideText",
                            std::string(R"({"jsonrpc":"2.0","id":13,"method":"hello","params":{"x":"a)") + '\0'
                                + R"(b","protocolVersion":1}})",
                            13, -32700}),
    rowName);

TEST(ProtocolTest, TextIdsAreEchoed)
{
    HostClient engine;
    engine.sendRaw(R"({"jsonrpc":"2.0","id":"abc","method":"hello","params":{"protocolVersion":1}})"
                   "\n");
    const json response = engine.waitResponse("abc");
    EXPECT_EQ(response["result"]["protocolVersion"], 1);
}

TEST(ProtocolTest, NotificationsGetNoAnswer)
{
    HostClient engine;
    engine.sendRaw(R"({"jsonrpc":"2.0","method":"hello","params":{"protocolVersion":1}})"
                   "\n");
    const int64_t id = engine.send("list_repos");
    const auto first = engine.nextMessage(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], id);
}

// A line that is longer than the 1 MiB cap is skipped without being held in
// memory and answered with its id when one can be found.
std::string longRequest(const std::string& idPart, size_t padding, bool idFirst)
{
    const std::string pad(padding, 'x');
    const std::string params = R"("params":{"protocolVersion":1,"pad":")" + pad + R"(","nested":{"id":999}})";
    if (idFirst) {
        return "{" + idPart + R"("jsonrpc":"2.0","method":"hello",)" + params + "}";
    }
    return R"({"jsonrpc":"2.0","method":"hello",)" + params + "," + idPart.substr(0, idPart.size() - 1) + "}";
}

TEST(ProtocolTest, OverlongLineIsRefusedWithItsId)
{
    HostClient engine;
    engine.sendRaw(longRequest(R"("id":41,)", 2 * 1024 * 1024, true) + "\n");
    const json first = engine.waitResponse(41);
    expectValidation(first, -32600);

    // The id member after the long params, with an "id" nested inside them.
    engine.sendRaw(longRequest(R"("id":42,)", 1024 * 1024 + 10, false) + "\n");
    expectValidation(engine.waitResponse(42), -32600);

    // No id at all: answered with a null id.
    engine.sendRaw(std::string(R"({"jsonrpc":"2.0","method":"hello","params":{"pad":")") + std::string(1100000, 'y')
                   + "\"}}\n");
    expectValidation(engine.waitResponse(nullptr), -32600);

    EXPECT_EQ(engine.result("hello", {{"protocolVersion", 1}})["protocolVersion"], 1);
}

TEST(ProtocolTest, LineOfExactlyTheCapIsServed)
{
    HostClient engine;
    const std::string head = R"({"jsonrpc":"2.0","id":5,"method":"hello","params":{"protocolVersion":1,"pad":")";
    const std::string tail = "\"}}";
    const std::string line = head + std::string(1024 * 1024 - head.size() - tail.size(), 'z') + tail;
    ASSERT_EQ(line.size(), 1024u * 1024u);
    engine.sendRaw(line + "\n");
    EXPECT_EQ(engine.waitResponse(5)["result"]["protocolVersion"], 1);

    engine.sendRaw(head + std::string(1024 * 1024 - head.size() - tail.size() + 1, 'z') + tail + "\n");
    expectValidation(engine.waitResponse(5), -32600);
}

TEST(ProtocolTest, SlowRequestDoesNotHoldUpLaterOnes)
{
    const std::string work = HostClient::makeTempDir();
    HostClient::Options options;
    options.dataDir = work + "/data";
    options.start = false;
    const ScopeFixture fixture = ScopeFixture::create(work, options.dataDir);
    HostClient engine(options);
    engine.start();

    // create_draft waits for git; list_repos answers from the store at once.
    const json draft = {
        {"jsonrpc", "2.0"},
        {"id", 100},
        {"method", "create_draft"},
        {"params",
         {{"scopeKey", fixture.scopeKey}, {"path", "src/app.txt"}, {"line", 1}, {"side", "RIGHT"}, {"body", "first"}}}};
    const json repos = {{"jsonrpc", "2.0"}, {"id", 101}, {"method", "list_repos"}, {"params", json::object()}};
    engine.sendRaw(draft.dump() + "\n" + repos.dump() + "\n");

    std::vector<json> responses;
    while (responses.size() < 2) {
        auto message = engine.nextMessage(30s);
        ASSERT_TRUE(message) << engine.stderrText();
        if (message->contains("id")) {
            responses.push_back(*message);
        }
    }
    EXPECT_EQ(responses[0]["id"], 101);
    EXPECT_EQ(responses[1]["id"], 100);
    EXPECT_TRUE(responses[1].contains("result")) << responses[1].dump();
    HostClient::removeTree(work);
}

TEST(ProtocolTest, ManyPipelinedRequestsAreAllAnsweredOnce)
{
    HostClient engine;
    std::string batch;
    for (int id = 1; id <= 200; ++id) {
        batch += json{{"jsonrpc", "2.0"},
                      {"id", id},
                      {"method", id % 2 ? "hello" : "list_repos"},
                      {"params", id % 2 ? json{{"protocolVersion", 1}} : json::object()}}
                     .dump()
            + "\n";
    }
    engine.sendRaw(batch);
    std::set<int64_t> seen;
    while (seen.size() < 200) {
        auto message = engine.nextMessage(30s);
        ASSERT_TRUE(message);
        ASSERT_TRUE(message->contains("result")) << message->dump();
        EXPECT_TRUE(seen.insert((*message)["id"].get<int64_t>()).second);
    }
    EXPECT_TRUE(engine.badLines().empty());
}

// Framing on its own: chunks, line ends, and the cap.

struct FramingRow {
    const char* name;
    std::vector<std::string> chunks;
    size_t cap;
    std::vector<std::string> lines;
    std::vector<json> overlongIds; // one entry per dropped line (null: none found)
};

class LineReaderTest : public testing::TestWithParam<FramingRow> {};

TEST_P(LineReaderTest, CutsLines)
{
    std::vector<std::string> lines;
    std::vector<json> overlong;
    bool ended = false;
    host::LineReader reader(GetParam().cap,
                            {[&](std::string line) { lines.push_back(line); },
                             [&](std::optional<json> id) { overlong.push_back(id.value_or(nullptr)); },
                             [&] {
                                 ended = true;
                             }});
    for (const auto& chunk : GetParam().chunks) {
        reader.feed(chunk);
    }
    reader.finish();
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(overlong, GetParam().overlongIds);
    EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineReaderTest,
    testing::Values(
        FramingRow{"twoLinesOneChunk", {"a\nb\n"}, 10, {"a", "b"}, {}},
        FramingRow{"lineOverThreeChunks", {"ab", "cd", "e\n"}, 10, {"abcde"}, {}},
        FramingRow{"lastLineWithoutNewline", {"a\nb"}, 10, {"a", "b"}, {}},
        FramingRow{"exactlyTheCap", {"0123456789\n"}, 10, {"0123456789"}, {}},
        FramingRow{"oneOverTheCap", {"0123456789X\nok\n"}, 10, {"ok"}, {nullptr}},
        FramingRow{
            "overCapAcrossChunks", {R"({"id":3,)", R"("p":"xxxxxxxxxxxxxxxxxxx"})", "\nnext\n"}, 16, {"next"}, {3}},
        FramingRow{"overlongWithoutNewlineAtEnd", {R"({"id":"q","p":"xxxxxxxxxxxxxxxxxxx"})"}, 16, {}, {"q"}},
        FramingRow{"emptyLinesKept", {"\n\n"}, 10, {"", ""}, {}}),
    rowName);

struct IdRow {
    const char* name;
    std::string text;
    json id; // null: none found
};

class RequestIdScannerTest : public testing::TestWithParam<IdRow> {};

TEST_P(RequestIdScannerTest, FindsTopLevelId)
{
    host::RequestIdScanner scanner;
    // Byte by byte, as the worst case of chunking.
    for (const char c : GetParam().text) {
        scanner.feed(std::string_view(&c, 1));
    }
    EXPECT_EQ(scanner.id().value_or(nullptr), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Rows, RequestIdScannerTest,
                         testing::Values(IdRow{"first", R"({"id":12,"method":"x"})", 12},
                                         IdRow{"afterNestedId", R"({"params":{"id":5,"a":[{"id":6}]},"id":7})", 7},
                                         IdRow{"spaces", R"({ "id" : 8 , "m":1})", 8},
                                         IdRow{"textId", R"({"id":"a\"b","m":1})", "a\"b"},
                                         IdRow{"idInsideString", R"({"params":"\"id\":3","m":1})", nullptr},
                                         IdRow{"keyNamedLikeIdAsValue", R"({"method":"id","x":4})", nullptr},
                                         IdRow{"negative", R"({"id":-3})", -3},
                                         IdRow{"floatIsNoId", R"({"id":1.5})", nullptr},
                                         IdRow{"objectIsNoId", R"({"id":{"a":1}})", nullptr},
                                         IdRow{"none", R"({"method":"hello"})", nullptr}),
                         rowName);

// Parameter checks: the message names the member and nothing is thrown
// but a validation failure.

struct IntRow {
    const char* name;
    json value;
    bool accepted;
};

class ParamsIntTest : public testing::TestWithParam<IntRow> {};

TEST_P(ParamsIntTest, PrNumber)
{
    const json params = {{"prNumber", GetParam().value}};
    if (GetParam().accepted) {
        EXPECT_NO_THROW(host::requirePrNumber(params));
    } else {
        try {
            host::requirePrNumber(params);
            FAIL() << "accepted";
        } catch (const EngineFailure& failure) {
            EXPECT_TRUE(failure.isValidation());
            EXPECT_NE(failure.message().find("\"prNumber\""), std::string::npos) << failure.message();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ParamsIntTest,
                         testing::Values(IntRow{"one", 1, true}, IntRow{"max", 2147483647, true},
                                         IntRow{"integralDouble", 3.0, true}, IntRow{"zero", 0, false},
                                         IntRow{"negative", -1, false}, IntRow{"overMax", 2147483648LL, false},
                                         IntRow{"hugeUnsigned", 18446744073709551615ULL, false},
                                         IntRow{"fraction", 3.5, false}, IntRow{"text", "3", false},
                                         IntRow{"boolean", true, false}, IntRow{"null", nullptr, false},
                                         IntRow{"array", json::array({1}), false}),
                         rowName);

TEST(ParamsTest, TextEnumAndBlankChecks)
{
    const json params = {{"side", "left"}, {"body", " \n\t"}, {"path", 5}, {"ok", "x"}};
    EXPECT_THROW(host::requireSide(params), EngineFailure);
    EXPECT_THROW(host::requireNonBlankString(params, "body", "Empty."), EngineFailure);
    EXPECT_THROW(host::requireString(params, "path"), EngineFailure);
    EXPECT_THROW(host::requireString(params, "missing"), EngineFailure);
    EXPECT_EQ(host::requireString(params, "ok"), "x");
    EXPECT_EQ(host::optionalString(params, "missing"), std::nullopt);
    EXPECT_EQ(host::requireSide(json{{"side", "RIGHT"}}), "RIGHT");
}

} // namespace
} // namespace quillet::test
