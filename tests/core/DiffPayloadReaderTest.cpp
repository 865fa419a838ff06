// The diff's records read from the parser's events are the records decoded
// from the parsed tree, and a reply that is no diff fails with the same
// error, word for word.

#include "core/DiffPayloadReader.h"
#include "core/JsonParse.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

using quillet::test::PrintTo;

// A row holds input only. What it should give is worked out by the tree decoder during the test,
// so a new row needs no expected value.
struct ReaderRow {
    const char* name;
    // The engine's whole answer line; its "result" is the diff.
    std::string line;
};

// A file's record as the engine writes it, with its members in the
// engine's (sorted) order.
std::string fileRecord(const std::string& path, const std::string& extra = "")
{
    // The path is pasted in unescaped, so it must already be valid inside a JSON string. The extra
    // text goes just before the closing brace and must start with a comma; it may repeat a member,
    // as ,"path":"b" does, to give the record two paths.
    return R"({"additions":3,"binary":false,"deletions":1,"path":")" + path
        + R"(","status":"modified","tooLarge":false)" + extra + "}";
}

// The result is pasted in as JSON text: answer("null") gives a null result, while a string result
// has to bring its own quotes.
std::string answer(const std::string& result)
{
    return R"({"id":4,"jsonrpc":"2.0","result":)" + result + "}";
}

// What one decoding came to: a payload with an empty error, or no payload and the error's message.
struct Outcome {
    std::optional<DiffPayload> payload;
    std::string error;
    bool keyError = false;
};

// Runs a decoder and turns its success or failure into a value, so that two decoders can be
// compared field by field. Only DecodingError is caught; an exception of another type escapes and
// fails the test.
template <class Decode>
Outcome outcomeOf(Decode&& decode)
{
    Outcome outcome;
    try {
        outcome.payload = decode();
    } catch (const DecodingError& error) {
        outcome.error = error.message();
        // The error is caught by reference, so its real type is still there to ask about. The
        // pointer form of the cast gives null for other errors instead of throwing.
        outcome.keyError = dynamic_cast<const JsonKeyError*>(&error) != nullptr;
    }
    return outcome;
}

class DiffPayloadReaderTest : public testing::TestWithParam<ReaderRow> {};

// The tree decoder sets the expected outcome once per row; the reader then has to match it twice,
// with the line given whole and given in pieces.
TEST_P(DiffPayloadReaderTest, ReadsWhatTheTreeDecodesTo)
{
    const auto& row = GetParam();
    // Indexing yields a reference into the parsed tree, and the move lets fromJson take that part
    // apart instead of copying it. The tree is a temporary that lives until the call is over.
    const Outcome expected = outcomeOf([&] { return DiffPayload::fromJson(std::move(parseJson(row.line)["result"])); });
    for (bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "whole");
        // A new reader for each pass, so nothing received from the whole line can hide a failure
        // in the pieces.
        DiffPayloadReader reader;
        // Returning the reader sends that member's value to it, and nullptr leaves the member to
        // the tree. The route holds the reader by reference, so the reader must outlive the parse.
        const JsonMemberRoute route = [&](const nlohmann::json&, std::string_view key) -> JsonValueReader* {
            return key == "result" ? &reader : nullptr;
        };
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < row.line.size(); at += 3) {
            pieces.push_back(row.line.substr(at, 3));
        }
        const nlohmann::json rest = inPieces ? parseJson(std::move(pieces), route) : parseJson(row.line, route);
        // The tree keeps the member but only as null, which shows that the diff went to the reader
        // and was not built a second time.
        EXPECT_TRUE(rest.at("result").is_null());
        // Checked before take(), and for every row: a result that is null, an array or a string
        // must reach the reader too, so that it can fail with the right error.
        ASSERT_TRUE(reader.received());
        const Outcome read = outcomeOf([&] { return reader.take(); });
        // When both succeed, both messages are empty and this still holds.
        EXPECT_EQ(read.error, expected.error);
        EXPECT_EQ(read.keyError, expected.keyError);
        ASSERT_EQ(read.payload.has_value(), expected.payload.has_value());
        if (expected.payload) {
            EXPECT_EQ(*read.payload, *expected.payload);
            // The patch is compared as text as well, so the check does not rest on how the
            // payload's own comparison treats it.
            EXPECT_EQ(read.payload->patch.str(), expected.payload->patch.str());
        }
    }
}

// The quotes are part of the value, since it is pasted in as a JSON string. In this raw literal
// each \n is a backslash and a letter, which the JSON parser turns into a line break.
const std::string kPatch = R"("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n")";

