// The inspector against the real engine on the offline fixture clone (pull
// request 7): a draft written on the diff page shows in the Drafts tab and
// follows edits and deletes made there back to the page; notes move between
// their groups; thread rows focus the diff and open the reply; the checks
// and the earlier feedback come from the fixture hosting service.

#include "InspectorFixture.h"

#include "discussion/CommentEditorSheet.h"
#include "discussion/DraftsPanel.h"
#include "discussion/FeedbackPanel.h"
#include "discussion/NotesPanel.h"
#include "discussion/ReviewChecksButton.h"
#include "discussion/ThreadsPanel.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "support/RealEngineReview.h"
#include "window/PageCoordinatorHarness.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using namespace quillet::test;
using Tab = ReviewDataModel::Tab;

class InspectorLive : public RealEngineReviewTest<> {
protected:
    // GTK is made ready before the base class prepares the review.
    void SetUp() override
    {
        ensureGtk();
        RealEngineReviewTest::SetUp();
    }

    // Looks the row up afresh on each call, so a test doesn't hold on to a widget across a list
    // update. Null when no row has that draft id.
    Gtk::Widget* rowOf(InspectorList<DraftsPanel::Row>& list, const std::string& id)
    {
        const auto position = list.find([&](const DraftsPanel::Row& row) { return row.draft.id == id; });
        return position ? list.rowWidget(*position) : nullptr;
    }
};

// The ids of the cards the page holds.
std::vector<std::string> pageCards(PageCoordinatorHarness& page)
{
    std::vector<std::string> ids;
    for (const auto& card : page.heldCards()) {
        ids.push_back(card["id"]);
    }
    return ids;
}

// Empty when the page holds no card with that id. Comparing an empty optional with a string is
// simply false, so callers can poll this until the card appears with the expected text.
std::optional<std::string> pageCardBody(PageCoordinatorHarness& page, const std::string& id)
{
    std::optional<std::string> body;
    for (const auto& card : page.heldCards()) {
        if (card["id"] == id) {
            body = card["body"];
        }
    }
    return body;
}

TEST_F(InspectorLive, APageDraftIsListedAndTheInspectorsEditAndDeleteReachThePage)
{
    // The test drives the real diff page, so without a built page it is skipped and not failed.
    if (!realPageIsBuilt()) {
        GTEST_SKIP() << "the diff page is not built";
    }
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    InspectorWindow shown(model);
    model->details()->setTab(Tab::drafts);

    const Json lines = {{"path", "src/app.txt"}, {"startLine", 1}, {"endLine", 1}, {"side", "RIGHT"}};
    page.post({{"version", 1},
               {"type", "inlineAction"},
               {"requestId", "r1"},
               {"scopeKey", page.scopeKey()},
               {"action", "draft"},
               {"body", "Written on the page."},
               {"selection", lines}});
    // The reply is matched by the request id "r1" posted above. The draft list is read only after
    // it has arrived.
    ASSERT_TRUE(page.waitForReply("actionResult", "r1").has_value());
    ASSERT_EQ(model->details()->drafts().size(), 1u);
    // The request named no draft id, so it is read back from the model and then used to find the
    // same draft in both the list and the page.
    const std::string id = model->details()->drafts().front().id;
    shown.settle();
    EXPECT_EQ(shown.inspector->tabLabel(Tab::drafts), "Drafts (1)");
    auto& list = shown.inspector->drafts().list();
    ASSERT_NE(rowOf(list, id), nullptr);
    EXPECT_TRUE(showsText(*rowOf(list, id), "Written on the page."));
    // The page's cards are polled separately, because the inspector showing the draft doesn't
    // prove that the page holds it yet.
    ASSERT_TRUE(runUntil([&] { return pageCardBody(page, id) == "Written on the page."; }));

    // Edit in the inspector's sheet; the page's card follows.
    click(*buttonsNamed(*rowOf(list, id), "Edit").front());
    shown.settle();
    auto* sheet = shown.inspector->editorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleText(), "Edit local draft");
    sheet->textView().get_buffer()->set_text("Edited in the inspector.");
    click(sheet->saveButton());
    // Waiting on the page's card proves the whole way round: from the sheet through the model to
    // the page. The sheet and the row are checked only after that.
    ASSERT_TRUE(runUntil([&] { return pageCardBody(page, id) == "Edited in the inspector."; }));
    shown.settle();
    EXPECT_EQ(shown.inspector->editorSheet(), nullptr);
    EXPECT_TRUE(showsText(*rowOf(list, id), "Edited in the inspector."));

    // Delete from the inspector; the card leaves the page.
    click(*buttonsNamed(*rowOf(list, id), "Delete").front());
    // Both ends have to be empty of the draft: the model's list and the page's cards. Either may
    // be updated first, so they are polled together.
    ASSERT_TRUE(runUntil([&] {
        const auto cards = pageCards(page);
        return model->details()->drafts().empty() && std::find(cards.begin(), cards.end(), id) == cards.end();
    }));
    shown.settle();
    EXPECT_EQ(shown.inspector->drafts().emptyText(), "No local drafts.");
    // The message is evaluated only when the check fails, which is just when there is an error to
    // dereference.
    EXPECT_FALSE(model->error().has_value()) << *model->error();
}

