// The editors of the sheets refuse whole an edit of the reviewer's (a paste,
// typing) that would make their text longer than kLongestEditorText
// characters, and say why where the sheet shows its errors; an edit within
// it is made, and a text set by the sheet (a stored body) is kept whatever
// its length. Pasting 10 MiB froze the window for seconds.

#include "EditorSheetModels.h"
#include "SheetTestSupport.h"

#include "support/CountedClipboard.h"
#include "support/RowNames.h"
#include "support/Wait.h"
#include "window/EditorWrap.h"
#include "window/RealInput.h"
#include "window/ReviewWindowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillet::test {
namespace {

// `characters` characters of short lines, some of them of two bytes: more
// bytes than characters.
std::string linesOf(std::size_t characters)
{
    const std::string line = "Why this line, caf\u00E9?\n";
    const std::size_t lineCharacters = g_utf8_strlen(line.c_str(), -1);
    std::string text;
    std::size_t count = 0;
    for (; count + lineCharacters <= characters; count += lineCharacters) {
        text += line;
    }
    text.append(characters - count, '.');
    return text;
}

std::size_t charactersIn(const Glib::ustring& text)
{
    return g_utf8_strlen(text.c_str(), -1);
}

struct EditorRow {
    const char* name;
    // The sheet, its editor holding `stored` as the sheet set it.
    std::function<std::unique_ptr<Gtk::Window>(Gtk::Window& parent, const std::string& stored)> open;
    std::function<Gtk::TextView&(Gtk::Window&)> editor;
    // The error the sheet shows, if any.
    std::function<std::string(Gtk::Window&)> error;
};

std::string visibleText(Gtk::Label& label)
{
    return label.get_visible() ? std::string(label.get_text()) : "";
}

std::vector<EditorRow> editorRows()
{
    return {
        {"Reply",
         [](Gtk::Window&, const std::string& stored) -> std::unique_ptr<Gtk::Window> {
             auto replies = replyOnLine();
             replies->setBody(stored);
             return std::make_unique<ThreadReplySheet>(replies, *replies->preview());
         },
         [](Gtk::Window& sheet) -> Gtk::TextView& { return static_cast<ThreadReplySheet&>(sheet).editor(); },
         [](Gtk::Window& sheet) {
             return visibleText(static_cast<ThreadReplySheet&>(sheet).errorLabel());
         }},
        {"Summary",
         [](Gtk::Window&, const std::string& stored) -> std::unique_ptr<Gtk::Window> {
             auto submission = submissionOpen();
             submission->setSummary(stored);
             return std::make_unique<ReviewSubmissionSheet>(submission, *submission->preview());
         },
         [](Gtk::Window& sheet) -> Gtk::TextView& {
             return static_cast<ReviewSubmissionSheet&>(sheet).summaryEditor();
         },
         [](Gtk::Window& sheet) {
             return visibleText(static_cast<ReviewSubmissionSheet&>(sheet).errorLabel());
         }},
        {"DraftEditor",
         [](Gtk::Window& parent, const std::string& stored) -> std::unique_ptr<Gtk::Window> {
             return std::make_unique<CommentEditorSheet>(parent, editorSheetDetails(), draftOnLine(stored, "d1"));
         },
         [](Gtk::Window& sheet) -> Gtk::TextView& { return static_cast<CommentEditorSheet&>(sheet).textView(); },
         [](Gtk::Window& sheet) {
             return static_cast<CommentEditorSheet&>(sheet).errorText();
         }},
    };
}

class EditorLength : public ::testing::TestWithParam<EditorRow> {
protected:
    void SetUp() override { startGtk(); }
};

TEST_P(EditorLength, AnEditPastTheBoundIsRefusedWholeAndToldOneWithinItIsMade)
{
    const auto& row = GetParam();
    Gtk::Window parent;
    // A stored body longer than an edit may make it is kept whole.
    const std::string stored = linesOf(kLongestEditorText + 40);
    auto sheet = row.open(parent, stored);
    sheet->present();
    waitUntilDrawn(*sheet);
    auto& view = row.editor(*sheet);
    auto buffer = view.get_buffer();
    ASSERT_EQ(std::string(buffer->get_text()), stored);
    EXPECT_EQ(row.error(*sheet), "");

    // Not one character more is typed.
    buffer->place_cursor(buffer->end());
    buffer->insert_interactive_at_cursor("x");
    EXPECT_EQ(std::string(buffer->get_text()), stored);
    EXPECT_EQ(row.error(*sheet), overlongTypingSentence(kLongestEditorText, kLongestEditorText + 41));

    // Any change takes the sentence down.
    buffer->set_text("Why? ");
    EXPECT_EQ(row.error(*sheet), "");

    // A paste over a selection: GTK erases the selection and inserts the
    // text in one user action. All of it is undone, the selection back.
    const std::string pasted = linesOf(kLongestEditorText);
    view.get_clipboard()->set_text(pasted);
    buffer->select_range(buffer->begin(), buffer->get_iter_at_offset(4));
    g_signal_emit_by_name(view.gobj(), "paste-clipboard");
    ASSERT_TRUE(waitUntil("the paste was refused or made",
                          [&] { return !row.error(*sheet).empty() || charactersIn(buffer->get_text()) > 5; }));
    EXPECT_EQ(std::string(buffer->get_text()), "Why? ");
    EXPECT_EQ(row.error(*sheet), overlongEditSentence(kLongestEditorText, kLongestEditorText + 1));
    Gtk::TextIter start;
    Gtk::TextIter end;
    ASSERT_TRUE(buffer->get_selection_bounds(start, end));
    EXPECT_EQ(start.get_offset(), 0);
    EXPECT_EQ(end.get_offset(), 4);
    drawInBothAppearances(*sheet, std::string("editor-refusal-") + row.name);

    // A paste that fills the editor to the bound is made, though it holds
    // more bytes than that.
    const std::string filling = linesOf(kLongestEditorText - 5);
    ASSERT_GT(filling.size(), kLongestEditorText);
    view.get_clipboard()->set_text(filling);
    buffer->place_cursor(buffer->end());
    g_signal_emit_by_name(view.gobj(), "paste-clipboard");
    ASSERT_TRUE(waitUntil("the paste was made", [&] { return charactersIn(buffer->get_text()) > 5; }));
    EXPECT_EQ(std::string(buffer->get_text()), "Why? " + filling);
    EXPECT_EQ(row.error(*sheet), "");
    waitUntilDrawn(*sheet);
    sheet->close();
}

INSTANTIATE_TEST_SUITE_P(Sheets, EditorLength, ::testing::ValuesIn(editorRows()), RowName{});

// Ctrl+V pressed on the keyboard with 10 MiB that another program (a second
// connection to the X server) copied: the paste is refused before the text
// is read whole, which stalled the window for most of a second, and the
// editor keeps its text and selection. The suite runs alone: the keys go to
// whichever window has the X server's focus.
class EditorPaste : public ::testing::TestWithParam<EditorRow> {
protected:
    void SetUp() override { startGtk(); }
};

TEST_P(EditorPaste, TenMebibytesAnotherProgramCopiedAreRefusedUnread)
{
    RealInput input;
    ASSERT_TRUE(input.available()) << input.whyUnavailable();
    const auto& row = GetParam();
    Gtk::Window parent;
    auto sheet = row.open(parent, "Why? ");
    sheet->present();
    waitUntilDrawn(*sheet);
    auto& view = row.editor(*sheet);
    auto buffer = view.get_buffer();

    GdkDisplay* other = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
    ASSERT_NE(other, nullptr);
    auto copied = copyCounted(other, linesOf(10 << 20));
    auto* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    ASSERT_TRUE(waitUntil("the copy reached the application", [&] {
        return gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(clipboard), kProbe);
    }));

