// Writing local drafts and private notes: the editor sheet's state, the
// inspector's delete and done actions, and the diff page's inline composer
// and card actions, against a scripted request function; then the main road
// through the real engine.

#include "discussion/ReviewDataModel.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "review/ReviewModel.h"
#include "support/RealEngineReview.h"
#include "support/RowNames.h"
#include "support/Wait.h"

#include "ReviewModelTestSupport.h"
#include "ScriptedRequest.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

using Side = LineSelection::Side;
using Json = nlohmann::json;
using Resource = ReviewDataModel::Resource;

// Built through ReviewDraft's own toJson, so the scripted answers take the shape that type writes.
// `line` is the last line of the range and `startLine` the first, empty for a single line. The
// default scope key is the one the live review sends in its requests; a draft meant as outdated or
// foreign is given "s0-key" instead.
Json draftJson(const std::string& id, const std::string& scopeKey = "s1-key", std::int64_t line = 3,
               std::optional<std::int64_t> startLine = std::nullopt, Side side = Side::right,
               const std::string& body = "Body")
{
    ReviewDraft d{id,
                  scopeKey,
                  "src/a.cpp",
                  line,
                  startLine,
                  side,
                  body,
                  "reviewer",
                  "local_draft",
                  std::nullopt,
                  "2026-01-01T00:00:00Z"};
    return d.toJson();
}

Json noteJson(const std::string& id, bool done = false,
              std::optional<PrivateReviewNote::Anchor> anchor = PrivateReviewNote::Anchor{9, 8},
              std::int64_t prNumber = 7, const std::string& body = "Note")
{
    PrivateReviewNote n;
    n.id = id;
    n.repoId = "repo-1";
    n.prNumber = prNumber;
    n.path = "src/a.cpp";
    n.line = 4;
    n.startLine = 2;
    n.side = Side::left;
    n.body = body;
    n.commitSha = "head-sha";
    n.done = done;
    n.createdAt = "2026-01-01T00:00:00Z";
    n.anchor = anchor;
    return n.toJson();
}

// How a page entry point ended: "ok", "cancelled", or the failure's message.
using Outcome = std::shared_ptr<std::optional<std::string>>;

// Shared ground for the scripted tests. A test usually calls goLive, starts an action with run,
// looks at the request that went out and then answers it by index with succeed or fail. Requests
// stay pending until answered, so a test can look at the state while a write is still running.
class CommentEditing : public testing::Test {
protected:
    // The model starts out with a snapshot but not live. Tests that skip goLive therefore exercise
    // the offline refusals.
    void SetUp() override { model = ReviewDataModel::create(snapshotWith({"src/a.cpp"}), request.function()); }

    // Goes live with these lists; the other loads stay unanswered.
    void goLive(Json drafts = Json::array(), Json notes = Json::array(), Json outdated = Json::array())
    {
        // The `true` makes the review live, which starts the loads. They have to be settled first,
        // because indexOf throws when the request it looks for has not been sent yet.
        model->reviewChanged(snapshotWith({"src/a.cpp"}), true);
        ScriptedRequest::settle();
        // The loads are looked up by method name, so the fixture does not depend on the order in
        // which the model sends them.
        request.succeed(indexOf("list_drafts"), std::move(drafts));
        request.succeed(indexOf("list_notes"), std::move(notes));
        request.succeed(indexOf("list_outdated_drafts"), std::move(outdated));
        // Taken last, so that index loadCount is the first request a test causes itself, loadCount
        // + 1 the second, and so on.
        loadCount = request.count();
    }

    // `nth` counts from zero among the requests of that method. It is decremented only on a match,
    // since the && stops before it otherwise: with nth = 1 the first match compares 1 and leaves
    // 0, and the second match compares 0 and is returned. Running out of requests throws, which
    // fails the test.
    std::size_t indexOf(const std::string& method, std::size_t nth = 0)
    {
        for (std::size_t i = 0; i < request.count(); ++i) {
            if (request.at(i).method == method && nth-- == 0) {
                return i;
            }
        }
        throw std::runtime_error("no request " + method);
    }

    // The requests sent after going live.
    std::vector<std::string> writes()
    {
        // Reloads that follow a write are listed too, in sending order, so comparing the whole
        // vector also proves that nothing else was sent.
        std::vector<std::string> methods;
        for (std::size_t i = loadCount; i < request.count(); ++i) {
            methods.push_back(request.at(i).method);
        }
        return methods;
    }

    // Starts the task without waiting for its end. The returned outcome is still empty while the
    // task waits for a scripted answer and is filled in once the test supplies it, so dereference
    // the inner optional only after answering or when a refusal is expected.
    static Outcome run(Task<void> task)
    {
        auto outcome = std::make_shared<std::optional<std::string>>();
        // The lambda captures nothing and takes both values as parameters on purpose: parameters
        // are kept in the coroutine's frame, while captures would live in the lambda object, which
        // is gone after this statement although the coroutine may still be suspended. The shared
        // pointer keeps the outcome alive for whichever of the two sides ends last.
        spawn([](Task<void> task, Outcome outcome) -> Task<void> {
            try {
                co_await std::move(task);
                *outcome = "ok";
            } catch (const CancellationError&) {
                *outcome = "cancelled";
            } catch (const std::exception& e) {
                *outcome = e.what();
            }
        }(std::move(task), outcome));
        // Lets the task run up to its first unanswered request, or to its end if it sends none.
        ScriptedRequest::settle();
        return outcome;
    }

