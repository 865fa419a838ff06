// The inspector on a live review served by the scripted engine: the editor
// sheet's Save rule and keys, typed text that a review change would have
// dropped, buttons disabled while their own change runs, the notes' groups
// and the earlier drafts under their own header.

#include "InspectorFixture.h"

#include "discussion/CommentEditorSheet.h"
#include "discussion/DraftsPanel.h"
#include "discussion/NotesPanel.h"
#include "discussion/ThreadsPanel.h"
#include "support/WindowPicture.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using namespace quillet::test;
using Tab = ReviewDataModel::Tab;
using Side = LineSelection::Side;

// Runs the inspector end to end: a test scripts the fake engine's answers by method name, loads
// the review, shows the window, then acts on the model's details or on the widgets. The sheet and
// cards follow the model, so a test settles the window after a change before it reads them.
// Answers that loading needs must be scripted before load(). Results are read from three sides:
// the widgets, the model's state and the calls the engine recorded. An engine method scripted with
// no answer holds its change open, so that the state in between can be checked.
const LineSelection kReadmeLine{"README.md", 1, 1, Side::right};

// Replaces all the text rather than adding to it, so a second call in a test drops what the first
// typed. No key events are made: only the buffer's own signals tell the sheet of the change.
void type(CommentEditorSheet& sheet, const std::string& text)
{
    sheet.textView().get_buffer()->set_text(text);
}

// A shortcut bound to several keys holds an alternative trigger, a pair whose halves may be pairs
// themselves, so the search goes down both. For a binding of "Escape|<Control>w" and a wanted
// Escape, the pair itself is not equal, its first half is, and the result is true.
bool triggerMatches(GtkShortcutTrigger* trigger, GtkShortcutTrigger* wanted)
{
    // Whole triggers are compared before a pair is split, so a wanted trigger that is itself a
    // pair can match too.
    if (gtk_shortcut_trigger_equal(trigger, wanted)) {
        return true;
    }
    if (GTK_IS_ALTERNATIVE_TRIGGER(trigger)) {
        auto* alternative = GTK_ALTERNATIVE_TRIGGER(trigger);
        return triggerMatches(gtk_alternative_trigger_get_first(alternative), wanted)
            || triggerMatches(gtk_alternative_trigger_get_second(alternative), wanted);
    }
    return false;
}

// Runs what `accelerator` is bound to among the widget's own shortcut
// controllers, as a key press would; false when nothing is bound to it.
bool pressShortcut(Gtk::Widget& widget, const char* accelerator)
{
    // The parser hands over a reference, as does the list of controllers on the next line. Both
    // are released at the end, so the function must not return early from inside the loops.
    GtkShortcutTrigger* wanted = gtk_shortcut_trigger_parse_string(accelerator);
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    bool pressed = false;
    // Both loops stop at the first match, so one press runs one action even if two shortcuts share
    // the key.
    for (guint i = 0; !pressed && i < g_list_model_get_n_items(controllers); ++i) {
        // Each item comes with a reference of its own, given back at the end of its pass. Holding
        // it keeps the controller and shortcut alive while the action runs, even if that action
        // takes the sheet apart.
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
            // A shortcut controller is itself a list model of its shortcuts, so the same calls
            // walk it.
            auto* shortcuts = G_LIST_MODEL(controller);
            for (guint j = 0; !pressed && j < g_list_model_get_n_items(shortcuts); ++j) {
                auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, j));
                if (triggerMatches(gtk_shortcut_get_trigger(shortcut), wanted)) {
                    // The action is run directly on the widget, with no arguments. Focus and the
                    // passing of key events between widgets play no part, so the sheet need not
                    // hold the keyboard focus.
                    gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut), GTK_SHORTCUT_ACTION_EXCLUSIVE,
                                                 widget.gobj(), nullptr);
                    // Set whatever the action returned: true means that a binding was found, not
                    // that it did something. Callers check the effect separately.
                    pressed = true;
                }
                g_object_unref(shortcut);
            }
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    g_object_unref(wanted);
    return pressed;
}

