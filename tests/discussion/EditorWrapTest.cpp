// The editors a comment or draft body reaches (the draft editor, the reply's
// and the summary's) given a body of any shape: every character kept as it
// was, a paragraph too long to wrap cheaply left on one line and scrolled
// sideways, every other paragraph wrapped by words, and the sheet drawn. A
// draft of 64 KiB of one word held the main loop for minutes.

#include "EditorSheetModels.h"
#include "SheetTestSupport.h"

#include "support/RowNames.h"
#include "window/EditorWrap.h"
#include "window/ReviewWindowTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <atomic>
#include <cstring>
#include <tuple>
#include <set>

// Counts the Pango layouts made of a text at least this long: GTK gives
// each paragraph it lays out to a layout of its own with this call. Defined
// in the test program, it stands in for Pango's own, which it calls.
static std::atomic<int> gLongTextLength{0};
static std::atomic<int> gLongLayouts{0};

extern "C" __attribute__((visibility("default"))) void pango_layout_set_text(PangoLayout* layout, const char* text,
                                                                             int length)
{
    using SetText = void (*)(PangoLayout*, const char*, int);
    static const auto pangos = reinterpret_cast<SetText>(dlsym(RTLD_NEXT, "pango_layout_set_text"));
    const int bytes = length >= 0 ? length : (text ? static_cast<int>(std::strlen(text)) : 0);
    if (gLongTextLength > 0 && bytes >= gLongTextLength) {
        ++gLongLayouts;
    }
    pangos(layout, text, length);
}