    std::vector<std::string> draftIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& d : model->drafts()) {
            ids.push_back(d.id);
        }
        return ids;
    }

    std::vector<std::string> noteIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& n : model->privateNotes()) {
            ids.push_back(n.id);
        }
        return ids;
    }

    ScriptedRequest request;
    std::shared_ptr<ReviewDataModel> model;
    // Stays zero until goLive, so in an offline test "count equals loadCount" means that no
    // request was sent at all.
    std::size_t loadCount = 0;
};

// --- Opening the editor -----------------------------------------------------

TEST_F(CommentEditing, ComposeNeedsALiveReviewAndLines)
{
    // Valid lines, but no live review yet: neither the editor nor the tab may change.
    model->composeButtonTapped(LineSelection{"src/a.cpp", 1, 1, Side::right});
    EXPECT_FALSE(model->editor());
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::agent);
    goLive();
    // Now the review is live and the lines are missing, which must be refused in the same way.
    model->composeButtonTapped(std::nullopt);
    model->composeNoteButtonTapped(std::nullopt);
    EXPECT_FALSE(model->editor());
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::agent);
}

TEST_F(CommentEditing, ComposeStartsWithTextWrittenElsewhere)
{
    goLive();
    const LineSelection lines{"src/a.cpp", 2, 5, Side::right};
    model->composeButtonTapped(lines, "From the page's composer.");
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->body, "From the page's composer.");
    // An empty record ID marks a new comment; saving it creates a record instead of updating one.
    EXPECT_FALSE(model->editor()->recordID);
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::drafts);
}

TEST_F(CommentEditing, ComposeOpensAnEmptyEditorOnItsTab)
{
    goLive();
    const LineSelection lines{"src/a.cpp", 2, 5, Side::left};
    model->composeButtonTapped(lines);
    ASSERT_TRUE(model->editor());
    // A copy, because the note editor opened below replaces the one in the model and the two
    // identities are compared afterwards.
    const CommentEditor first = *model->editor();
    EXPECT_EQ(first.kind, CommentEditor::Kind::draft);
    EXPECT_FALSE(first.recordID);
    EXPECT_EQ(first.selection, lines);
    EXPECT_EQ(first.body, "");
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::drafts);

    model->composeNoteButtonTapped(lines);
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->kind, CommentEditor::Kind::note);
    EXPECT_NE(model->editor()->id, first.id) << "a replaced editor gets a new identity";
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::notes);
}

TEST_F(CommentEditing, EditingOpensTheRecordsOwnLines)
{
    goLive(Json::array({draftJson("d1", "s1-key", 7, 3, Side::left, "Old text")}), Json::array({noteJson("n1")}),
           Json::array({draftJson("d0", "s0-key")}));
    // Moved away from the drafts tab first, otherwise staying on the tab could not be told from
    // switching to it.
    model->setTab(ReviewDataModel::Tab::threads);

    model->editButtonTapped(model->drafts().front());
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->kind, CommentEditor::Kind::draft);
    EXPECT_EQ(model->editor()->recordID, "d1");
    EXPECT_EQ(model->editor()->selection, (LineSelection{"src/a.cpp", 3, 7, Side::left}));
    EXPECT_EQ(model->editor()->body, "Old text");
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::threads) << "editing a draft keeps the tab";

    // The note's recorded lines (2-4 left), not its current anchor (8-9).
    model->editNoteButtonTapped(model->privateNotes().front());
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->recordID, "n1");
    EXPECT_EQ(model->editor()->selection, (LineSelection{"src/a.cpp", 2, 4, Side::left}));
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::notes);

    // A draft of an earlier push is never edited.
    const auto before = model->editor();
    // The editor that is open, here the note's, must survive the refused tap unchanged.
    model->editButtonTapped(model->outdatedDrafts().front());
    EXPECT_EQ(model->editor(), before);
}

TEST_F(CommentEditing, CancelClosesOnlyTheEditorItNames)
{
    goLive();
    model->composeButtonTapped(LineSelection{"src/a.cpp", 1, 1, Side::right});
    // Closing goes by the editor's identity, so a late cancel from a sheet that was already
    // replaced cannot close its successor.
    model->cancelEditor("stale-id");
    ASSERT_TRUE(model->editor());
    model->cancelEditor(model->editor()->id);
    EXPECT_FALSE(model->editor());
}

// --- Saving the editor ------------------------------------------------------

using quillet::test::PrintTo;

// One row per kind of save. With a recordID the editor is opened from the loaded record and
// `selection` is not used; without one, `selection` gives the lines of the new comment.
struct SaveCase {
    const char* name;
    CommentEditor::Kind kind;
    std::optional<std::string> recordID;
    LineSelection selection;
    std::string body;
    std::string method;
    Json params;
};

class EditorSaves : public CommentEditing, public testing::WithParamInterface<SaveCase> {};