    input.focus(sheet->gobj());
    input.click(view.Gtk::Widget::gobj(), 10, 10);
    ASSERT_TRUE(waitUntil("the editor has the focus", [&] { return view.has_focus(); }));
    // The whole text selected by its keys, after the click's own.
    input.controlChord(GDK_KEY_a);
    ASSERT_TRUE(waitUntil("the text is selected", [&] { return buffer->get_has_selection(); }));
    input.controlChord(GDK_KEY_v);
    ASSERT_TRUE(waitUntil("the paste was refused or made",
                          [&] { return !row.error(*sheet).empty() || charactersIn(buffer->get_text()) > 5; }));
    EXPECT_EQ(row.error(*sheet), overlongEditSentence(kLongestEditorText));
    EXPECT_EQ(std::string(buffer->get_text()), "Why? ");
    Gtk::TextIter start;
    Gtk::TextIter end;
    ASSERT_TRUE(buffer->get_selection_bounds(start, end));
    EXPECT_EQ(start.get_offset(), 0);
    EXPECT_EQ(end.get_offset(), 5);
    EXPECT_LE(copied->written, std::size_t{4} << 20) << "of " << copied->text.size() << " bytes";
    drawInBothAppearances(*sheet, std::string("editor-paste-refusal-") + row.name);
    sheet->close();
    gdk_display_close(other);
}