// Adds nothing to the fixture it derives from, and only gives these tests a suite name of their
// own.
class LiveInspector : public FakeLiveReview {};

// Blank text is tried in three ways, by the button, the key and the model itself, before a real
// text is saved by the same key.
TEST_F(LiveInspector, BlankTextCannotBeSavedAndCtrlReturnSavesTheTextAsTyped)
{
    load();
    InspectorWindow shown(model);
    model->details()->composeButtonTapped(kReadmeLine);
    shown.settle();
    auto* sheet = shown.inspector->editorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleText(), "New local draft");
    EXPECT_TRUE(sheet->get_modal());
    EXPECT_EQ(sheet->get_transient_for(), shown.window.get());
    EXPECT_EQ(shown.inspector->shownTab(), Tab::drafts);

    EXPECT_FALSE(sheet->saveButton().get_sensitive()) << "empty";
    // Not empty, so a mere test for length would let it through; the rule has to look past spaces,
    // tabs and line breaks.
    type(*sheet, "  \n\t \n");
    EXPECT_FALSE(sheet->saveButton().get_sensitive()) << "only spaces and line breaks";
    // True only says that the key is bound. That it saved nothing shows further down, where the
    // engine has counted no create_draft.
    EXPECT_TRUE(pressShortcut(*sheet, "<Control>Return"));
    // The model refuses a blank text too, whoever asks.
    CommentEditor blank = *model->details()->editor();
    // A copy of the open editor with its body replaced goes straight to the model, past the sheet
    // and its disabled button.
    blank.body = "   \n";
    blockOn(model->details()->saveButtonTapped(blank));
    // Gives anything the key press or the call left queued its turn first; otherwise the count of
    // zero could be read before a wrongly sent request arrived.
    drainMainLoop();
    EXPECT_EQ(engine.count("create_draft"), 0u);
    // A refused save must not leave this on: a saving sheet disables its buttons, and the real
    // save below needs them.
    EXPECT_FALSE(model->details()->saving());

    engine.method("create_draft") = {{"result", draftJson("d-new", "README.md", 1, "\nLooks good.\n")}};
    type(*sheet, "\nLooks good.\n");
    EXPECT_TRUE(sheet->saveButton().get_sensitive());
    EXPECT_TRUE(pressShortcut(*sheet, "<Control>Return"));
    // Waits for both, as the save is over only when the editor is gone and the saving mark is
    // cleared.
    ASSERT_TRUE(runUntil([&] { return !model->details()->editor() && !model->details()->saving(); }, 10));
    shown.settle();
    EXPECT_EQ(shown.inspector->editorSheet(), nullptr);
    const auto sent = engine.paramsOf("create_draft");
    ASSERT_EQ(sent.size(), 1u);
    // Blankness only decides whether a text may be saved. What is sent keeps its first and last
    // line breaks, untrimmed.
    EXPECT_EQ(sent[0]["body"], "\nLooks good.\n");
    EXPECT_EQ(sent[0]["line"], 1);
    EXPECT_FALSE(sent[0].contains("startLine"));
}