// Only the request is checked here. It is left unanswered, so what happens after a save is covered
// by the tests further down.
TEST_P(EditorSaves, SendTheRequestOfTheirKind)
{
    const auto& row = GetParam();
    goLive(Json::array({draftJson("d1")}), Json::array({noteJson("n1")}));
    if (row.recordID) {
        if (row.kind == CommentEditor::Kind::draft) {
            model->editButtonTapped(model->drafts().front());
        } else {
            model->editNoteButtonTapped(model->privateNotes().front());
        }
    } else if (row.kind == CommentEditor::Kind::draft) {
        model->composeButtonTapped(row.selection);
    } else {
        model->composeNoteButtonTapped(row.selection);
    }
    ASSERT_TRUE(model->editor());
    // The text is changed in a copy, as the sheet hands it back on saving; the model matches it to
    // the open editor by its id.
    CommentEditor edited = *model->editor();
    edited.body = row.body;
    run(model->saveButtonTapped(edited));
    ASSERT_EQ(writes(), std::vector<std::string>{row.method});
    EXPECT_EQ(request.at(loadCount).params, row.params);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, EditorSaves,
    testing::Values(
        SaveCase{"new_draft_single_line", CommentEditor::Kind::draft, std::nullopt,
                 LineSelection{"src/a.cpp", 4, 4, Side::right}, "Hi", "create_draft",
                 Json{{"scopeKey", "s1-key"}, {"path", "src/a.cpp"}, {"line", 4}, {"side", "RIGHT"}, {"body", "Hi"}}},
        SaveCase{"new_draft_old_side_range", CommentEditor::Kind::draft, std::nullopt,
                 LineSelection{"src/a.cpp", 3, 7, Side::left}, "Hi", "create_draft",
                 Json{{"scopeKey", "s1-key"},
                      {"path", "src/a.cpp"},
                      {"line", 7},
                      {"startLine", 3},
                      {"side", "LEFT"},
                      {"body", "Hi"}}},
        SaveCase{"new_note_body_as_typed", CommentEditor::Kind::note, std::nullopt,
                 LineSelection{"src/a.cpp", 1, 2, Side::right}, "\n  spaced  \n\n", "create_note",
                 Json{{"scopeKey", "s1-key"},
                      {"path", "src/a.cpp"},
                      {"line", 2},
                      {"startLine", 1},
                      {"side", "RIGHT"},
                      {"body", "\n  spaced  \n\n"}}},
        SaveCase{"existing_draft",
                 CommentEditor::Kind::draft,
                 "d1",
                 {},
                 "New",
                 "update_draft",
                 Json{{"id", "d1"}, {"body", "New"}}},
        SaveCase{"existing_note",
                 CommentEditor::Kind::note,
                 "n1",
                 {},
                 "New",
                 "update_note",
                 Json{{"id", "n1"}, {"body", "New"}}}),
    test::rowName);

// A text of spaces and line breaks only is never saved, new or edited.
TEST_F(CommentEditing, BlankBodyIsNeverSent)
{
    goLive(Json::array({draftJson("d1")}), Json::array({noteJson("n1")}));
    // Each round tries both ways to a save: a new draft, then the existing note, whose editor
    // replaces the draft's. Nothing is sent, so the state carries over unharmed into the next
    // round.
    for (const char* body : {"   ", " \n\t\n", ""}) {
        SCOPED_TRACE(testing::PrintToString(body));
        model->composeButtonTapped(LineSelection{"src/a.cpp", 1, 1, Side::right});
        CommentEditor edited = *model->editor();
        edited.body = body;
        run(model->saveButtonTapped(edited));
        model->editNoteButtonTapped(model->privateNotes().front());
        edited = *model->editor();
        edited.body = body;
        run(model->saveButtonTapped(edited));
        EXPECT_TRUE(writes().empty());
        EXPECT_FALSE(model->saving());
        EXPECT_TRUE(model->editor().has_value()) << "the sheet stays open";
    }
}

TEST_F(CommentEditing, SuccessfulSaveClosesAndStaysSavingUntilReloaded)
{
    goLive();
    model->composeButtonTapped(LineSelection{"src/a.cpp", 1, 1, Side::right});
    CommentEditor edited = *model->editor();
    edited.body = "Looks off";
    run(model->saveButtonTapped(edited));
    // The first save is still unanswered at this point, so this one meets the saving flag and has
    // to end without a request.
    run(model->saveButtonTapped(edited));
    ASSERT_EQ(writes(), std::vector<std::string>{"create_draft"}) << "a second tap while saving sends nothing";
    EXPECT_TRUE(model->saving());

    // The create's answer closes the sheet but does not end the save: the flag holds until the
    // drafts list has been loaded again, so no second save can slip in between.
    request.succeed(loadCount, draftJson("d9"));
    EXPECT_FALSE(model->editor());
    EXPECT_TRUE(model->saving());
    ASSERT_EQ(writes(), (std::vector<std::string>{"create_draft", "list_drafts"}));
    // The list shown afterwards comes from this reload, which is why the answer has to contain d9
    // as well.
    request.succeed(loadCount + 1, Json::array({draftJson("d9")}));
    EXPECT_FALSE(model->saving());
    EXPECT_EQ(draftIDs(), std::vector<std::string>{"d9"});
}