TEST_F(InspectorLive, NotesMoveBetweenTheOpenAndDoneGroups)
{
    const std::string key = model->snapshot().scope.key;
    // The notes are created by direct engine requests, past the model, which is why the model has
    // to be refreshed before it lists them.
    for (int line : {2, 4}) {
        blockOn(sendEngineRequest(client, EngineRequestPath::reviewData, EngineMethod::createNote,
                                  Json{{"scopeKey", key},
                                       {"path", "src/app.txt"},
                                       {"line", line},
                                       {"side", "RIGHT"},
                                       {"body", "Note " + std::to_string(line)}}));
    }
    spawn(model->details()->refresh(ReviewDataModel::Resource::notes));
    ASSERT_TRUE(runUntil([&] { return model->details()->privateNotes().size() == 2; }));
    InspectorWindow shown(model);
    model->details()->setTab(Tab::notes);
    // With the filter on all, finished notes stay in the list's reach and the done group can be
    // checked.
    model->details()->setNoteFilter(ReviewDataModel::NoteFilter::all);
    shown.settle();
    auto& notes = shown.inspector->notes();
    // Reads the count from the done group's own row in the list. A list without such a row counts
    // as 0.
    const auto doneCount = [&] {
        const auto at = notes.list().find(
            [](const NotesPanel::Row& row) { return row.kind == NotesPanel::Row::Kind::doneGroup; });
        return at ? notes.list().store()->get_item(*at)->value().doneCount : 0;
    };
    // Finds a note by its body, which is unique here: "Note 2" and "Note 4". Null when the list
    // has no row for it, as when its group is collapsed.
    const auto card = [&](const std::string& body) -> Gtk::Widget* {
        const auto at = notes.list().find([&](const NotesPanel::Row& row) { return row.note.body == body; });
        return at ? notes.list().rowWidget(*at) : nullptr;
    };
    EXPECT_EQ(doneCount(), 0u);
    EXPECT_EQ(shown.inspector->tabLabel(Tab::notes), "Notes (2)");

    click(*buttonsNamed(*card("Note 2"), "Done").front());
    // Settling inside the condition lets the widgets catch up on each pass, since doneCount reads
    // the list and not the model.
    ASSERT_TRUE(runUntil([&] {
        shown.settle();
        return doneCount() == 1;
    }));
    EXPECT_EQ(card("Note 2"), nullptr) << "the done group starts collapsed";
    // The tab counts open notes only: of the two, finishing "Note 2" leaves 1, and reopening it
    // below brings the label back to 2.
    EXPECT_EQ(shown.inspector->tabLabel(Tab::notes), "Notes (1)");

    // The card and its Reopen button exist only while the done group is expanded.
    notes.setDoneExpanded(true);
    shown.settle();
    ASSERT_NE(card("Note 2"), nullptr);
    click(*buttonsNamed(*card("Note 2"), "Reopen").front());
    ASSERT_TRUE(runUntil([&] {
        shown.settle();
        return doneCount() == 0;
    }));
    EXPECT_NE(card("Note 2"), nullptr);
    EXPECT_EQ(shown.inspector->tabLabel(Tab::notes), "Notes (2)");
}

