// The diff page's writes (new drafts and notes, card edits) through the
// scripted fake engine: what the page is told when the engine saved the
// write but the review changed before its answer came back.

#include "window/ReviewPageCoordinator.h"

#include "review/FakeEngineScenario.h"
#include "PageCoordinatorHarness.h"
#include "core/MainLoop.h"
#include "core/PrivateReviewNote.h"
#include "core/ReviewDraft.h"
#include "core/EngineEvents.h"
#include "review/ReviewPreferences.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>

using nlohmann::json;
using namespace quillet;
using namespace quillet::test;

namespace {

// Sent by the fake engine just before the write's answer; the test changes
// the review when it arrives, so the answer finds a review that moved on.
// An event the review model drops (another scope's overview), which the
// test's own observer takes as its cue.
constexpr const char* kReviewChangesNow = "overview://changed";
// Differs from kWritesScope, so the observer can tell the cue from an overview event that belongs
// to the loaded review.
constexpr const char* kCueScope = "test";
// The review of the fake engine's "engine-load.json".
constexpr const char* kWritesScope = "s1-fixture";

json selectedLines(int start, int end)
{
    return {{"path", "README.md"}, {"startLine", start}, {"endLine", end}, {"side", "RIGHT"}};
}

// Serves both as the one entry of list_drafts and as the engine's answer to draft writes, so the
// id "d1" must stay equal to the one the artifactAction rows send.
json savedDraft()
{
    return ReviewDraft{"d1",
                       kWritesScope,
                       "README.md",
                       1,
                       std::nullopt,
                       LineSelection::Side::right,
                       "Check this.",
                       "reviewer",
                       "local_draft",
                       std::nullopt,
                       "2026-01-01T00:00:00Z"}
        .toJson();
}

// The note counterpart of savedDraft(). Its repoId and prNumber match the
// ReviewWindowKey{"repo-1", 7} the test loads, and "n1" is the id the NoteMarkedDone row
// addresses.
json savedNote()
{
    PrivateReviewNote note;
    note.id = "n1";
    note.repoId = "repo-1";
    note.prNumber = 7;
    note.path = "README.md";
    note.line = 1;
    note.body = "Mine.";
    note.commitSha = "head";
    note.createdAt = "2026-01-01T00:00:00Z";
    note.anchor = PrivateReviewNote::Anchor{1, std::nullopt};
    return note.toJson();
}

struct WriteRow {
    // Also the tail of the request id, so it has to be unique among the rows: "NewDraft" gives
    // "write-NewDraft".
    const char* name;
    // The engine method that saves the write, and what it answers.
    const char* method;
    json answer;
    // The page's request, without its id and scope.
    json request;
    // The exact text expected in the reply's "error" field.
    const char* reply;
};

using quillet::test::PrintTo;

class PageWriteDuringAReviewChange : public testing::TestWithParam<WriteRow> {};

// The order matters: load the review, register the observer, wait until the page and its cards are
// ready, and only then post the write. The cue event then lands between the engine receiving the
// write and its answer reaching the page.
TEST_P(PageWriteDuringAReviewChange, SaysTheWriteMayHaveBeenSaved)
{
    if (!realPageIsBuilt()) {
        GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
    }
    const WriteRow& row = GetParam();
    FakeEngineScenario engine("engine-load.json");
    // Seeds one draft and one note, so the rows that edit, delete or mark a card have an existing
    // one to act on.
    engine.method("list_drafts") = {{"result", json::array({savedDraft()})}};
    engine.method("list_notes") = {{"result", json::array({savedNote()})}};
    // The "before" event goes out ahead of the result, so the write itself succeeds and only the
    // review around it has changed.
    engine.method(row.method) = {{"before",
                                  json::array({{{"event",
                                                 {{"scopeKey", kCueScope},
                                                  {"sessionId", "test"},
                                                  {"event", kReviewChangesNow},
                                                  {"payload", json::object()}}}}})},
                                 {"result", row.answer}};
    // Only a starting value for the model; loadReviewWindow() below brings in the real review, and
    // the request takes its scope from the page afterwards.
    ReviewSnapshot placeholder;
    placeholder.scope.key = "placeholder";
    auto model = ReviewModel::create(placeholder, engine.client(), ReviewPreferences::makeNonPersisting());
    model->setWindowKey(ReviewWindowKey{"repo-1", 7});
    blockOn(model->loadReviewWindow(ReviewWindowKey{"repo-1", 7}));
    ASSERT_TRUE(model->live());
    const std::string observer = engine.client()->addObserver(
        [&model](const TypedEngineEvent& event) {
            // Puts the same snapshot back in, so the content stays equal and the replacement alone
            // counts as the review changing.
            if (std::holds_alternative<OverviewChangedPayload>(event.payload) && event.scopeKey == kCueScope) {
                model->replaceSnapshot(model->snapshot(), "Reloaded review", true);
            }
        },
        nullptr);

    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    // The lists must have arrived before the post, since the card rows refer to "d1" and "n1" by
    // id.
    ASSERT_TRUE(runUntil(
        [&] { return model->details()->drafts().size() == 1 && model->details()->privateNotes().size() == 1; }));
    page.settle();
    // A copy, because the row is const and shared; the fields that depend on this run are added
    // here.
    json request = row.request;
    request["version"] = 1;
    request["requestId"] = std::string("write-") + row.name;
    request["scopeKey"] = page.scopeKey();
    page.post(request);
    const auto reply = page.waitForReply("actionResult", request["requestId"]);
    // The callback holds the local model by reference, so it is unregistered once the wait for the
    // reply is over.
    engine.client()->removeObserver(observer);
    ASSERT_TRUE(reply.has_value());
    // Exactly one call shows that the write reached the engine and was not sent again after the
    // review changed.
    EXPECT_EQ(engine.count(row.method), 1u);
    // A reply without "error" yields "", which matches no row, so a plain success fails here too
    // and the whole reply is printed.
    EXPECT_EQ(reply->value("error", ""), row.reply) << reply->dump();
}

// The first two rows create from a selection, the rest act on a seeded card. The expected text
// depends only on draft or note: DeletedDraft, answered with a bare true, expects the same words
// as a save.
const WriteRow kWriteRows[] = {
    {"NewDraft",
     "create_draft",
     savedDraft(),
     {{"type", "inlineAction"}, {"action", "draft"}, {"body", "Check this."}, {"selection", selectedLines(1, 1)}},
     "The review changed; the draft may have been saved. Check the list before trying again."},
    {"NewNote",
     "create_note",
     savedNote(),
     {{"type", "inlineAction"}, {"action", "note"}, {"body", "Mine."}, {"selection", selectedLines(1, 1)}},
     "The review changed; the note may have been saved. Check the list before trying again."},
    {"SavedDraft",
     "update_draft",
     savedDraft(),
     {{"type", "artifactAction"}, {"kind", "draft"}, {"id", "d1"}, {"action", "save"}, {"body", "Check this."}},
     "The review changed; the draft may have been saved. Check the list before trying again."},
    {"DeletedDraft",
     "delete_draft",
     true,
     {{"type", "artifactAction"}, {"kind", "draft"}, {"id", "d1"}, {"action", "delete"}},
     "The review changed; the draft may have been saved. Check the list before trying again."},
    {"NoteMarkedDone",
     "set_note_done",
     savedNote(),
     {{"type", "artifactAction"}, {"kind", "note"}, {"id", "n1"}, {"action", "done"}, {"done", true}},
     "The review changed; the note may have been saved. Check the list before trying again."},
};

INSTANTIATE_TEST_SUITE_P(Writes, PageWriteDuringAReviewChange, testing::ValuesIn(kWriteRows), test::rowName);

} // namespace