INSTANTIATE_TEST_SUITE_P(Sheets, EditorPaste, ::testing::ValuesIn(editorRows()), RowName{});

// One letter and `marks` combining acute accents: one character on screen.
std::string letterWithMarks(std::size_t marks)
{
    std::string text = "e";
    for (std::size_t i = 0; i < marks; ++i) {
        text += "\u0301";
    }
    return text;
}

struct MarkEditCase {
    const char* name;
    // The editor's text, the cursor after its first `cursor` characters.
    std::string stored;
    int cursor;
    std::string inserted;
    bool pasted;
    bool refused;
};

class EditorMarks : public ::testing::TestWithParam<MarkEditCase> {
protected:
    void SetUp() override { startGtk(); }
};

// A text view lays out a character of thousands of combining marks whole:
// one letter and 30,000 accents typed or pasted into an editor froze the
// window for seconds. An edit making a run of more than 30 marks, with the
// marks either side of it, is refused whole in every editor, saying why.
TEST_P(EditorMarks, AnEditMakingARunOfMoreThanThirtyMarksIsRefused)
{
    const auto& edit = GetParam();
    for (const auto& row : editorRows()) {
        SCOPED_TRACE(row.name);
        Gtk::Window parent;
        auto sheet = row.open(parent, edit.stored);
        sheet->present();
        waitUntilDrawn(*sheet);
        auto& view = row.editor(*sheet);
        auto buffer = view.get_buffer();
        ASSERT_EQ(std::string(buffer->get_text()), edit.stored);
        buffer->place_cursor(buffer->get_iter_at_offset(edit.cursor));
        std::string expected = edit.stored;
        if (!edit.refused) {
            const auto at = static_cast<std::size_t>(g_utf8_offset_to_pointer(edit.stored.c_str(), edit.cursor)
                                                     - edit.stored.c_str());
            expected.insert(at, edit.inserted);
        }
        if (edit.pasted) {
            view.get_clipboard()->set_text(edit.inserted);
            g_signal_emit_by_name(view.gobj(), "paste-clipboard");
            ASSERT_TRUE(waitUntil("the paste was refused or made", [&] {
                return !row.error(*sheet).empty() || std::string(buffer->get_text()) != edit.stored;
            }));
        } else {
            buffer->insert_interactive_at_cursor(edit.inserted);
        }
        EXPECT_EQ(std::string(buffer->get_text()), expected);
        EXPECT_EQ(row.error(*sheet), edit.refused ? markFloodEditSentence() : "");
        if (edit.refused && edit.inserted.size() > 10000) {
            drawInBothAppearances(*sheet, std::string("editor-marks-refusal-") + row.name);
        }
        sheet->close();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditorMarks,
    ::testing::Values(MarkEditCase{"thirty_marks_typed", "Why ", 4, letterWithMarks(30), false, false},
                      MarkEditCase{"thirty_one_marks_typed", "Why ", 4, letterWithMarks(31), false, true},
                      MarkEditCase{"thirty_marks_pasted_in_a_sentence", "Why?", 3, " caf" + letterWithMarks(30) + " x",
                                   true, false},
                      MarkEditCase{"thirty_one_marks_pasted", "Why?", 4, letterWithMarks(31), true, true},
                      MarkEditCase{"thirty_thousand_marks_pasted", "Why?", 4, letterWithMarks(30000), true, true},
                      MarkEditCase{"thirty_thousand_marks_pasted_on_their_own", "Why?", 4,
                                   letterWithMarks(30000).substr(1), true, true},
                      MarkEditCase{"a_mark_typed_after_thirty", letterWithMarks(30), 31, "\u0301", false, true},
                      MarkEditCase{"a_mark_typed_before_thirty", letterWithMarks(30), 1, "\u0301", false, true},
                      MarkEditCase{"a_mark_typed_after_twenty_nine", letterWithMarks(29), 30, "\u0301", false, false},
                      MarkEditCase{"marks_ending_a_paste_before_a_run", "a" + letterWithMarks(20).substr(1), 1,
                                   "b" + letterWithMarks(11).substr(1), true, true}),
    RowName{});

// A stored text already holding such a run (an agent's draft from before
// it was refused) opened in an editor froze it for seconds: the editor
// holds the run cut to 30 marks and says so until it is emptied.
class StoredMarks : public ::testing::TestWithParam<EditorRow> {
protected:
    void SetUp() override { startGtk(); }
};

TEST_P(StoredMarks, ARunOfThirtyThousandMarksOpensCutToThirtyAndSaysSo)
{
    const auto& row = GetParam();
    Gtk::Window parent;
    auto sheet = row.open(parent, "Why " + letterWithMarks(30000) + "?\nAnd " + letterWithMarks(40) + ".");
    auto& view = row.editor(*sheet);
    auto buffer = view.get_buffer();
    const std::string cut = "Why " + letterWithMarks(30) + "?\nAnd " + letterWithMarks(30) + ".";
    EXPECT_EQ(std::string(buffer->get_text()), cut);
    sheet->present();
    waitUntilDrawn(*sheet);
    EXPECT_EQ(row.error(*sheet), storedMarkFloodSentence());
    drawInBothAppearances(*sheet, std::string("editor-marks-stored-") + row.name);

    // An edit keeps the sentence; a refused one shows its own until the
    // next change.
    buffer->place_cursor(buffer->end());
    buffer->insert_interactive_at_cursor(" Yes.");
    EXPECT_EQ(row.error(*sheet), storedMarkFloodSentence());
    buffer->insert_interactive_at_cursor(letterWithMarks(31));
    EXPECT_EQ(row.error(*sheet), markFloodEditSentence());
    buffer->insert_interactive_at_cursor("!");
    EXPECT_EQ(row.error(*sheet), storedMarkFloodSentence());
    EXPECT_EQ(std::string(buffer->get_text()), cut + " Yes.!");

    // Emptied, the editor holds nothing it cut.
    buffer->set_text("");
    EXPECT_EQ(row.error(*sheet), "");
    buffer->insert_interactive_at_cursor(letterWithMarks(30));
    EXPECT_EQ(row.error(*sheet), "");
    sheet->close();
}

INSTANTIATE_TEST_SUITE_P(Sheets, StoredMarks, ::testing::ValuesIn(editorRows()), RowName{});

// A key typed in a full editor is refused with a sentence about typing, not
// about a paste. The suite runs alone: the keys go to whichever window has
// the X server's focus.
class EditorTyping : public ::testing::TestWithParam<EditorRow> {
protected:
    void SetUp() override { startGtk(); }
};

TEST_P(EditorTyping, AKeyTypedInAFullEditorIsRefusedAsTyping)
{
    RealInput input;
    ASSERT_TRUE(input.available()) << input.whyUnavailable();
    const auto& row = GetParam();
    Gtk::Window parent;
    const std::string full = linesOf(kLongestEditorText);
    auto sheet = row.open(parent, full);
    sheet->present();
    waitUntilDrawn(*sheet);
    auto& view = row.editor(*sheet);
    auto buffer = view.get_buffer();

    input.focus(sheet->gobj());
    input.click(view.Gtk::Widget::gobj(), 10, 10);
    ASSERT_TRUE(waitUntil("the editor has the focus", [&] { return view.has_focus(); }));
    input.type("x");
    ASSERT_TRUE(waitUntil("the key was refused or typed", [&] {
        return !row.error(*sheet).empty() || charactersIn(buffer->get_text()) > kLongestEditorText;
    }));
    EXPECT_EQ(row.error(*sheet), overlongTypingSentence(kLongestEditorText, kLongestEditorText + 1));
    EXPECT_EQ(std::string(buffer->get_text()), full);
    drawInBothAppearances(*sheet, std::string("editor-typing-refusal-") + row.name);
    sheet->close();
}

INSTANTIATE_TEST_SUITE_P(Sheets, EditorTyping, ::testing::ValuesIn(editorRows()), RowName{});

} // namespace
} // namespace quillet::test