// The rows with two faults pin which one is reported. In ScopeKeyFailsBeforeFiles the bad files
// come first in the text and the bad scopeKey last, so a reader that reported faults as it met
// them could differ from the tree. The repeated members check that a later value replaces an
// earlier one, even where the earlier one was already a failure: files [null] followed by a good
// list.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiffPayloadReaderTest,
    testing::Values(
        ReaderRow{"Files",
                  answer(R"({"files":[)" + fileRecord("src/a.ts") + "," + fileRecord("src/b/c.ts") + R"(],"patch":)"
                         + kPatch + R"(,"scopeKey":"s1-abc"})")},
        ReaderRow{"NoFiles", answer(R"({"files":[],"patch":"","scopeKey":"s1"})")},
        ReaderRow{"Unicode",
                  answer(R"({"files":[)" + fileRecord("d\u00e9j\u00e0/\u6f22\u5b57 \\ud83d\\ude00.md")
                         + R"(],"patch":"+caf\u00e9 \\u00e9\\n","scopeKey":"s\u00e9"})")},
        ReaderRow{"BinaryAndTooLarge",
                  answer(R"({"files":[{"additions":0,"binary":true,"deletions":0,"path":"logo.png","status":"added",)"
                         R"("tooLarge":false},{"additions":0,"binary":false,"deletions":0,"path":"big.json",)"
                         R"("status":"modified","tooLarge":true}],"patch":"","scopeKey":"k"})")},
        ReaderRow{"Renames",
                  answer(R"({"files":[)" + fileRecord("new/name.ts", R"(,"oldPath":"old/name.ts")") + ","
                         + fileRecord("kept.ts", R"(,"oldPath":null)") + R"(],"patch":"","scopeKey":"k"})")},
        ReaderRow{"MembersInAnyOrderWithUnknownOnes",
                  answer(R"({"scopeKey":"k","extra":{"deep":[[{"files":[1]}]]},"patch":"p","files":[)"
                         R"({"path":"a","unknown":[{"x":[]}],"status":"deleted","deletions":2.0,"additions":0,)"
                         R"("tooLarge":false,"binary":false}]})")},
        ReaderRow{"RepeatedMembersKeepTheLast",
                  answer(R"({"files":[1,2],"scopeKey":"old","files":[)" + fileRecord("a", R"(,"path":"b")")
                         + R"(],"patch":"p","scopeKey":"new"})")},
        ReaderRow{"RepeatedFilesReplaceAFailure",
                  answer(R"({"files":[null],"files":[)" + fileRecord("a") + R"(],"patch":"p","scopeKey":"k"})")},
        ReaderRow{"RepeatedResultKeepsTheLast",
                  R"({"id":4,"result":{"files":[],"patch":"first","scopeKey":"k"},"result":{"files":[)"
                      + fileRecord("a") + R"(],"patch":"second","scopeKey":"k"}})"},
        ReaderRow{"ResultIsNull", answer("null")},
        ReaderRow{"ResultIsAnArray", answer(R"([{"files":[],"patch":"","scopeKey":"k"}])")},
        ReaderRow{"ResultIsAString", answer(R"("diff")")},
        ReaderRow{"MissingScopeKey", answer(R"({"files":[],"patch":""})")},
        ReaderRow{"MissingPatch", answer(R"({"files":[],"scopeKey":"k"})")},
        ReaderRow{"MissingFiles", answer(R"({"patch":"","scopeKey":"k"})")},
        ReaderRow{"PatchNotAString", answer(R"({"files":[],"patch":["x"],"scopeKey":"k"})")},
        ReaderRow{"FilesNull", answer(R"({"files":null,"patch":"","scopeKey":"k"})")},
        ReaderRow{"FilesAnObject", answer(R"({"files":{"0":{}},"patch":"","scopeKey":"k"})")},
        ReaderRow{"FileNull", answer(R"({"files":[)" + fileRecord("a") + R"(,null],"patch":"","scopeKey":"k"})")},
        ReaderRow{"FileAnArray", answer(R"({"files":[[)" + fileRecord("a") + R"(]],"patch":"","scopeKey":"k"})")},
        ReaderRow{"FileWithoutPath",
                  answer(R"({"files":[{"additions":1,"binary":false,"deletions":0,"status":"added","tooLarge":false}],)"
                         R"("patch":"","scopeKey":"k"})")},
        ReaderRow{"FirstBadFileIsNamed",
                  answer(R"({"files":[)" + fileRecord("a") + "," + fileRecord("b", R"(,"additions":3.5)") + ","
                         + fileRecord("c", R"(,"binary":"no")") + R"(],"patch":"","scopeKey":"k"})")},
        ReaderRow{"ScopeKeyFailsBeforeFiles", answer(R"({"files":[null],"patch":"","scopeKey":7})")},
        ReaderRow{"PatchFailsBeforeFiles", answer(R"({"files":[null],"scopeKey":"k"})")}),
    test::rowName);

} // namespace
} // namespace quillet