TEST_F(CommentEditing, FailedSaveKeepsTheTextAndShowsWhy)
{
    goLive(Json::array({draftJson("d1")}));
    model->editButtonTapped(model->drafts().front());
    CommentEditor edited = *model->editor();
    edited.body = "Changed";
    run(model->saveButtonTapped(edited));
    // The failure's message reaches the editor word for word, and the sheet keeps its identity so
    // that the reviewer can correct the text and try again.
    request.fail(loadCount, std::make_exception_ptr(EngineFailure("This draft no longer exists.")));
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->id, edited.id);
    EXPECT_EQ(model->editorError(), "This draft no longer exists.");
    EXPECT_FALSE(model->saving());
    EXPECT_EQ(writes(), std::vector<std::string>{"update_draft"}) << "no reload after a failure";

    // Opening the editor again clears the error.
    model->editButtonTapped(model->drafts().front());
    EXPECT_FALSE(model->editorError());
}

TEST_F(CommentEditing, ReplacedEditorSavesNothingAndIsNotTouchedByAnEarlierSave)
{
    goLive();
    const LineSelection lines{"src/a.cpp", 1, 1, Side::right};
    model->composeButtonTapped(lines);
    const CommentEditor first = *model->editor();
    model->composeNoteButtonTapped(lines);
    run(model->saveButtonTapped(first));
    EXPECT_TRUE(writes().empty());

    // A save running while the reviewer opens another editor.
    CommentEditor second = *model->editor();
    second.body = "x";
    run(model->saveButtonTapped(second));
    model->composeButtonTapped(lines);
    const CommentEditor third = *model->editor();
    request.fail(loadCount, std::make_exception_ptr(EngineFailure("Refused.")));
    EXPECT_EQ(model->editor(), third);
    EXPECT_FALSE(model->editorError());
}

TEST_F(CommentEditing, ReviewChangeDuringASaveLeavesTheNewReviewAlone)
{
    goLive();
    model->composeButtonTapped(LineSelection{"src/a.cpp", 1, 1, Side::right});
    CommentEditor edited = *model->editor();
    edited.body = "x";
    run(model->saveButtonTapped(edited));
    // Remembered because the answer is given only after the review has changed and further
    // requests have been sent.
    const std::size_t save = loadCount;
    // Another scope key makes this a different review. Both the editor and the saving flag are
    // dropped at once, without waiting for the old request.
    model->reviewChanged(snapshotWith({"src/a.cpp"}, "s2-key"), true);
    ScriptedRequest::settle();
    EXPECT_FALSE(model->saving());
    EXPECT_FALSE(model->editor());
    // Counted after the new review's own loads went out, so that any further request could come
    // only from the old save's failure.
    const std::size_t before = request.count();
    request.fail(save, std::make_exception_ptr(EngineFailure("Refused.")));
    EXPECT_FALSE(model->editorError());
    EXPECT_EQ(request.count(), before) << "no reload for the old review";
}

// --- Inspector actions ------------------------------------------------------

TEST_F(CommentEditing, DeletingAnOutdatedDraftReloadsBothLists)
{
    goLive(Json::array({draftJson("d1")}), Json::array(), Json::array({draftJson("d0", "s0-key")}));
    const ReviewDraft outdated = model->outdatedDrafts().front();
    run(model->deleteButtonTapped(outdated));
    // A second tap while d0 is still marked as being deleted; it must not send another request.
    run(model->deleteButtonTapped(outdated));
    ASSERT_EQ(writes(), std::vector<std::string>{"delete_draft"});
    EXPECT_EQ(request.at(loadCount).params, (Json{{"id", "d0"}}));
    EXPECT_TRUE(model->deleting().count("d0"));

    request.succeed(loadCount, true);
    ASSERT_EQ(writes(), (std::vector<std::string>{"delete_draft", "list_drafts"}));
    // The reloads run one after the other: the outdated list is requested only once the drafts
    // have been answered.
    request.succeed(loadCount + 1, Json::array({draftJson("d1")}));
    ASSERT_EQ(writes(), (std::vector<std::string>{"delete_draft", "list_drafts", "list_outdated_drafts"}));
    EXPECT_TRUE(model->deleting().count("d0")) << "marked until the reloads are done";
    request.succeed(loadCount + 2, Json::array());
    EXPECT_TRUE(model->outdatedDrafts().empty());
    EXPECT_TRUE(model->deleting().empty());
}

TEST_F(CommentEditing, FailedDeleteShowsOnTheDraftsList)
{
    goLive(Json::array({draftJson("d1")}));
    run(model->deleteButtonTapped(model->drafts().front()));
    // There is no editor to carry the message here, so it is filed under the drafts resource. The
    // mark is removed as well, which lets the reviewer try again, and the list keeps its draft.
    request.fail(loadCount, std::make_exception_ptr(EngineFailure("Engine stopped.")));
    EXPECT_EQ(model->errors().at(Resource::drafts), "Engine stopped.");
    EXPECT_TRUE(model->deleting().empty());
    EXPECT_EQ(draftIDs(), std::vector<std::string>{"d1"});
}

