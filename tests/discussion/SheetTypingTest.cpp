// Words typed with real keys into each sheet's editor past the height of
// its scroller: GTK lays out the new lines, and shows and moves the
// scroller's bar, before it draws them (GTK's "without a current
// allocation" warning about the bar's trough fails the test). Real keys, as
// the fault shows only for them; the suite runs alone, as they go to
// whichever window has the X server's focus.

#include "EditorSheetModels.h"
#include "SheetTestSupport.h"

#include "support/RowNames.h"
#include "support/Wait.h"
#include "window/RealInput.h"
#include "window/ReviewWindowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillet::test {
namespace {

// A sheet and the editor in it, kept with what the sheet needs alive.
struct OpenSheet {
    std::shared_ptr<void> model;
    std::unique_ptr<Gtk::Window> parent;
    std::unique_ptr<Gtk::Window> sheet;
    Gtk::TextView* editor = nullptr;
};

struct TypingRow {
    const char* name;
    std::function<OpenSheet()> open;
};

OpenSheet draftEditor()
{
    OpenSheet open;
    open.parent = std::make_unique<Gtk::Window>();
    auto details = editorSheetDetails();
    auto sheet = std::make_unique<CommentEditorSheet>(*open.parent, details, draftOnLine(""));
    open.editor = &sheet->textView();
    open.sheet = std::move(sheet);
    open.model = details;
    return open;
}

OpenSheet replyEditor()
{
    OpenSheet open;
    auto replies = replyOnLine();
    auto sheet = std::make_unique<ThreadReplySheet>(replies, *replies->preview());
    open.editor = &sheet->editor();
    open.sheet = std::move(sheet);
    open.model = replies;
    return open;
}

OpenSheet summaryEditor()
{
    OpenSheet open;
    auto submission = submissionOpen();
    auto sheet = std::make_unique<ReviewSubmissionSheet>(submission, *submission->preview());
    open.editor = &sheet->summaryEditor();
    open.sheet = std::move(sheet);
    open.model = submission;
    return open;
}

class SheetTyping : public ::testing::TestWithParam<TypingRow> {
protected:
    void SetUp() override { startGtk(); }
};

TEST_P(SheetTyping, TypingPastTheEditorLaysItsScrollBarOutBeforeDrawingIt)
{
    RealInput input;
    ASSERT_TRUE(input.available()) << input.whyUnavailable();
    OpenSheet open = GetParam().open();
    open.sheet->present();
    waitUntilDrawn(*open.sheet);
    input.focus(open.sheet->gobj());
    input.click(open.editor->Gtk::Widget::gobj(), 10, 10);
    ASSERT_TRUE(waitUntil("the editor has the focus", [&] { return open.editor->has_focus(); }));
    auto buffer = open.editor->get_buffer();
    auto adjustment = open.editor->get_vadjustment();
    // A few words at a time, each drawn before the next, to a few lines
    // past the editor (which may grow first), in short paragraphs: a long
    // one is left on one line.
    const std::string words = "words typed into the editor\n";
    std::string typed = buffer->get_text();
    const auto past = [&] {
        return adjustment->get_upper() > adjustment->get_page_size() + 60;
    };
    while (typed.size() < 200 * words.size() && !past()) {
        input.type(words);
        typed += words;
        ASSERT_TRUE(waitUntil("the words were typed", [&] { return std::string(buffer->get_text()) == typed; }));
        waitForFrames(*open.sheet, 1);
    }
    EXPECT_TRUE(past()) << adjustment->get_upper() << " of " << adjustment->get_page_size();
    waitForFrames(*open.sheet, 2);
    open.sheet->close();
}

INSTANTIATE_TEST_SUITE_P(Editors, SheetTyping,
                         ::testing::Values(TypingRow{"DraftEditor", draftEditor}, TypingRow{"ReplyEditor", replyEditor},
                                           TypingRow{"SummaryEditor", summaryEditor}),
                         RowName{});

} // namespace
} // namespace quillet::test
