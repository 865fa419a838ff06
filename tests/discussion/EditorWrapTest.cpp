// The editors a comment or draft body reaches (the draft editor, the reply's
// and the summary's) given a body of any shape: every character kept as it
// was, a paragraph too long to wrap cheaply left on one line and scrolled
// sideways, every other paragraph wrapped by words, and the sheet drawn. A
// draft of 64 KiB of one word held the main loop for minutes.

#include "SheetTestSupport.h"

#include "discussion/CommentEditorSheet.h"
#include "discussion/ReviewDataModel.h"
#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/ThreadReplySheet.h"
#include "support/RowNames.h"
#include "window/EditorWrap.h"
#include "window/ReviewWindowTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::test {
namespace {

const ReviewScope kWrapScope{"s1-key", "repo-1", 1234, "base", "head", "merge-base"};

Task<JSONValue> noWrapEngine(std::string, nlohmann::json)
{
    co_return JSONValue{};
}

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
    ReviewSnapshot snapshot;
    snapshot.scope = kWrapScope;
    snapshot.diff.scopeKey = kWrapScope.key;
    auto details = ReviewDataModel::create(snapshot, noWrapEngine);
    CommentEditor editor;
    editor.id = "e1";
    editor.recordID = "d1";
    editor.selection = LineSelection{"src/app.txt", 3, 3, LineSelection::Side::right};
    editor.body = GetParam().body;
    CommentEditorSheet sheet(parent, details, editor);
    drawInBothAppearances(sheet, std::string("comment-editor-") + GetParam().name);
    expectLaidOut(sheet.textView(), GetParam());
    sheet.close();
}

TEST_P(EditorWrap, TheReplyAndSummaryEditorsKeepAPastedBodyAndWrapOnlyWhatIsCheap)
{
    ReviewThread thread;
    thread.id = "T1";
    thread.path = "src/app.txt";
    thread.line = 3;
    auto replies = ThreadReplyModel::create(noWrapEngine);
    replies->open(ThreadReplyPreview{"p1", kWrapScope, thread, std::nullopt, true});
    ThreadReplySheet reply(replies, *replies->preview());
    reply.present();
    waitUntilDrawn(reply);
    reply.editor().get_buffer()->insert_interactive_at_cursor(GetParam().body);
    drawInBothAppearances(reply, std::string("reply-editor-") + GetParam().name);
    expectLaidOut(reply.editor(), GetParam());
    reply.close();

    auto submission = ReviewSubmissionModel::create(noWrapEngine);
    submission->open(kWrapScope, "Widgets", std::nullopt, {});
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

} // namespace
} // namespace quillet::test