namespace quillet::test {
namespace {

std::string wrapProse(std::size_t bytes)
{
    std::string text;
    while (text.size() + 48 <= bytes) {
        text += "The reviewer asks why this line changed at all. ";
    }
    return text;
}

struct WrapRow {
    const char* name;
    std::string body;
    // The paragraphs (lines of the buffer) left unwrapped.
    std::set<int> unwrapped;
};

std::vector<WrapRow> wrapRows()
{
    std::vector<WrapRow> rows;
    for (auto& hostile : hostileBodyRows()) {
        std::set<int> unwrapped;
        if (hostile.body.size() > kLongestWrappedParagraph) {
            // The table of pipes: its two short lines still wrap.
            unwrapped.insert(std::string_view(hostile.body).starts_with("a|b\n") ? 2 : 0);
        }
        rows.push_back({hostile.name, hostile.body, unwrapped});
    }
    std::string shortParagraphs;
    while (shortParagraphs.size() < 65000) {
        shortParagraphs += "Why this line?\n";
    }
    rows.push_back({"ManyShortParagraphs", shortParagraphs, {}});
    rows.push_back({"ParagraphUnderTheLimit", wrapProse(kLongestWrappedParagraph - 100), {}});
    // A long comment (over 2 KiB), and 16 KiB: prose wraps cheaply.
    rows.push_back({"ProseOverTwoKiB", wrapProse(2400), {}});
    rows.push_back({"ProseOf16KiB", wrapProse(16384), {}});
    // Runs wider than a line, each cheap, too many together.
    std::string runs;
    while (runs.size() < 4096) {
        runs += std::string(kLongestShortRun + 64, 'r') + ' ';
    }
    rows.push_back({"ManyRunsWiderThanALine", runs, {0}});
    rows.push_back(
        {"LongWordAmidShortLines", "Why?\nsee " + std::string(kLongestWrappedRun + 1, 'x') + "\nThanks", {1}});
    return rows;
}

// What the view laid out: a paragraph left unwrapped is one line high; one
// wrapped of more than a line's width is taller.
void expectLaidOut(Gtk::TextView& view, const WrapRow& row)
{
    auto buffer = view.get_buffer();
    EXPECT_EQ(std::string(buffer->get_text(true)), row.body);
    for (int line = 0; line < buffer->get_line_count(); ++line) {
        EXPECT_EQ(paragraphUnwrapped(view, line), row.unwrapped.contains(line)) << "paragraph " << line;
    }
    if (row.body.size() < 4096 || !row.unwrapped.empty()) {
        for (int line = 0; line < std::min(buffer->get_line_count(), 8); ++line) {
            auto start = buffer->get_iter_at_line(line);
            Gdk::Rectangle character;
            view.get_iter_location(start, character);
            int y = 0;
            int height = 0;
            view.get_line_yrange(start, y, height);
            if (row.unwrapped.contains(line)) {
                EXPECT_EQ(height, character.get_height()) << "paragraph " << line;
            } else if (start.get_chars_in_line() > 200) {
                EXPECT_GT(height, 2 * character.get_height()) << "paragraph " << line;
            }
        }
    }
}

class EditorWrap : public ::testing::TestWithParam<WrapRow> {
protected:
    void SetUp() override { startGtk(); }
};

TEST_P(EditorWrap, TheDraftEditorKeepsEveryCharacterAndWrapsOnlyWhatIsCheap)
{
    Gtk::Window parent;
    CommentEditorSheet sheet(parent, editorSheetDetails(), draftOnLine(GetParam().body, "d1"));
    drawInBothAppearances(sheet, std::string("comment-editor-") + GetParam().name);
    expectLaidOut(sheet.textView(), GetParam());
    sheet.close();
}

TEST_P(EditorWrap, TheReplyAndSummaryEditorsKeepAPastedBodyAndWrapOnlyWhatIsCheap)
{
    auto replies = replyOnLine();
    ThreadReplySheet reply(replies, *replies->preview());
    reply.present();
    waitUntilDrawn(reply);
    reply.editor().get_buffer()->insert_interactive_at_cursor(GetParam().body);
    drawInBothAppearances(reply, std::string("reply-editor-") + GetParam().name);
    expectLaidOut(reply.editor(), GetParam());
    reply.close();

    auto submission = submissionOpen();
    ReviewSubmissionSheet summary(submission, *submission->preview());
    summary.present();
    waitUntilDrawn(summary);
    summary.summaryEditor().get_buffer()->insert_interactive_at_cursor(GetParam().body);
    waitUntilDrawn(summary);
    expectLaidOut(summary.summaryEditor(), GetParam());
    summary.close();
}

INSTANTIATE_TEST_SUITE_P(Rows, EditorWrap, ::testing::ValuesIn(wrapRows()), RowName{});

// Each edit checks the paragraphs it touched: a word grown past the limit
// stops its paragraph wrapping, a break or a deletion that makes it short
// again wraps it again, and the text is only ever what was typed.
TEST(EditorWrapEdits, AParagraphWrapsAgainOnceItIsCheapAgain)
{
    startGtk();
    Gtk::TextView view;
    wrapWhileCheap(view);
    auto buffer = view.get_buffer();
    buffer->set_text("Why?");
    EXPECT_FALSE(paragraphUnwrapped(view, 0));

    const std::string word(kLongestWrappedRun, 'a');
    buffer->insert(buffer->end(), word);
    EXPECT_TRUE(paragraphUnwrapped(view, 0));

    buffer->insert(buffer->get_iter_at_offset(4 + static_cast<int>(word.size()) / 2), "\n");
    EXPECT_FALSE(paragraphUnwrapped(view, 0));
    EXPECT_FALSE(paragraphUnwrapped(view, 1));
    EXPECT_EQ(std::string(buffer->get_text()),
              "Why?" + word.substr(0, word.size() / 2) + "\n" + word.substr(word.size() / 2));

    auto joint = buffer->get_iter_at_line(1);
    auto before = joint;
    before.backward_char();
    buffer->erase(before, joint);
    EXPECT_TRUE(paragraphUnwrapped(view, 0));

    buffer->erase(buffer->get_iter_at_offset(4), buffer->get_iter_at_offset(100));
    EXPECT_FALSE(paragraphUnwrapped(view, 0));
    EXPECT_EQ(std::string(buffer->get_text()), "Why?" + word.substr(96));

    // A paste of many paragraphs checks each.
    buffer->insert(buffer->end(), "\nshort\n" + std::string(kLongestWrappedParagraph, ' ') + "x\nshort");
    EXPECT_FALSE(paragraphUnwrapped(view, 1));
    EXPECT_TRUE(paragraphUnwrapped(view, 2));
    EXPECT_FALSE(paragraphUnwrapped(view, 3));
}

TEST(EditorWrapEdits, ARunIsCutOnlyBySpacesAndTabs)
{
    EXPECT_TRUE(paragraphWrapsCheaply(""));
    EXPECT_TRUE(
        paragraphWrapsCheaply(std::string(kLongestWrappedRun, 'a') + " " + std::string(kLongestWrappedRun, 'a')));
    EXPECT_TRUE(
        paragraphWrapsCheaply(std::string(kLongestWrappedRun, 'a') + "\t" + std::string(kLongestWrappedRun, 'a')));
    EXPECT_FALSE(paragraphWrapsCheaply(std::string(kLongestWrappedRun + 1, '|')));
    EXPECT_FALSE(paragraphWrapsCheaply(std::string(kLongestWrappedParagraph + 1, ' ')));
}

// A paragraph too long to wrap is laid out once as the editor opens on it
// or as it is pasted, not once for each pass GTK makes while it sizes and
// draws the view: the realization, the allocation and the drawing each laid
// a 64 KiB word out again (tens of milliseconds each, in one frame).
class LongParagraphLayouts : public ::testing::Test {
protected:
    void SetUp() override
    {
        startGtk();
        // The long paragraphs here hold 64 KiB; nothing else this long.
        gLongTextLength = 32 * 1024;
        gLongLayouts = 0;
    }
    void TearDown() override { gLongTextLength = 0; }