// The typed text keeps off the border of its area: it touched the left one.
TEST_F(LiveInspector, TheEditorsTextKeepsOffItsAreasBorder)
{
    load();
    InspectorWindow shown(model);
    model->details()->composeButtonTapped(kReadmeLine);
    shown.settle();
    auto* sheet = shown.inspector->editorSheet();
    ASSERT_NE(sheet, nullptr);
    type(*sheet, "Looks good.");
    // The text's position is known only once the view has been laid out, so measuring has to wait
    // for this.
    waitUntilDrawn(*sheet);
    auto& view = sheet->textView();
    Gtk::Widget* area = view.get_parent();
    // Climbs from the text view to the nearest ancestor drawn as the editor's area. Should none
    // have the class, the loop ends on null and the assertion below stops the test.
    while (area != nullptr && !area->has_css_class("editor-body")) {
        area = area->get_parent();
    }
    ASSERT_NE(area, nullptr);
    GtkTextIter start;
    // The first character's place is carried through three systems: the buffer's, the text view's
    // (which takes in margins and scrolling) and the area's. If it is 6 pixels into the view and
    // the view 2 into the area, inArea.x is 8 and passes; 4 in all would fail.
    gtk_text_buffer_get_start_iter(view.get_buffer()->gobj(), &start);
    GdkRectangle glyph;
    gtk_text_view_get_iter_location(view.gobj(), &start, &glyph);
    int x = 0;
    int y = 0;
    gtk_text_view_buffer_to_window_coords(view.gobj(), GTK_TEXT_WINDOW_WIDGET, glyph.x, glyph.y, &x, &y);
    graphene_point_t inView = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t inArea;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), area->gobj(), &inView, &inArea));
    EXPECT_GE(inArea.x, 5.0F) << "the text touches the area's left border";
    EXPECT_GE(inArea.y, 5.0F) << "the text touches the area's top border";

    // Both appearances, for a reviewer's eye (kept where QUILLET_SHOT_DIR
    // names a folder).
    const PictureFolder folder("QUILLET_SHOT_DIR");
    // The sheet is waited for again in each appearance, so that the picture shows a frame drawn
    // after the change.
    inBothAppearances([&](bool dark) {
        waitUntilDrawn(*sheet);
        EXPECT_TRUE(saveWindowPicture(*sheet, folder.path() + "/comment-editor-" + (dark ? "dark" : "light") + ".png"));
    });
    // Reads back the two pictures saved just above, so the file names here and in the lambda must
    // stay the same.
    expectLightAndDarkDrawn(folder.path() + "/comment-editor-light.png", folder.path() + "/comment-editor-dark.png");
}

// The editor sheet is modal to its own window only, as the reply and
// submission sheets are: in that window's group, while the browser and
// other review windows (the default group) stay usable.
TEST_F(LiveInspector, TheEditorSheetBlocksItsOwnWindowOnly)
{
    load();
    InspectorWindow shown(model);
    // This window is put in no group, so GTK counts it in the default one, as it would any other
    // window of the application.
    Gtk::Window browser;
    browser.present();
    model->details()->composeButtonTapped(kReadmeLine);
    shown.settle();
    auto* sheet = shown.inspector->editorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->get_modal());
    EXPECT_EQ(sheet->get_transient_for(), shown.window.get());
    // Needed before the comparison below: windows without a group all report the default one, so
    // the sheet and its window would compare equal even if neither had been given a group.
    ASSERT_TRUE(shown.window->has_group()) << "the window shares the default group";
    EXPECT_EQ(sheet->get_group(), shown.window->get_group());
    EXPECT_NE(browser.get_group(), shown.window->get_group());
    sheet->cancelButtonTapped();
    shown.settle();
    EXPECT_EQ(shown.inspector->editorSheet(), nullptr);
    browser.hide();
}

