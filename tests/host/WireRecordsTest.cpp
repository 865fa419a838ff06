// The records the engine answers with, written the engine's way from its
// store rows and read the application's way: the bytes stay those existing
// peers know, and every member, present or absent, arrives as it was stored.

#include "records/WireRecords.h"

#include "core/PROverviewRecord.h"
#include "core/PrivateReviewNote.h"
#include "core/ReviewDraft.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace quillet::host {
namespace {

using nlohmann::json;

// One record checked in both directions. The engine and readBack members are functions, so the
// rows can hold records of different types in one table.
struct WireRow {
    const char* name;
    // The record as the engine writes it.
    std::function<json()> engine;
    // Its bytes, as engines before this one wrote them.
    const char* wire;
    // Whether the application reads it as the expected record and writes
    // that record back as the same bytes.
    std::function<testing::AssertionResult(const json&)> readBack;
    // GoogleTest finds this by argument lookup and prints the row's name in failures instead of
    // the raw bytes of the struct.
    friend void PrintTo(const WireRow& row, std::ostream* out) { *out << row.name; }
};

// Builds the check for one record type, which needs fromJson, toJson and an equality operator. The
// expected record is copied into the returned function, since that runs long after the table was
// built.
template <class Record>
std::function<testing::AssertionResult(const json&)> reads(Record expected)
{
    return [expected](const json& wire) {
        const Record read = Record::fromJson(wire);
        if (!(read == expected)) {
            return testing::AssertionFailure() << "read differently: " << read.toJson().dump();
        }
        // This compares JSON values, so an optional member written back as null instead of being
        // left out counts as a difference. The exact bytes are compared in the test itself.
        if (read.toJson() != wire) {
            return testing::AssertionFailure() << "written back as " << read.toJson().dump();
        }
        return testing::AssertionSuccess();
    };
}

// A draft with neither startLine nor replyToThreadId, so the two members must be missing from the
// bytes, not null.
DraftRow draftRow()
{
    DraftRow row;
    row.id = "d1";
    row.scopeKey = "s1-abc";
    row.repoId = "r1";
    row.prNumber = 7;
    row.path = "src/a.c";
    row.line = 12;
    row.side = "LEFT";
    row.body = "Why?";
    row.authorType = "agent";
    row.state = kDraftStateLocal;
    row.createdAt = "2026-01-31T12:00:00Z";
    return row;
}

DraftRow fullDraftRow()
{
    DraftRow row = draftRow();
    row.startLine = 10;
    row.replyToThreadId = "T5";
    return row;
}

// The application's counterpart of draftRow and fullDraftRow, which differ only in the two
// arguments. The row's repoId and prNumber have no place here, and the expected bytes leave them
// out too.
ReviewDraft draftRecord(std::optional<std::int64_t> startLine, std::optional<std::string> replyTo)
{
    return ReviewDraft{"d1",
                       "s1-abc",
                       "src/a.c",
                       12,
                       startLine,
                       LineSelection::Side::left,
                       "Why?",
                       "agent",
                       "local_draft",
                       replyTo,
                       "2026-01-31T12:00:00Z"};
}

// An open note on one line. Its mergeBaseSha stays in the store: neither the expected bytes nor
// the application's record has it.
NoteRow noteRow()
{
    NoteRow row;
    row.id = "n1";
    row.repoId = "r1";
    row.prNumber = 7;
    row.path = "src/a.c";
    row.line = 4;
    row.side = "RIGHT";
    row.body = "Later.";
    row.commitSha = "abc";
    row.mergeBaseSha = "base";
    row.createdAt = "2026-01-31T12:00:00Z";
    return row;
}

// Sets every optional column, and done together with doneAt, as the store keeps them.
NoteRow doneNoteRow()
{
    NoteRow row = noteRow();
    row.startLine = 2;
    row.done = true;
    row.doneAt = "2026-02-01T08:00:00Z";
    return row;
}

// The members are given in the record's order. The side is fixed to right instead of being read
// from the row, so this only suits rows whose side is "RIGHT". The anchor comes separately because
// it is not part of the stored row.
PrivateReviewNote noteRecord(const NoteRow& row, std::optional<PrivateReviewNote::Anchor> anchor)
{
    return PrivateReviewNote{
        row.id,   row.repoId,    row.prNumber, row.path,      row.line,   row.startLine, LineSelection::Side::right,
        row.body, row.commitSha, row.done,     row.createdAt, row.doneAt, anchor};
}

// The row's id is not sent, so "o1" appears nowhere in the expected bytes.
OverviewRow overviewRow()
{
    OverviewRow row;
    row.id = "o1";
    row.repoId = "r1";
    row.prNumber = 7;
    row.headSha = "abc";
    row.agent = "fixture";
    row.createdAt = "2026-01-31T12:00:00Z";
    // The extra pair of braces around the reading order makes it an array holding one object, not
    // the object itself.
    row.overview = {{"summary", "Small."}, {"readingOrder", {{{"path", "src/a.c"}, {"startLine", 3}, {"why", "x"}}}}};
    return row;
}

class WireRecordsTest : public testing::TestWithParam<WireRow> {};

TEST_P(WireRecordsTest, TheApplicationReadsWhatTheEngineWrites)
{
    const WireRow& row = GetParam();
    const json written = row.engine();
    // The JSON library keeps object members sorted by name and dumps them without spaces, so the
    // expected strings list their members alphabetically, whatever order the encoder sets them in.
    EXPECT_EQ(written.dump(), row.wire);
    // The application reads the very value whose bytes were just compared, so both sides are held
    // to the same text.
    EXPECT_TRUE(row.readBack(written));
}

// The rows cover each record without its optional members and with them. A note given no anchor
// has no anchor member at all, which is how an outdated note is sent.
INSTANTIATE_TEST_SUITE_P(
    Rows, WireRecordsTest,
    testing::Values(
        WireRow{"DraftWithoutOptionals", [] { return encodeDraft(draftRow()); },
                R"({"authorType":"agent","body":"Why?","createdAt":"2026-01-31T12:00:00Z","id":"d1","line":12,)"
                R"("path":"src/a.c","scopeKey":"s1-abc","side":"LEFT","state":"local_draft"})",
                reads(draftRecord(std::nullopt, std::nullopt))},
        WireRow{"DraftWithRangeAndReply", [] { return encodeDraft(fullDraftRow()); },
                R"({"authorType":"agent","body":"Why?","createdAt":"2026-01-31T12:00:00Z","id":"d1","line":12,)"
                R"("path":"src/a.c","replyToThreadId":"T5","scopeKey":"s1-abc","side":"LEFT","startLine":10,)"
                R"("state":"local_draft"})",
                reads(draftRecord(10, "T5"))},
        WireRow{"NoteOutdated", [] { return encodeNote(noteRow(), std::nullopt); },
                R"({"body":"Later.","commitSha":"abc","createdAt":"2026-01-31T12:00:00Z","done":false,"id":"n1",)"
                R"("line":4,"path":"src/a.c","prNumber":7,"repoId":"r1","side":"RIGHT"})",
                reads(noteRecord(noteRow(), std::nullopt))},
        WireRow{"NoteAnchoredOnOneLine",
                [] {
                    // The anchor's line, 9, differs from the note's own line, 4, so mixing up the
                    // two would show. Without a start line the anchor is written as its line
                    // alone.
                    return encodeNote(noteRow(), PrivateReviewNote::Anchor{9, std::nullopt});
                },
                R"({"anchor":{"line":9},"body":"Later.","commitSha":"abc","createdAt":"2026-01-31T12:00:00Z",)"
                R"("done":false,"id":"n1","line":4,"path":"src/a.c","prNumber":7,"repoId":"r1","side":"RIGHT"})",
                reads(noteRecord(noteRow(), PrivateReviewNote::Anchor{9, std::nullopt}))},
        WireRow{"NoteDoneWithRangeAnchoredOnARange",
                [] {
                    // Both ranges are present and distinct, 7 to 9 for the anchor and 2 to 4 for
                    // the note, so each startLine has to end up in its own object.
                    return encodeNote(doneNoteRow(), PrivateReviewNote::Anchor{9, 7});
                },
                R"({"anchor":{"line":9,"startLine":7},"body":"Later.","commitSha":"abc",)"
                R"("createdAt":"2026-01-31T12:00:00Z","done":true,"doneAt":"2026-02-01T08:00:00Z","id":"n1",)"
                R"("line":4,"path":"src/a.c","prNumber":7,"repoId":"r1","side":"RIGHT","startLine":2})",
                reads(noteRecord(doneNoteRow(), PrivateReviewNote::Anchor{9, 7}))},
        WireRow{"Overview", [] { return encodeOverview(overviewRow()); },
                R"({"agent":"fixture","createdAt":"2026-01-31T12:00:00Z","headSha":"abc","overview":)"
                R"({"readingOrder":[{"path":"src/a.c","startLine":3,"why":"x"}],"summary":"Small."},)"
                R"("prNumber":7,"repoId":"r1"})",
                reads(PROverviewRecord{"r1", 7, "abc", "fixture", "2026-01-31T12:00:00Z",
                                       JSONValue(overviewRow().overview)})}),
    [](const auto& info) { return std::string(info.param.name); });

// The side is matched exactly, so the lower-case "left" is refused. The encoder throws instead of
// sending a value the application could not read.
TEST(WireRecordsTest, AStoredSideOtherThanLeftOrRightIsRefused)
{
    DraftRow row = draftRow();
    row.side = "left";
    EXPECT_THROW(encodeDraft(row), DecodingError);
}

} // namespace
} // namespace quillet::host