    // Counts from now; `view`'s long paragraph `line` is drawn in the end.
    void expectLaidOutOnce(Gtk::Window& window, Gtk::TextView& view, int line)
    {
        waitUntilDrawn(window);
        EXPECT_LE(gLongLayouts.load(), 1);
        EXPECT_GE(gLongLayouts.load(), 1) << "the long paragraph was not laid out";
        int y = 0;
        int height = 0;
        view.get_line_yrange(view.get_buffer()->get_iter_at_line(line), y, height);
        EXPECT_GT(height, 0) << "the long paragraph is not shown";
        Gdk::Rectangle end;
        auto lineEnd = view.get_buffer()->get_iter_at_line(line);
        lineEnd.forward_to_line_end();
        view.get_iter_location(lineEnd, end);
        EXPECT_GT(end.get_x(), view.get_width()) << "the paragraph is not on one line";
    }
};

TEST_F(LongParagraphLayouts, TheDraftEditorOpensOnALongWordLayingItOutOnce)
{
    for (const auto& [name, body, line] :
         {std::tuple{"one word", std::string(65536, 'a'), 0},
          std::tuple{"under two short lines", "a|b\n-|-\n" + std::string(65528, '|'), 2}}) {
        SCOPED_TRACE(name);
        gLongLayouts = 0;
        Gtk::Window parent;
        CommentEditorSheet sheet(parent, editorSheetDetails(), draftOnLine(body, "d1"));
        sheet.present();
        expectLaidOutOnce(sheet, sheet.textView(), line);
        EXPECT_EQ(std::string(sheet.textView().get_buffer()->get_text()), body);
        sheet.close();
    }
}

TEST_F(LongParagraphLayouts, ALongWordPastedIntoTheReplyEditorIsLaidOutOnce)
{
    auto replies = replyOnLine();
    ThreadReplySheet reply(replies, *replies->preview());
    reply.present();
    waitUntilDrawn(reply);
    gLongLayouts = 0;
    reply.editor().get_buffer()->insert_interactive_at_cursor(std::string(65536, 'a'));
    expectLaidOutOnce(reply, reply.editor(), 0);
    reply.close();
}

} // namespace
} // namespace quillet::test