TEST_F(CommentEditing, DoneToggleReopensADoneNoteOnce)
{
    // The note is loaded as done, so the toggle has to send the opposite value, done = false.
    goLive(Json::array(), Json::array({noteJson("n1", true)}));
    const PrivateReviewNote done = model->privateNotes().front();
    run(model->noteDoneButtonTapped(done));
    // The done and delete actions share one mark per note. While n1 is being changed, both this
    // second toggle and the delete below are ignored.
    run(model->noteDoneButtonTapped(done));
    run(model->deleteNoteButtonTapped(done));
    ASSERT_EQ(writes(), std::vector<std::string>{"set_note_done"});
    EXPECT_EQ(request.at(loadCount).params, (Json{{"id", "n1"}, {"done", false}}));
    request.succeed(loadCount, noteJson("n1"));
    ASSERT_EQ(writes(), (std::vector<std::string>{"set_note_done", "list_notes"}));
    // As with drafts, the mark outlasts the write itself and goes away when the list has been
    // reloaded.
    EXPECT_TRUE(model->changingNotes().count("n1"));
    request.succeed(loadCount + 1, Json::array({noteJson("n1")}));
    EXPECT_TRUE(model->changingNotes().empty());
    EXPECT_FALSE(model->privateNotes().front().done);
}

TEST_F(CommentEditing, FailedNoteDeleteShowsOnTheNotesList)
{
    goLive(Json::array(), Json::array({noteJson("n1")}));
    run(model->deleteNoteButtonTapped(model->privateNotes().front()));
    EXPECT_EQ(request.at(loadCount).params, (Json{{"id", "n1"}}));
    request.fail(loadCount, std::make_exception_ptr(EngineFailure("Disk full.")));
    EXPECT_EQ(model->errors().at(Resource::notes), "Disk full.");
    EXPECT_TRUE(model->changingNotes().empty());
}

// --- The page's inline composer -----------------------------------------------

struct CreateRefusal {
    const char* name;
    bool live;
    PageAction action;
    std::string body;
    std::string message;
};

class InlineCreateRefusals : public CommentEditing, public testing::WithParamInterface<CreateRefusal> {};

TEST_P(InlineCreateRefusals, SendNothing)
{
    const auto& row = GetParam();
    if (row.live) {
        goLive();
    }
    // A refusal needs no answer from the engine, so the outcome is already filled in when run
    // returns.
    auto outcome = run(model->createInlineComment(row.action, LineSelection{"src/a.cpp", 1, 1, Side::right}, row.body));
    EXPECT_EQ(*outcome, row.message);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(request.count(), loadCount);
}

// Blank goes beyond plain spaces: carriage returns, the no-break space U+00A0 and the line
// separator U+2028 count as well. The row with `ask` has valid text in a live review, so the
// action alone causes its refusal.
INSTANTIATE_TEST_SUITE_P(
    Page, InlineCreateRefusals,
    testing::Values(CreateRefusal{"offline", false, PageAction::draft, "Text",
                                  "Open a live review and enter some text first."},
                    CreateRefusal{"empty", true, PageAction::note, "", "Open a live review and enter some text first."},
                    CreateRefusal{"spaces_and_breaks", true, PageAction::draft, " \n\t\r\n ",
                                  "Open a live review and enter some text first."},
                    CreateRefusal{"no_break_space", true, PageAction::draft, "\u00a0\u2028",
                                  "Open a live review and enter some text first."},
                    CreateRefusal{"unknown_kind", true, PageAction::ask, "Text", "Unknown review action."}),
    test::rowName);

// An inline create puts the returned record into the list itself instead of reloading. That makes
// a reload already on its way a danger: its answer may predate the write and would wipe out the
// new draft.
TEST_F(CommentEditing, InlineDraftLandsAtTheEndAndSupersedesARunningReload)
{
    goLive(Json::array({draftJson("d1"), draftJson("d2")}));
    // A drafts refresh starts just before the write and answers after it.
    run(model->refresh(Resource::drafts));
    // The request sent last, here the refresh. Its index is kept so that it can be answered after
    // the write.
    const std::size_t reload = request.count() - 1;
    auto outcome
        = run(model->createInlineComment(PageAction::draft, LineSelection{"src/a.cpp", 3, 7, Side::left}, " Fix \n"));
    const std::size_t write = request.count() - 1;
    EXPECT_EQ(request.at(write).method, "create_draft");
    EXPECT_EQ(request.at(write).params,
              (Json{{"scopeKey", "s1-key"},
                    {"path", "src/a.cpp"},
                    {"line", 7},
                    {"startLine", 3},
                    {"side", "LEFT"},
                    {"body", " Fix \n"}}));
    // The answer carries an id that is already listed. The old d1 must give way and the new one go
    // to the end, turning d1, d2 into d2, d1 with no duplicate.
    request.succeed(write, draftJson("d1", "s1-key", 7, 3, Side::left, " Fix \n"));
    EXPECT_EQ(*outcome, "ok");
    EXPECT_EQ(draftIDs(), (std::vector<std::string>{"d2", "d1"}));
    // The write takes over from the running reload, so the list no longer counts as loading even
    // though that request is still unanswered.
    EXPECT_FALSE(model->loading().count(Resource::drafts));

    // An empty list would be visible at once if this outdated answer were still applied.
    request.succeed(reload, Json::array());
    EXPECT_EQ(draftIDs(), (std::vector<std::string>{"d2", "d1"})) << "the older reload is dropped";
}