TEST_F(LiveInspector, EscapeCancelsButNothingClosesTheSheetWhileItSaves)
{
    // The save is never answered, so the sheet stays in its saving state for as long as the checks
    // need.
    engine.method("create_note") = {{"noAnswer", true}};
    load();
    InspectorWindow shown(model);
    model->details()->composeNoteButtonTapped(kReadmeLine);
    shown.settle();
    auto* sheet = shown.inspector->editorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleText(), "New private note");
    EXPECT_EQ(shown.inspector->shownTab(), Tab::notes);
    type(*sheet, "Remember this.");
    sheet->saveButtonTapped();
    ASSERT_TRUE(runUntil([&] { return model->details()->saving(); }, 10));
    shown.settle();
    EXPECT_FALSE(sheet->cancelButton().get_sensitive());
    EXPECT_FALSE(sheet->saveButton().get_sensitive());
    EXPECT_FALSE(sheet->textView().get_sensitive());
    // The key stays bound while saving, so this is still true; it is the sheet that must ignore
    // it. The close() after it asks by the window's own way of closing, which has to be refused as
    // well.
    EXPECT_TRUE(pressShortcut(*sheet, "Escape"));
    sheet->close();
    shown.settle();
    EXPECT_EQ(shown.inspector->editorSheet(), sheet) << "closed while saving";
    EXPECT_TRUE(model->details()->editor().has_value());

    // Once the review changes the save's answer no longer counts.
    model->details()->reviewChanged(model->snapshot(), true);
    // The same key on a sheet that is not saving does close it, which shows that the refusal above
    // came from the save and not from a dead shortcut. The sheet is fetched anew, since the old
    // pointer may no longer be valid.
    model->details()->composeButtonTapped(kReadmeLine);
    shown.settle();
    sheet = shown.inspector->editorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(pressShortcut(*sheet, "Escape"));
    shown.settle();
    EXPECT_EQ(shown.inspector->editorSheet(), nullptr);
    EXPECT_FALSE(model->details()->editor().has_value());
}

// The sheet used to close on a review change and take the typed text with
// it; the text is kept for the same lines (or record) and comes back when
// the editor opens there again.
TEST_F(LiveInspector, TextTypedBeforeAReviewChangeIsOfferedAgain)
{
    // The stored draft is on the very line where a new one is composed below, so text kept for the
    // line and text kept for the record must not be mixed up.
    engine.method("list_drafts") = {{"result", Json::array({draftJson("d1", "README.md", 1, "Stored text.")})}};
    load();
    InspectorWindow shown(model);
    model->details()->composeButtonTapped(kReadmeLine);
    shown.settle();
    type(*shown.inspector->editorSheet(), "Half a thought");

    // The same snapshot is put in again, marked as a change: the sheet closes, yet the lines are
    // the same ones, so the kept text has a place to return to.
    model->replaceSnapshot(model->snapshot(), "refresh", true);
    shown.settle();
    EXPECT_EQ(shown.inspector->editorSheet(), nullptr) << "a review change closes the sheet";
    runUntil([&] { return model->details()->loading().empty(); }, 10);

    model->details()->composeButtonTapped(kReadmeLine);
    shown.settle();
    auto* sheet = shown.inspector->editorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(std::string(sheet->textView().get_buffer()->get_text()), "Half a thought");
    EXPECT_TRUE(sheet->showsRestoredNote());
    // Cancelling is the reviewer's own choice: nothing is kept then.
    sheet->cancelButtonTapped();
    shown.settle();
    // Opening on the same lines once more must give an empty editor without the note about
    // restored text, or the cancel did not discard it.
    model->details()->composeButtonTapped(kReadmeLine);
    shown.settle();
    ASSERT_NE(shown.inspector->editorSheet(), nullptr);
    EXPECT_EQ(std::string(shown.inspector->editorSheet()->textView().get_buffer()->get_text()), "");
    EXPECT_FALSE(shown.inspector->editorSheet()->showsRestoredNote());
    shown.inspector->editorSheet()->cancelButtonTapped();

    // An edit of a stored draft keeps its typed text the same way.
    ASSERT_EQ(model->details()->drafts().size(), 1u);
    model->details()->editButtonTapped(model->details()->drafts().front());
    shown.settle();
    type(*shown.inspector->editorSheet(), "Stored text, reworded.");
    model->replaceSnapshot(model->snapshot(), "refresh", true);
    // Waits for the draft to be listed again as well, because front() on the next line needs a
    // list that is not empty.
    runUntil([&] { return model->details()->loading().empty() && model->details()->drafts().size() == 1; }, 10);
    model->details()->editButtonTapped(model->details()->drafts().front());
    shown.settle();
    ASSERT_NE(shown.inspector->editorSheet(), nullptr);
    EXPECT_EQ(shown.inspector->editorSheet()->titleText(), "Edit local draft");
    EXPECT_EQ(std::string(shown.inspector->editorSheet()->textView().get_buffer()->get_text()),
              "Stored text, reworded.");
}