TEST_F(InspectorLive, ThreadRowsFocusTheDiffAndOpenTheReply)
{
    InspectorWindow shown(model);
    model->details()->setTab(Tab::threads);
    // Expansion is kept in the model by thread id, so it can be set before the rows are looked at.
    model->details()->setExpanded("T_current", true);
    model->details()->setExpanded("T_outdated", true);
    shown.settle();
    auto& list = shown.inspector->threads().list();
    const auto row = [&](const std::string& id) {
        const auto at = list.find([&](const ThreadsPanel::Row& r) { return r.thread.id == id; });
        return at ? list.rowWidget(*at) : nullptr;
    };
    ASSERT_NE(row("T_current"), nullptr);
    EXPECT_TRUE(showsText(*row("T_current"), "src/app.txt:5"));
    EXPECT_TRUE(showsText(*row("T_current"), "They group the options."));
    EXPECT_TRUE(showsText(*row("T_outdated"), "Resolved \u00B7 Outdated"));
    EXPECT_TRUE(showsText(*row("T_outdated"), "No current diff anchor"));

    // The sequence is compared with its value just before the click, so earlier focus changes
    // don't matter.
    const auto focusBefore = model->focusSequence();
    click(*buttonsNamed(*row("T_current"), "Show in diff").front());
    EXPECT_EQ(model->focusSequence(), focusBefore + 1);
    EXPECT_EQ(model->selection(), (LineSelection{"src/app.txt", 5, 5, LineSelection::Side::right}));

    click(*buttonsNamed(*row("T_current"), "Reply\u2026").front());
    ASSERT_TRUE(model->details()->reply().preview().has_value());
    EXPECT_EQ(model->details()->reply().preview()->thread.id, "T_current");

    // Tab counts ignore the filter.
    model->details()->setFilter(ReviewDataModel::ThreadFilter::resolved);
    shown.settle();
    // Only one of the three threads is resolved, so the list shrinks to 1 row while the label
    // stays at 3.
    EXPECT_EQ(list.store()->get_n_items(), 1u);
    EXPECT_EQ(shown.inspector->tabLabel(Tab::threads), "Threads (3)");
}

TEST_F(InspectorLive, ChecksAndEarlierFeedbackComeFromTheHostingService)
{
    // The button needs only the details model, so it is tested without an inspector window.
    ReviewChecksButton checks(model->details());
    EXPECT_EQ(checks.summaryText(), "2 failed \u00B7 4 checks");
    EXPECT_EQ(checks.captionText(), "Current PR status on GitHub");
    EXPECT_TRUE(checks.refreshButton().get_visible());
    ASSERT_EQ(checks.rows().size(), 4u);
    EXPECT_EQ(checks.rows()[0].name, "build");
    EXPECT_EQ(checks.rows()[1].tint, "check-failed");
    EXPECT_EQ(checks.rows()[2].state, "In Progress");
    EXPECT_EQ(checks.rows()[3].state, "Timed Out");
    EXPECT_FALSE(checks.rows()[3].link.has_value());
    click(checks.refreshButton());
    // Checked straight after the click, before the main loop runs again, because the loading text
    // is gone once the refresh has finished.
    EXPECT_EQ(checks.summaryText(), "Loading checks\u2026");
    ASSERT_TRUE(runUntil([&] { return model->details()->loading().empty(); }));
    EXPECT_EQ(checks.summaryText(), "2 failed \u00B7 4 checks");

    InspectorWindow shown(model);
    model->details()->setTab(Tab::feedback);
    auto& feedback = shown.inspector->feedback();
    // The feedback may still be on its way after the tab is chosen, so its data is awaited before
    // any text is read.
    ASSERT_TRUE(runUntil([&] {
        shown.settle();
        return model->feedback()->data().has_value();
    }));
    shown.settle();
    EXPECT_EQ(feedback.countsText(), "2 threads \u00B7 1 open \u00B7 1 resolved");
    // The baseline is shown as the first seven characters of the commit's hash.
    EXPECT_EQ(feedback.baselineText(), "Since review " + fixture().sha("C2").substr(0, 7));
    // The list starts on open threads, so it holds 1 of the 2; the filter changes below show 2 and
    // then 1.
    EXPECT_EQ(feedback.list().store()->get_n_items(), 1u) << "the Open filter";
    model->feedback()->setFilter(ReviewFeedbackModel::Filter::all);
    shown.settle();
    EXPECT_EQ(feedback.list().store()->get_n_items(), 2u);
    EXPECT_EQ(feedback.countsText(), "2 threads \u00B7 1 open \u00B7 1 resolved") << "counts ignore the filter";
    model->feedback()->setFilter(ReviewFeedbackModel::Filter::resolved);
    shown.settle();
    // An assertion and not an expectation, because item 0 is dereferenced next.
    ASSERT_EQ(feedback.list().store()->get_n_items(), 1u);

    // A thread's title opens it in the Threads tab.
    feedback.threadButtonTapped(feedback.list().store()->get_item(0)->value().thread.threadId);
    ASSERT_TRUE(runUntil([&] { return model->details()->tab() == Tab::threads; }));
    shown.settle();
    // The model's tab and the tab the widget shows are separate values, so both are checked. The
    // single resolved feedback thread is T_outdated, which is therefore the one selected.
    EXPECT_EQ(shown.inspector->shownTab(), Tab::threads);
    EXPECT_EQ(model->details()->selectedThreadID(), "T_outdated");
}

} // namespace
} // namespace quillet