TEST_F(CommentEditing, InlineNoteOfAnotherReviewIsRefused)
{
    goLive();
    auto outcome
        = run(model->createInlineComment(PageAction::note, LineSelection{"src/a.cpp", 2, 2, Side::right}, "Mine"));
    // The answer names pull request 8, while the open review has 7. The model checks the record
    // before listing it.
    request.succeed(loadCount, noteJson("n1", false, PrivateReviewNote::Anchor{2, std::nullopt}, 8));
    EXPECT_EQ(*outcome, "The saved note belongs to another review.");
    EXPECT_TRUE(model->privateNotes().empty());

    auto draft
        = run(model->createInlineComment(PageAction::draft, LineSelection{"src/a.cpp", 2, 2, Side::right}, "Mine"));
    // Drafts are matched by scope key rather than by number, so this one is refused for its
    // "s0-key".
    request.succeed(loadCount + 1, draftJson("d1", "s0-key"));
    EXPECT_EQ(*draft, "The saved draft belongs to another review.");
    EXPECT_TRUE(model->drafts().empty());
}

TEST_F(CommentEditing, InlineFailuresPassThroughAndChangeNothing)
{
    goLive(Json::array({draftJson("d1")}));
    auto refused
        = run(model->createInlineComment(PageAction::draft, LineSelection{"src/a.cpp", 2, 2, Side::right}, "x"));
    // The page gets the engine's message as it is, with no prefix and without the failure's second
    // argument.
    request.fail(loadCount,
                 std::make_exception_ptr(EngineFailure("\"src/a.cpp\" is not a file of this pull "
                                                       "request's diff.",
                                                       "validation")));
    EXPECT_EQ(*refused, "\"src/a.cpp\" is not a file of this pull request's diff.");
    EXPECT_EQ(draftIDs(), std::vector<std::string>{"d1"});

    // The review changes while the request runs: the page is told it was
    // cancelled and the new review's lists stay as loaded.
    auto late = run(model->createInlineComment(PageAction::note, LineSelection{"src/a.cpp", 2, 2, Side::right}, "x"));
    const std::size_t write = request.count() - 1;
    model->reviewChanged(snapshotWith({"src/a.cpp"}, "s2-key"), true);
    ScriptedRequest::settle();
    // The write succeeds, but too late: its record must not enter the lists of the review that is
    // now open.
    request.succeed(write, noteJson("n1"));
    EXPECT_EQ(*late, "cancelled");
    EXPECT_TRUE(model->privateNotes().empty());
}

// --- The page's card actions --------------------------------------------------

struct ActionRefusal {
    const char* name;
    bool live;
    std::string kind;
    std::string id;
    PageAction action;
    std::optional<std::string> body;
    std::optional<bool> done;
    std::string message;
};

class CardActionRefusals : public CommentEditing, public testing::WithParamInterface<ActionRefusal> {};

TEST_P(CardActionRefusals, SendNothing)
{
    const auto& row = GetParam();
    if (row.live) {
        goLive(Json::array({draftJson("d1")}), Json::array({noteJson("n1")}), Json::array({draftJson("d0", "s0-key")}));
    }
    auto outcome = run(model->mutateArtifact(row.kind, row.id, row.action, row.body, row.done));
    EXPECT_EQ(*outcome, row.message);
    EXPECT_EQ(request.count(), loadCount);
}

// Items are looked up by kind in the current lists, so d0 (outdated) and n1 asked for as a draft
// are both reported as unavailable. A save needs text that is not blank, and a done needs its
// flag. "done_on_draft" does pass a flag, so its refusal comes from the draft kind.
INSTANTIATE_TEST_SUITE_P(
    Page, CardActionRefusals,
    testing::Values(ActionRefusal{"offline", false, "draft", "d1", PageAction::remove, std::nullopt, std::nullopt,
                                  "Open a live review first."},
                    ActionRefusal{"unknown_kind", true, "thread", "d1", PageAction::remove, std::nullopt, std::nullopt,
                                  "This review item is no longer available."},
                    ActionRefusal{"unknown_draft", true, "draft", "d7", PageAction::remove, std::nullopt, std::nullopt,
                                  "This review item is no longer available."},
                    ActionRefusal{"outdated_draft", true, "draft", "d0", PageAction::save, "x", std::nullopt,
                                  "This review item is no longer available."},
                    ActionRefusal{"note_id_as_draft", true, "draft", "n1", PageAction::remove, std::nullopt,
                                  std::nullopt, "This review item is no longer available."},
                    ActionRefusal{"save_without_body", true, "note", "n1", PageAction::save, std::nullopt, std::nullopt,
                                  "Enter some text first."},
                    ActionRefusal{"save_blank_body", true, "draft", "d1", PageAction::save, " \n ", std::nullopt,
                                  "Enter some text first."},
                    ActionRefusal{"done_without_flag", true, "note", "n1", PageAction::done, std::nullopt, std::nullopt,
                                  "Missing note status."},
                    ActionRefusal{"done_on_draft", true, "draft", "d1", PageAction::done, std::nullopt, true,
                                  "Unknown review action."},
                    ActionRefusal{"unknown_action", true, "note", "n1", PageAction::unknown, std::nullopt, std::nullopt,
                                  "Unknown review action."}),
    test::rowName);

