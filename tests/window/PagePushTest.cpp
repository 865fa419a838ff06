/*
 * Pins the JSON messages that PagePush builds for the diff page. The snapshot tests pass a small
 * one-file review and a state through PagePush::snapshot and look at single entries and at their
 * number. The other kinds of message go through one parameterized test, which compares the
 * complete JSON with a literal written out by hand. Both halves share the line selection from
 * pushLines, whose JSON form is kLines, so a change to one has to be matched in the other.
 */
#include "support/RowNames.h"
#include "window/PagePush.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace quillet;

namespace {

// The key is repeated as the diff's `scopeKey` in pushSnapshot, so that the scope and the diff
// describe the same review. Change both together.
const json kPushScope = {
    {"key", "repo:7:abc"}, {"repoId", "repo"}, {"prNumber", 7},
    {"baseSha", "b"},      {"headSha", "h"},   {"mergeBaseSha", "m"},
};

// The smallest review that still fills the file list and the contents: one modified text file with
// its new side only. Threads and checks are empty arrays, so their keys are present in the parsed
// input. Each call parses a fresh copy, which lets a test take parts of it without affecting
// another use.
ReviewSnapshot pushSnapshot()
{
    return ReviewSnapshot::fromJson({
        {"scope", kPushScope},
        {"diff",
         {{"scopeKey", "repo:7:abc"},
          {"patch", "diff --git a/a.txt b/a.txt\n"},
          {"files",
           json::array({{{"path", "a.txt"},
                         {"status", "modified"},
                         {"binary", false},
                         {"tooLarge", false},
                         {"additions", 1},
                         {"deletions", 0}}})}}},
        {"contents", {{"a.txt", {{"path", "a.txt"}, {"new", "one\n"}}}}},
        {"threads", json::array()},
        {"checks", json::array()},
    });
}

// The path, the line numbers and the side all differ in kind, and the left side is used so that
// the JSON has to say "LEFT". kLines below is the same selection written as JSON.
LineSelection pushLines()
{
    return LineSelection{"a.txt", 1, 2, LineSelection::Side::left};
}

// Nearly every field of the state gets a value that can be recognised in the message, so an entry
// that is left out or filled from the wrong field shows up. The display settings are not set here,
// which is why the message is expected to carry those of a default NativeDiffDisplay.
TEST(PagePush, SnapshotCarriesTheSnapshotKeysAndTheSeventeenEntries)
{
    PagePush::SnapshotState state;
    state.diffStyle = "unified";
    state.theme = "dark";
    state.hideWhitespace = true;
    state.notes = {PreviewNote{"n1", pushLines(), "note body"}};
    // Taken from the snapshot's own file list, which holds a.txt alone; hence the size of 1
    // expected below.
    state.wholeFiles = pushSnapshot().diff.files;
    state.rangeLabel = PagePush::kSinceReviewRangeLabel;
    state.comments = json::array({{{"id", "c1"}}});
    state.canDraft = true;
    state.commentMode = "full";
    state.questions = json::array({{{"kind", "question"}, {"id", "q1"}}});
    state.selectedPath = "a.txt";
    state.viewedPaths = {"a.txt"};
    // Left empty on purpose: the message must carry an empty array for it, not drop the key or
    // send null.
    state.savingViewedPaths = {};
    state.canSetViewed = true;

    const json message = PagePush::snapshot(pushSnapshot(), state);
    // These five keys come from the review itself and the rest from the state. The key is printed
    // on failure because the loop would otherwise not show which one is absent.
    for (const char* key : {"scope", "diff", "contents", "threads", "checks"}) {
        EXPECT_TRUE(message.contains(key)) << key;
    }
    EXPECT_EQ(message["scope"]["key"], "repo:7:abc");
    EXPECT_EQ(message["version"], 1);
    EXPECT_EQ(message["type"], "snapshot");
    EXPECT_EQ(message["diffStyle"], "unified");
    EXPECT_EQ(message["theme"], "dark");
    EXPECT_EQ(message["settings"], NativeDiffDisplay{}.toJson());
    EXPECT_EQ(message["hideWhitespace"], true);
    EXPECT_EQ(message["notes"], json::array({PreviewNote{"n1", pushLines(), "note body"}.toJson()}));
    EXPECT_EQ(message["wholeFiles"].size(), 1u);
    // The text is spelled out instead of repeating the constant, so a change to the constant's
    // wording fails here.
    EXPECT_EQ(message["rangeLabel"], "since your last review");
    EXPECT_EQ(message["comments"], state.comments);
    EXPECT_EQ(message["canDraft"], true);
    EXPECT_EQ(message["commentMode"], "full");
    EXPECT_EQ(message["questions"], state.questions);
    EXPECT_EQ(message["selectedPath"], "a.txt");
    EXPECT_EQ(message["viewedPaths"], json::array({"a.txt"}));
    EXPECT_EQ(message["savingViewedPaths"], json::array());
    EXPECT_EQ(message["canSetViewed"], true);
    // The total catches an entry nobody listed. The five keys of the loop plus version, type and
    // the fifteen state entries make 22, so adding an entry to the message means raising this
    // number and checking the new entry above.
    EXPECT_EQ(message.size(), 5u + 17u);
}

// A default state stands for a review with no range label and no selected file. The message is
// const, and a const lookup needs its key to exist, so these entries have to be sent as explicit
// nulls and not left out.
TEST(PagePush, SnapshotSendsNullForAbsentValues)
{
    const json message = PagePush::snapshot(pushSnapshot(), PagePush::SnapshotState{});
    EXPECT_TRUE(message["rangeLabel"].is_null());
    EXPECT_TRUE(message["selectedPath"].is_null());
    // Lists behave differently from single values: with nothing to show they are empty arrays, so
    // the receiver gets an array in either case.
    EXPECT_EQ(message["comments"], json::array());
    EXPECT_EQ(message["questions"], json::array());
}

// One message as built and as it should be. `actual` is already computed when the parameters are
// generated, before the test body runs, so the body has only to compare. The name becomes part of
// the test's name through test::rowName.
struct Expected {
    const char* name;
    json actual;
    json expected;
};

using quillet::test::PrintTo;

class PushShape : public testing::TestWithParam<Expected> {};

// Equality covers the whole value: a surplus key fails just as a missing or different one does.
// The order of keys in an object does not matter, but the order of elements in an array does.
TEST_P(PushShape, IsExactly)
{
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

// The JSON form of pushLines, shared by the notes, focusLines and openComposer cases. It is
// written by hand, so those cases also check how a selection is serialized.
const json kLines = {{"path", "a.txt"}, {"startLine", 1}, {"endLine", 2}, {"side", "LEFT"}};

// Some cases pin a rule besides the keys. fileState gets the viewed paths as b, a and must send a,
// b, and its absent selection becomes null. An overview without a record still sends `record` as
// null. In overview_envelope_wins the payload brings type "other", version 5 and scope "x", and
// the message's own "overview", 1 and "s" must replace them. By contrast, a successful
// actionResult has no `error` key at all, and fileContents leaves out the side of the file that
// has no text.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, PushShape,
    testing::Values(
        Expected{"display",
                 PagePush::display("split", "system", NativeDiffDisplay{}, false),
                 {{"version", 1},
                  {"type", "display"},
                  {"diffStyle", "split"},
                  {"theme", "system"},
                  {"settings", NativeDiffDisplay{}.toJson()},
                  {"hideWhitespace", false}}},
        Expected{"notes",
                 PagePush::notes("s", {PreviewNote{"n1", pushLines(), "b"}}),
                 {{"version", 1},
                  {"type", "notes"},
                  {"scopeKey", "s"},
                  {"notes", json::array({{{"id", "n1"}, {"selection", kLines}, {"body", "b"}}})}}},
        Expected{"reviewComments",
                 PagePush::reviewComments("s", json::array({{{"id", "c"}}})),
                 {{"version", 1},
                  {"type", "reviewComments"},
                  {"scopeKey", "s"},
                  {"comments", json::array({{{"id", "c"}}})}}},
        Expected{"questions",
                 PagePush::questions("s", json::array()),
                 {{"version", 1}, {"type", "questions"}, {"scopeKey", "s"}, {"questions", json::array()}}},
        Expected{"fileState",
                 PagePush::fileState("s", std::nullopt, {"b", "a"}, {"a"}, false),
                 {{"version", 1},
                  {"type", "fileState"},
                  {"scopeKey", "s"},
                  {"selectedPath", nullptr},
                  {"viewedPaths", {"a", "b"}},
                  {"savingViewedPaths", {"a"}},
                  {"canSetViewed", false}}},
        Expected{"focusFile",
                 PagePush::focusFile("s", "a.txt", 3),
                 {{"version", 1}, {"type", "focusFile"}, {"scopeKey", "s"}, {"path", "a.txt"}, {"sequence", 3}}},
        Expected{"focusLines",
                 PagePush::focusLines("s", pushLines(), 9),
                 {{"version", 1}, {"type", "focusLines"}, {"scopeKey", "s"}, {"selection", kLines}, {"sequence", 9}}},
        Expected{"overview_without_record",
                 PagePush::overview("s",
                                    {{"visible", false},
                                     {"state", {{"status", "none"}, {"stale", false}, {"canGenerate", true}}}}),
                 {{"visible", false},
                  {"state", {{"status", "none"}, {"stale", false}, {"canGenerate", true}}},
                  {"version", 1},
                  {"type", "overview"},
                  {"scopeKey", "s"},
                  {"record", nullptr}}},
        Expected{"overview_with_record",
                 PagePush::overview(
                     "s", {{"visible", true}, {"record", {{"headSha", "h"}}}, {"state", {{"status", "ready"}}}}),
                 {{"visible", true},
                  {"state", {{"status", "ready"}}},
                  {"version", 1},
                  {"type", "overview"},
                  {"scopeKey", "s"},
                  {"record", {{"headSha", "h"}}}}},
        Expected{"overview_envelope_wins",
                 PagePush::overview(
                     "s", {{"visible", true}, {"type", "other"}, {"version", 5}, {"scopeKey", "x"}, {"state", {}}}),
                 {{"visible", true},
                  {"state", {}},
                  {"version", 1},
                  {"type", "overview"},
                  {"scopeKey", "s"},
                  {"record", nullptr}}},
        Expected{"actionResult_success",
                 PagePush::actionResult("r1", "s", std::nullopt),
                 {{"version", 1}, {"type", "actionResult"}, {"requestId", "r1"}, {"scopeKey", "s"}}},
        Expected{"actionResult_failure",
                 PagePush::actionResult("r1", "s", std::string(PagePush::kInvalidViewedRequest)),
                 {{"version", 1},
                  {"type", "actionResult"},
                  {"requestId", "r1"},
                  {"scopeKey", "s"},
                  {"error", "Invalid viewed request."}}},
        Expected{"fileContents",
                 PagePush::fileContents("f1", "s", FileContents{"a.txt", std::nullopt, "new text"}),
                 {{"version", 1},
                  {"type", "fileContents"},
                  {"requestId", "f1"},
                  {"scopeKey", "s"},
                  {"contents", {{"path", "a.txt"}, {"new", "new text"}}}}},
        Expected{"fileContents_error",
                 PagePush::fileContentsError("f1", "s", PagePush::kFileNotInReview),
                 {{"version", 1},
                  {"type", "fileContents"},
                  {"requestId", "f1"},
                  {"scopeKey", "s"},
                  {"error", "This file is not in the active review."}}},
        Expected{"openComposer",
                 PagePush::openComposer("s", pushLines(), "Offline inline preview"),
                 {{"version", 1},
                  {"type", "openComposer"},
                  {"scopeKey", "s"},
                  {"selection", kLines},
                  {"body", "Offline inline preview"}}}),
    test::rowName);

} // namespace