TEST_F(LiveInspector, ANoteBeingChangedDisablesOnlyItsOwnButtons)
{
    engine.method("list_notes") = {{"result",
                                    Json::array({noteJson("n1", "README.md", 1, "One.", false),
                                                 noteJson("n2", "src/size.cpp", 2, "Two.", false)})}};
    // Without an answer n1 stays among the notes being changed, so its disabled buttons can be
    // looked at.
    engine.method("set_note_done") = {{"noAnswer", true}};
    load();
    InspectorWindow shown(model);
    model->details()->setTab(Tab::notes);
    shown.settle();
    auto& list = shown.inspector->notes().list();
    // Finds the card by the note's id on each call instead of keeping a pointer, as a row's widget
    // may be replaced when the list updates. Null means that the note has no row or the row no
    // widget.
    const auto cardOf = [&](const std::string& id) -> Gtk::Widget* {
        const auto position = list.find([&](const NotesPanel::Row& row) { return row.note.id == id; });
        return position ? list.rowWidget(*position) : nullptr;
    };
    ASSERT_NE(cardOf("n1"), nullptr);
    auto done = buttonsNamed(*cardOf("n1"), "Done");
    ASSERT_EQ(done.size(), 1u);
    click(*done.front());
    ASSERT_TRUE(runUntil([&] { return model->details()->changingNotes().count("n1") > 0; }, 10));
    shown.settle();
    for (const char* name : {"Edit", "Done", "Delete"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(buttonsNamed(*cardOf("n1"), name).size(), 1u);
        EXPECT_FALSE(buttonsNamed(*cardOf("n1"), name).front()->get_sensitive());
        EXPECT_TRUE(buttonsNamed(*cardOf("n2"), name).front()->get_sensitive());
    }
    // Showing the note's lines changes nothing in it, so this button need not wait for the change.
    EXPECT_TRUE(buttonsNamed(*cardOf("n1"), "Show in diff").front()->get_sensitive());
}

TEST_F(LiveInspector, WhileTheReviewIsBusyOrADraftIsDeletedTheirButtonsWait)
{
    engine.method("get_threads")
        = {{"result", Json::array({threadJson("t1", "README.md", 1, false, false, {commentJson("c1", "x", "Hi.")})})}};
    engine.method("list_drafts") = {{"result", Json::array({draftJson("d1", "README.md", 1, "Mine.")})}};
    engine.method("delete_draft") = {{"noAnswer", true}};
    // The answers are used in turn: load() gets the usual one, and the refresh further down gets
    // none and so keeps the review busy. The usual answer is copied into the list before the list
    // replaces it.
    engine.method("open_pr") = Json::array({engine.method("open_pr"), {{"noAnswer", true}}});
    load();
    InspectorWindow shown(model);
    model->details()->setTab(Tab::threads);
    // The Reply button is looked for in the thread's opened card, so the thread is expanded first.
    model->details()->setExpanded("t1", true);
    shown.settle();
    auto reply = [&] {
        return buttonsNamed(*shown.inspector->threads().list().rowWidget(0), "Reply\u2026");
    };
    ASSERT_EQ(reply().size(), 1u);
    EXPECT_TRUE(reply().front()->get_sensitive());

    // Started without waiting for its end: the refresh is never answered, and blocking on it would
    // hang the test.
    spawn(model->refreshButtonTapped());
    ASSERT_TRUE(runUntil([&] { return model->busy(); }, 10));
    shown.settle();
    EXPECT_FALSE(reply().front()->get_sensitive()) << "busy";

    model->details()->setTab(Tab::drafts);
    shown.settle();
    auto* card = shown.inspector->drafts().list().rowWidget(0);
    ASSERT_NE(card, nullptr);
    // The refresh is still unanswered here, so this also shows that a draft can be deleted while
    // the review is busy.
    click(*buttonsNamed(*card, "Delete").front());
    ASSERT_TRUE(runUntil([&] { return model->details()->deleting().count("d1") > 0; }, 10));
    shown.settle();
    card = shown.inspector->drafts().list().rowWidget(0);
    EXPECT_FALSE(buttonsNamed(*card, "Delete").front()->get_sensitive());
    EXPECT_TRUE(buttonsNamed(*card, "Edit").front()->get_sensitive());
}

TEST_F(LiveInspector, NotesGroupByCurrentFileInNaturalOrderWithTheDoneOnesCollapsed)
{
    // A reference into the scripted answer, so the files pushed below become part of the diff that
    // load() fetches.
    auto& files = engine.method("get_diff")["result"]["files"];
    files.push_back({{"path", "src/file10.txt"},
                     {"status", "modified"},
                     {"binary", false},
                     {"tooLarge", false},
                     {"additions", 1},
                     {"deletions", 0}});
    // Added after file10, and its note is listed after that file's note too, so the expected order
    // cannot come from the order of the data. The note names the old path, which ties it to this
    // file only through the rename.
    files.push_back({{"path", "src/file2.txt"},
                     {"oldPath", "src/old2.txt"},
                     {"status", "renamed"},
                     {"binary", false},
                     {"tooLarge", false},
                     {"additions", 1},
                     {"deletions", 0}});
    engine.method("list_notes") = {{"result",
                                    Json::array({noteJson("n10", "src/file10.txt", 1, "Ten.", false),
                                                 noteJson("n2", "src/old2.txt", 1, "Two.", false),
                                                 noteJson("d1", "src/file10.txt", 2, "Done one.", true),
                                                 noteJson("d2", "gone.txt", 3, "Done two.", true, false)})}};
    load();
    InspectorWindow shown(model);
    model->details()->setTab(Tab::notes);
    // Lets the done notes into the list as well; their header is part of the expected rows.
    model->details()->setNoteFilter(ReviewDataModel::NoteFilter::all);
    shown.settle();
    // Four notes are loaded and two are done, so the label counts the two open ones, even with the
    // filter showing all.
    EXPECT_EQ(shown.inspector->tabLabel(Tab::notes), "Notes (2)");
    // Turns the rows into strings so that order and grouping are compared at once: a file as its
    // path, a note as its id indented by two spaces, the done header with its count and " open"
    // when expanded.
    const auto shape = [&] {
        std::vector<std::string> rows;
        auto store = shown.inspector->notes().list().store();
        for (guint i = 0; i < store->get_n_items(); ++i) {
            const auto& row = store->get_item(i)->value();
            switch (row.kind) {
            case NotesPanel::Row::Kind::group:
                rows.push_back(row.path);
                break;
            case NotesPanel::Row::Kind::note:
                rows.push_back("  " + row.note.id);
                break;
            case NotesPanel::Row::Kind::doneGroup:
                rows.push_back("Done (" + std::to_string(row.doneCount) + ")" + (row.expanded ? " open" : ""));
                break;
            }
        }
        return rows;
    };
    // The moved file's note sits under its current path; 2 comes before 10.
    EXPECT_EQ(shape(), (std::vector<std::string>{"src/file2.txt", "  n2", "src/file10.txt", "  n10", "Done (2)"}));
    shown.inspector->notes().setDoneExpanded(true);
    shown.settle();
    // The done notes are grouped by file in their own section, so src/file10.txt heads a group
    // twice: once for the open n10 and once for the done d1.
    EXPECT_EQ(shape(),
              (std::vector<std::string>{"src/file2.txt", "  n2", "src/file10.txt", "  n10", "Done (2) open", "gone.txt",
                                        "  d2", "src/file10.txt", "  d1"}));
    const auto position
        = shown.inspector->notes().list().find([](const NotesPanel::Row& row) { return row.note.id == "d2"; });
    ASSERT_TRUE(position);
    auto* outdated = shown.inspector->notes().list().rowWidget(*position);
    ASSERT_NE(outdated, nullptr);
    EXPECT_TRUE(showsText(*outdated, "Outdated"));
    EXPECT_TRUE(showsText(*outdated, "gone.txt:3 (new)"));
    // This note's file is not in the diff, so its card offers the file instead of the diff, and,
    // being done, Reopen.
    EXPECT_EQ(buttonsNamed(*outdated, "Show file").size(), 1u);
    EXPECT_EQ(buttonsNamed(*outdated, "Reopen").size(), 1u);
}

// The "Earlier drafts" header heads the drafts of earlier pushes: it comes
// after the current drafts, right above the box that lists the earlier ones.
TEST_F(LiveInspector, EarlierDraftsHeaderSitsAboveTheEarlierDrafts)
{
    engine.method("list_drafts") = {{"result", Json::array({draftJson("d1", "README.md", 1, "Current.")})}};
    engine.method("list_outdated_drafts")
        = {{"result", Json::array({draftJson("old1", "README.md", 2, "From before.", "s0-older")})}};
    load();
    InspectorWindow shown(model);
    model->details()->setTab(Tab::drafts);
    shown.settle();
    EXPECT_EQ(shown.inspector->tabLabel(Tab::drafts), "Drafts (1)") << "earlier drafts are not counted";
    auto store = shown.inspector->drafts().list().store();
    // One row for the current draft, one for the header and one for the box; the box is a single
    // row that holds the earlier drafts inside it.
    ASSERT_EQ(store->get_n_items(), 3u);
    EXPECT_EQ(store->get_item(0)->value().kind, DraftsPanel::Row::Kind::draft);
    EXPECT_EQ(store->get_item(1)->value().kind, DraftsPanel::Row::Kind::earlierHeader);
    EXPECT_EQ(store->get_item(2)->value().kind, DraftsPanel::Row::Kind::earlierBox);
    auto* box = shown.inspector->drafts().list().rowWidget(2);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(showsText(*box, "From before."));
    EXPECT_TRUE(showsText(*box, "Drafts from an earlier push")) << "the box has no title";

    // "Copy text" puts the body on the clipboard, replacing what was there.
    shown.window->get_clipboard()->set_text("something else");
    ASSERT_EQ(buttonsNamed(*box, "Copy text").size(), 1u);
    click(*buttonsNamed(*box, "Copy text").front());
    EXPECT_EQ(buttonsNamed(*box, "Copied").size(), 1u) << "the copy shows no feedback";
    std::optional<std::string> copied;
    // The clipboard is read asynchronously: the callback runs from the main loop, which runUntil
    // turns below. It writes to a local variable, so the test must wait for it before going on.
    shown.window->get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
        copied = shown.window->get_clipboard()->read_text_finish(result);
    });
    ASSERT_TRUE(runUntil([&] { return copied.has_value(); }, 10));
    EXPECT_EQ(*copied, "From before.");
}

// Without earlier drafts there is nothing for their header to head.
TEST_F(LiveInspector, NoEarlierDraftsNoEarlierDraftsHeader)
{
    engine.method("list_drafts") = {{"result", Json::array({draftJson("d1", "README.md", 1, "Current.")})}};
    // An answer with an empty list, which must leave out the box as well as the header: the
    // current draft is the only row.
    engine.method("list_outdated_drafts") = {{"result", Json::array()}};
    load();
    InspectorWindow shown(model);
    model->details()->setTab(Tab::drafts);
    shown.settle();
    auto store = shown.inspector->drafts().list().store();
    ASSERT_EQ(store->get_n_items(), 1u);
    EXPECT_EQ(store->get_item(0)->value().kind, DraftsPanel::Row::Kind::draft);
}

} // namespace
} // namespace quillet