TEST_F(CommentEditing, PageSaveOfANoteKeepsItsAnchorAndMovesItLast)
{
    goLive(Json::array(), Json::array({noteJson("n1"), noteJson("n2")}));
    auto outcome = run(model->mutateArtifact("note", "n1", PageAction::save, std::string(" Edited "), std::nullopt));
    EXPECT_EQ(request.at(loadCount).method, "update_note");
    EXPECT_EQ(request.at(loadCount).params, (Json{{"id", "n1"}, {"body", " Edited "}}));
    // The answer has no anchor. The model has to carry over the one it already knows, 9 and 8, or
    // the saved note would lose its current place in the diff.
    request.succeed(loadCount, noteJson("n1", false, std::nullopt, 7, " Edited "));
    EXPECT_EQ(*outcome, "ok");
    EXPECT_EQ(noteIDs(), (std::vector<std::string>{"n2", "n1"}));
    EXPECT_EQ(model->privateNotes().back().body, " Edited ");
    EXPECT_EQ(model->privateNotes().back().anchor, (PrivateReviewNote::Anchor{9, 8}));
    EXPECT_TRUE(model->changingNotes().empty()) << "page actions set no inspector marks";
}

TEST_F(CommentEditing, PageDoneAndDeleteChangeTheListWithoutAReload)
{
    goLive(Json::array({draftJson("d1"), draftJson("d2")}), Json::array({noteJson("n1"), noteJson("n2")}));
    auto done = run(model->mutateArtifact("note", "n1", PageAction::done, std::nullopt, true));
    EXPECT_EQ(request.at(loadCount).params, (Json{{"id", "n1"}, {"done", true}}));
    request.succeed(loadCount, noteJson("n1", true));
    EXPECT_EQ(*done, "ok");
    // Looked up at the back because a changed note is moved to the end of the list, as after a
    // save.
    EXPECT_TRUE(model->privateNotes().back().done);

    auto deleted = run(model->mutateArtifact("draft", "d1", PageAction::remove, std::nullopt, std::nullopt));
    EXPECT_EQ(request.at(loadCount + 1).method, "delete_draft");
    // A delete is answered with a plain `true` rather than a record, so the model removes d1 by
    // the id it asked for.
    request.succeed(loadCount + 1, true);
    EXPECT_EQ(*deleted, "ok");
    EXPECT_EQ(draftIDs(), std::vector<std::string>{"d2"});
    EXPECT_EQ(request.count(), loadCount + 2) << "no reload";
}

TEST_F(CommentEditing, PageSaveRefusesARecordThatIsNotTheOneAsked)
{
    goLive(Json::array({draftJson("d1")}), Json::array({noteJson("n1")}));
    auto draft = run(model->mutateArtifact("draft", "d1", PageAction::save, std::string("x"), std::nullopt));
    // An answer with another draft's id. Taking it over would put a record in the list that the
    // page never saved.
    request.succeed(loadCount, draftJson("d2"));
    EXPECT_EQ(*draft, "Invalid saved draft.");
    auto note = run(model->mutateArtifact("note", "n1", PageAction::save, std::string("x"), std::nullopt));
    // Here the id fits but the pull request number is 9 instead of 7, which is enough to refuse
    // the note.
    request.succeed(loadCount + 1, noteJson("n1", false, std::nullopt, 9));
    EXPECT_EQ(*note, "Invalid saved note.");
    EXPECT_EQ(draftIDs(), std::vector<std::string>{"d1"});
    EXPECT_EQ(noteIDs(), std::vector<std::string>{"n1"});
}

TEST_F(CommentEditing, PageDeleteDuringAReviewChangeIsCancelled)
{
    goLive(Json::array({draftJson("d1")}));
    auto outcome = run(model->mutateArtifact("draft", "d1", PageAction::remove, std::nullopt, std::nullopt));
    const std::size_t write = loadCount;
    // The scope key is the same as before, unlike in the tests above, so the cancellation cannot
    // rest on a changed key alone.
    model->reviewChanged(snapshotWith({"src/a.cpp"}), true);
    ScriptedRequest::settle();
    // nth = 1 picks the second drafts load, the one of the changed review; the first was answered
    // in goLive.
    request.succeed(indexOf("list_drafts", 1), Json::array({draftJson("d1")}));
    // The delete succeeds only after the new list has arrived. It must not take d1 out of that
    // list; the page hears "cancelled" instead.
    request.succeed(write, true);
    EXPECT_EQ(*outcome, "cancelled");
    EXPECT_EQ(draftIDs(), std::vector<std::string>{"d1"});
}

// --- Through the real engine ------------------------------------------------

std::string taskFailure(Task<void> task)
{
    try {
        blockOn(std::move(task));
        return "ok";
    } catch (const EngineFailure& e) {
        return e.message();
    }
}

