/*
 * Checks that the diff's records keep their meaning on the way from JSON and back, and that
 * malformed input raises DecodingError. The plain tests decode a literal, look at its fields, and
 * encode it again to see which members are written. Labels and whole payloads are driven by
 * tables, with one test for each row. For payloads no result is written down: the same reply goes
 * through a copying and a taking decoder, and the two must agree on the value or on the error
 * message.
 */
#include "core/DiffRecords.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quillet {
namespace {

using Json = nlohmann::json;

TEST(DiffFileTest, OldPathIsOptionalButBinaryIsNot)
{
    const auto file = DiffFile::fromJson(Json::parse(
        R"({"path":"a.ts","status":"modified","binary":false,"tooLarge":false,"additions":3,"deletions":1})"));
    EXPECT_EQ(file.oldPath, std::nullopt);
    // An absent old path is left out of the JSON, not written as null.
    EXPECT_FALSE(file.toJson().contains("oldPath"));
    EXPECT_EQ(DiffFile::fromJson(file.toJson()), file);
    // The same record without "binary": the missing flag is an error and is not read as false.
    EXPECT_THROW(DiffFile::fromJson(Json::parse(
                     R"({"path":"a.ts","status":"modified","tooLarge":false,"additions":3,"deletions":1})")),
                 DecodingError);

    const auto moved = DiffFile::fromJson(Json::parse(
        R"({"path":"b.ts","oldPath":"a.ts","status":"renamed","binary":false,"tooLarge":false,"additions":0,"deletions":0})"));
    // Comparing the optional with a text also fails when it is empty, so no separate check for a
    // value is needed.
    EXPECT_EQ(moved.oldPath, "a.ts");
    EXPECT_EQ(moved.toJson()["oldPath"], "a.ts");
}

TEST(FileContentsTest, SidesTravelAsOldAndNew)
{
    // The JSON names old and new differ from the fields oldText and newText, so both directions
    // are checked against literal JSON.
    const auto contents = FileContents::fromJson(Json::parse(R"({"path":"a","old":null,"new":"x\n"})"));
    EXPECT_EQ(contents.oldText, std::nullopt);
    EXPECT_EQ(contents.newText, "x\n");
    // The null given for "old" is not written back: a side without text simply has no member.
    EXPECT_EQ(contents.toJson(), Json::parse(R"({"path":"a","new":"x\n"})"));
}

TEST(FileContentsTest, ASideTooLargeToLoadIsToldApartFromAMissingOne)
{
    // The old side has no text here either, so only the flag tells "too large" from "not there".
    const auto contents = FileContents::fromJson(Json::parse(R"({"path":"a","new":"x\n","oldTooLarge":true})"));
    EXPECT_EQ(contents.oldText, std::nullopt);
    EXPECT_TRUE(contents.oldTooLarge);
    EXPECT_FALSE(contents.newTooLarge);
    // Only the flag that is true is written; newTooLarge is false and leaves no member.
    EXPECT_EQ(contents.toJson(), Json::parse(R"({"path":"a","new":"x\n","oldTooLarge":true})"));
    // A text in place of the flag is refused and not taken as true.
    EXPECT_THROW(FileContents::fromJson(Json::parse(R"({"path":"a","newTooLarge":"yes"})")), DecodingError);
}

using quillet::test::PrintTo;

// A selection and the exact label it should show.
struct LabelCase {
    const char* name;
    LineSelection selection;
    const char* label;
};

class LineSelectionLabelTest : public testing::TestWithParam<LabelCase> {};

TEST_P(LineSelectionLabelTest, ShowsPathLinesAndSide)
{
    EXPECT_EQ(GetParam().selection.label(), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSelectionLabelTest,
    testing::Values(LabelCase{"SingleLineNewSide", {"p", 3, 3, LineSelection::Side::right}, "p:3 (new)"},
                    LabelCase{"RangeOldSide", {"p", 3, 7, LineSelection::Side::left}, "p:3\u20137 (old)"},
                    LabelCase{
                        "NestedPath", {"src/a.ts", 10, 12, LineSelection::Side::right}, "src/a.ts:10\u201312 (new)"}),
    test::rowName);

TEST(LineSelectionTest, SideIsExactlyLeftOrRight)
{
    const LineSelection selection{"p", 1, 2, LineSelection::Side::left};
    EXPECT_EQ(selection.toJson(), Json::parse(R"({"path":"p","startLine":1,"endLine":2,"side":"LEFT"})"));
    EXPECT_EQ(LineSelection::fromJson(selection.toJson()), selection);
    // The match is case-sensitive and has no fallback. The other members are valid, so the side
    // alone can cause the failure.
    for (const char* side : {"left", "Right", "", "BOTH"}) {
        SCOPED_TRACE(side);
        EXPECT_THROW(LineSelection::fromJson(Json{{"path", "p"}, {"startLine", 1}, {"endLine", 1}, {"side", side}}),
                     DecodingError);
    }
}

// A reply decoded by taking it apart reads exactly as one decoded from a
// copy: the same payload, or the same failure.
struct TakenDiffCase {
    // The name tells which part of the reply is unusual; the text is the whole reply as JSON.
    const char* name;
    std::string text;
};

class DiffPayloadTakenTest : public testing::TestWithParam<TakenDiffCase> {};

// The copying decoder runs first and sets the measure. The taking one must then give an equal
// payload, or fail with the same message.
TEST_P(DiffPayloadTakenTest, ReadsAsTheCopyingDecoderDoes)
{
    // Kept const and whole, so the second decoder starts from the same reply as the first.
    const Json reply = Json::parse(GetParam().text);
    std::optional<DiffPayload> copied;
    std::string copyFailure;
    try {
        copied = decodeJson<DiffPayload>(reply);
    } catch (const DecodingError& error) {
        // The optional stays empty here, which is how the second half knows that a failure is
        // expected.
        copyFailure = error.message();
    }
    // A copy of its own, because decoding by move may leave it emptied.
    Json taken = reply;
    try {
        const DiffPayload payload = DiffPayload::fromJson(std::move(taken));
        // A failed ASSERT returns from the test and by default throws nothing, so the catch below
        // does not swallow it.
        ASSERT_TRUE(copied) << "the copying decoder failed: " << copyFailure;
        EXPECT_EQ(payload, *copied);
    } catch (const DecodingError& error) {
        // Reached when the taking decoder fails: that is right only if the copying one failed too,
        // and with the same words.
        EXPECT_FALSE(copied) << "only the taking decoder failed: " << error.message();
        EXPECT_EQ(error.message(), copyFailure);
    }
}

// A complete file record. BadFile puts it ahead of a broken one, so the failure comes after a file
// that was already read.
const std::string kFile = R"({"path":"a","status":"m","binary":false,"tooLarge":false,"additions":1,"deletions":0})";

// LargePatch holds 1 << 20, that is 1048576, characters, so a long text is also moved out intact.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiffPayloadTakenTest,
    testing::Values(
        TakenDiffCase{"Complete",
                      R"({"scopeKey":"k","patch":"diff --git a/a b/a\n+\u00e9\t\"x\"\n","files":[)" + kFile + "]}"},
        TakenDiffCase{"LargePatch", R"({"scopeKey":"k","files":[],"patch":")" + std::string(1 << 20, 'x') + "\"}"},
        TakenDiffCase{"Null", "null"}, TakenDiffCase{"NotAnObject", "[]"},
        TakenDiffCase{"MissingScopeKey", R"({"patch":"","files":[]})"},
        TakenDiffCase{"MissingPatch", R"({"scopeKey":"k","files":[]})"},
        TakenDiffCase{"NullPatch", R"({"scopeKey":"k","patch":null,"files":[]})"},
        TakenDiffCase{"PatchNotAString", R"({"scopeKey":"k","patch":3,"files":[]})"},
        TakenDiffCase{"MissingFiles", R"({"scopeKey":"k","patch":"p"})"},
        TakenDiffCase{"BadFile", R"({"scopeKey":"k","patch":"p","files":[)" + kFile + R"(,{"path":"b"}]})"}),
    test::rowName);

TEST(PreviewNoteTest, RoundTrips)
{
    const PreviewNote note{"n1", {"a.ts", 2, 4, LineSelection::Side::right}, "Agent: check this"};
    EXPECT_EQ(PreviewNote::fromJson(note.toJson()), note);
    // Without its selection a note is refused, though its id and body are present.
    EXPECT_THROW(PreviewNote::fromJson(Json{{"id", "n1"}, {"body", "b"}}), DecodingError);
}

} // namespace
} // namespace quillet
