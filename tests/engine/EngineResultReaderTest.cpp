// A request whose result is read as its answer's line is parsed (the diff's
// records, straight from the parser) gets what a request without a reader
// would decode from the whole result, and an answer that is not valid,
// nests too deep or is not a diff fails it with the very same error.

#include "EngineTestSupport.h"

#include "core/DiffPayloadReader.h"
#include "support/RowNames.h"

using namespace quillet;
using namespace quillet::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using quillet::test::PrintTo;

Task<JSONValue> callWithReader(std::shared_ptr<EngineClient> client, std::shared_ptr<JsonValueReader> reader)
{
    co_await client->connect();
    JSONValue value = co_await client->call("get_diff", json::object(), 10s, CancellationToken(), std::move(reader));
    co_return value;
}

// What a caller ends up with: the request's failure, else the payload or the
// payload's decoding failure.
struct ReaderOutcome {
    std::string requestFailure;
    std::string decodingFailure;
    std::optional<DiffPayload> payload;
};

ReaderOutcome readerOutcomeOf(std::shared_ptr<EngineClient> client, const std::shared_ptr<DiffPayloadReader>& reader)
{
    ReaderOutcome outcome;
    JSONValue value;
    try {
        value = blockOn(callWithReader(std::move(client), reader));
    } catch (const Error& error) {
        outcome.requestFailure = error.message();
        return outcome;
    }
    try {
        if (reader && reader->received()) {
            EXPECT_TRUE(value.isNull()) << "a result read by the reader comes back null";
            outcome.payload = reader->take();
        } else {
            outcome.payload = DiffPayload::fromJson(value.take());
        }
    } catch (const DecodingError& error) {
        outcome.decodingFailure = error.message();
    }
    return outcome;
}

const std::string kReaderDiff
    = R"({"files":[{"additions":1,"binary":false,"deletions":0,"oldPath":"b\u00e4d.ts","path":"g\u00f6od.ts",)"
      R"("status":"renamed","tooLarge":false}],"patch":"diff --git\n+caf\u00e9\n","scopeKey":"s1-abc"})";

struct ResultReaderRow {
    const char* name;
    // The answer line, "$id" standing for the request's id.
    std::string raw;
    // Parsed off the main thread, as a long line is.
    bool longLine;
    // The reader takes the result (else it comes whole).
    bool read;
    // The failure of both requests ("" when they succeed).
    std::string requestFailure;
    std::string decodingFailure;
};

class EngineResultReaderTest : public FakeEngineTest, public ::testing::WithParamInterface<ResultReaderRow> {};

TEST_P(EngineResultReaderTest, FailsOrSucceedsAsWithoutAReader)
{
    const ResultReaderRow row = GetParam();
    if (row.longLine) {
        EngineLimits::current().backgroundParseBytes = 64;
    }
    auto& client = makeClient({{"methods", {{"get_diff", {{"raw", row.raw}}}}}});
    ObserverLog log;
    log.attach(*client);
    // Without a reader first; an answer that ends the engine has the next
    // call start another, which answers the same.
    const ReaderOutcome plain = readerOutcomeOf(client, nullptr);
    auto reader = std::make_shared<DiffPayloadReader>();
    const ReaderOutcome read = readerOutcomeOf(client, reader);
    EXPECT_EQ(reader->received(), row.read);
    EXPECT_EQ(plain.requestFailure, row.requestFailure);
    EXPECT_EQ(read.requestFailure, row.requestFailure);
    EXPECT_EQ(plain.decodingFailure, row.decodingFailure);
    EXPECT_EQ(read.decodingFailure, row.decodingFailure);
    EXPECT_EQ(read.payload, plain.payload);
    if (row.requestFailure.empty() && row.decodingFailure.empty()) {
        ASSERT_TRUE(read.payload.has_value());
        EXPECT_EQ(read.payload->files.at(0).path, "g\u00f6od.ts");
        EXPECT_EQ(read.payload->patch.str(), "diff --git\n+caf\u00e9\n");
    }
    const std::size_t ended = row.requestFailure.empty() ? 0 : 2;
    EXPECT_EQ(log.disconnects.size(), ended);
    EXPECT_EQ(starts().size(), ended == 0 ? 1u : 2u);
}

std::string deepArrays(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

const std::string kReaderTooDeep = "The data nests arrays and objects more than 512 levels deep.";

std::vector<ResultReaderRow> readerRows()
{
    std::vector<ResultReaderRow> rows;
    for (bool longLine : {false, true}) {
        const std::string where = longLine ? "LongLine" : "ShortLine";
        auto named = [&](const char* name) {
            return strdup((name + where).c_str());
        };
        rows.push_back(
            {named("Diff"), R"({"id":$id,"jsonrpc":"2.0","result":)" + kReaderDiff + "}\n", longLine, true, "", ""});
        rows.push_back({named("IdAfterTheResult"),
                        R"({"jsonrpc":"2.0","result":)" + kReaderDiff + R"(,"id":$id})" + "\n", longLine, false, "",
                        ""});
        rows.push_back({named("NotADiff"),
                        R"({"id":$id,"jsonrpc":"2.0","result":{"files":null,"patch":"","scopeKey":"k"}})"
                        "\n",
                        longLine, true, "", "Key \"files\" is null"});
        rows.push_back({named("FileNotARecord"),
                        R"({"id":$id,"jsonrpc":"2.0","result":{"files":[{"path":"a"}],"patch":"","scopeKey":"k"}})"
                        "\n",
                        longLine, true, "", "Missing key \"files[0].status\""});
        rows.push_back({named("TooDeep"),
                        R"({"id":$id,"jsonrpc":"2.0","result":{"files":[{"x":)" + deepArrays(600) + "}],"
                            + std::string(200, ' ') + R"("patch":"","scopeKey":"k"}})" + "\n",
                        longLine, false, kReaderTooDeep, ""});
        rows.push_back(
            {named("NotJson"),
             R"({"id":$id,"jsonrpc":"2.0","result":{"files":[},"patch":")" + std::string(200, 'x') + "\n", longLine,
             false,
             "The data isn't valid JSON: parse error at line 1, column 44: syntax error while parsing value - "
             "unexpected '}'; expected '[', '{', or a literal",
             ""});
    }
    return rows;
}

// A result read for one request is never handed to another: a line whose
// repeated id names another request than the one whose reader took its
// result ends that engine.
TEST_F(FakeEngineTest, AResultReadForOneRequestEndsTheEngineWhenTheLineNamesAnother)
{
    auto& client = makeClient({{"methods",
                                {{"get_diff",
                                  {{"raw",
                                    R"({"id":$id,"jsonrpc":"2.0","result":)" + kReaderDiff
                                        + R"(,"id":1000})"
                                          "\n"}}}}}});
    ObserverLog log;
    log.attach(*client);
    auto reader = std::make_shared<DiffPayloadReader>();
    EXPECT_EQ(readerOutcomeOf(client, reader).requestFailure, "Invalid response from the engine.");
    EXPECT_EQ(log.disconnects, std::vector<std::string>{"Invalid response from the engine."});
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineResultReaderTest, ::testing::ValuesIn(readerRows()), test::rowName);

} // namespace