class CommentEditingEngine : public RealEngineReviewTest<> {};

// Counts the reloads of the drafts that start while it lives.
struct DraftReloads : sigc::trackable {
    explicit DraftReloads(ReviewDataModel& details) : details(details)
    {
        details.signalChanged().connect(sigc::mem_fun(*this, &DraftReloads::changed));
    }

    void changed()
    {
        const bool now = details.loading().count(Resource::drafts) > 0;
        // Counts the step from idle to loading, not each signal: the states false, true, true,
        // false add 1 in total. The stored state must be updated after this line, otherwise a
        // start could not be recognised.
        started += now && !loading;
        loading = now;
    }

    ReviewDataModel& details;
    int started = 0;
    bool loading = false;
};

TEST_F(CommentEditingEngine, DraftsAndNotesRoundTrip)
{
    auto details = model->details();
    const auto settled = [&] {
        return details->loading().empty();
    };

    std::string path;
    for (const auto& file : model->snapshot().diff.files) {
        if (!file.binary && !file.tooLarge && file.status != "deleted" && file.status != "D" && file.additions > 0) {
            path = file.path;
            break;
        }
    }
    ASSERT_FALSE(path.empty());
    const LineSelection line{path, 1, 1, Side::right};

    // A refusal writes nothing.
    EXPECT_EQ(taskFailure(details->createInlineComment(PageAction::draft, line, " \n ")),
              "Open a live review and enter some text first.");

    // An inline draft is stored, shown at once and survives the reload that
    // "drafts://changed" starts.
    DraftReloads reloads(*details);
    blockOn(details->createInlineComment(PageAction::draft, line, "Check the bounds."));
    ASSERT_EQ(details->drafts().size(), 1u);
    const std::string draftID = details->drafts().front().id;
    EXPECT_EQ(details->drafts().front().body, "Check the bounds.");
    // Being settled is not enough by itself: it also holds before the event has arrived. The
    // counter proves that a reload did start, and `settled` that it has ended.
    ASSERT_TRUE(waitUntil("the reload of the drafts that the event started has ended",
                          [&] { return reloads.started > 0 && settled(); }));
    // Still exactly one: the reload must neither lose the draft added locally nor list it twice.
    ASSERT_EQ(details->drafts().size(), 1u);
    EXPECT_EQ(details->drafts().front().id, draftID);
    // The fixture's threads have cards of their own.
    const auto ownCards = [&] {
        std::vector<ReviewCommentCard> own;
        for (const auto& card : model->displayedComments()) {
            if (card.kind != "thread") {
                own.push_back(card);
            }
        }
        return own;
    };
    const auto cards = ownCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, draftID);
    EXPECT_EQ(cards[0].selection, line);

    // Card actions on it.
    blockOn(details->mutateArtifact("draft", draftID, PageAction::save, std::string("Check the upper bound."),
                                    std::nullopt));
    EXPECT_EQ(details->drafts().back().body, "Check the upper bound.");
    EXPECT_EQ(taskFailure(details->mutateArtifact("draft", draftID, PageAction::done, std::nullopt, true)),
              "Unknown review action.");

    // A private note, marked done from the page.
    blockOn(details->createInlineComment(PageAction::note, line, "Ask about this later."));
    ASSERT_EQ(details->privateNotes().size(), 1u);
    // Copied, because marking the note done replaces the entry in the list while its id is still
    // needed.
    const auto note = details->privateNotes().front();
    EXPECT_TRUE(note.anchor.has_value());
    blockOn(details->mutateArtifact("note", note.id, PageAction::done, std::nullopt, true));
    EXPECT_TRUE(details->privateNotes().back().done);
    // One card for the draft and one for the note; being done does not hide the note's card.
    EXPECT_EQ(ownCards().size(), 2u);

    // The editor sheet: a second draft through create and reload.
    details->composeButtonTapped(LineSelection{path, 1, 1, Side::right});
    ASSERT_TRUE(details->editor());
    CommentEditor edited = *details->editor();
    edited.body = "Second thought.";
    // Blocks until the reload after the create has finished as well, so the flag and the list can
    // be checked right away.
    blockOn(details->saveButtonTapped(edited));
    EXPECT_FALSE(details->editor());
    EXPECT_FALSE(details->saving());
    EXPECT_EQ(details->drafts().size(), 2u) << details->editorError().value_or("");

    // Deleting from the page and from the inspector; the engine agrees.
    blockOn(details->mutateArtifact("draft", draftID, PageAction::remove, std::nullopt, std::nullopt));
    ASSERT_EQ(details->drafts().size(), 1u);
    // The draft left over is the one from the editor sheet. This delete takes the inspector's way,
    // with reloads, while the one above changed the list directly.
    blockOn(details->deleteButtonTapped(details->drafts().front()));
    EXPECT_TRUE(details->drafts().empty());
    blockOn(details->deleteNoteButtonTapped(details->privateNotes().front()));
    EXPECT_TRUE(details->privateNotes().empty());
    // Asks the engine once more, so the empty list is its answer and not just the model's local
    // state.
    blockOn(details->refresh(Resource::drafts));
    EXPECT_TRUE(details->drafts().empty());
}

} // namespace
