// A code block's scroller is exactly as tall as its lines, up to the cap,
// whichever way its code changes: a streamed block grows a line at a time,
// a rewritten one may shrink. A long code enters its text view a bounded
// piece at a time, and in the end the view holds exactly the code. A line
// wider than the block leaves the lines their height, whether the sideways
// bar floats over them or takes room below them (the ClassicScrollbars run).

#include "agent/TranscriptCode.h"

#include "support/RowNames.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <vector>

using namespace quillet;

namespace {

using quillet::test::PrintTo;

std::string lines(int count)
{
    std::string code;
    for (int line = 1; line <= count; ++line) {
        code += "int value" + std::to_string(line) + " = " + std::to_string(line) + ";";
        if (line < count) {
            code += "\n";
        }
    }
    return code;
}

struct HeightRow {
    const char* name;
    // The block's line count after each change, the first at creation.
    std::vector<int> counts;
};

class CodeBlockHeight : public testing::TestWithParam<HeightRow> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

TEST_P(CodeBlockHeight, FollowsItsLines)
{
    const auto& counts = GetParam().counts;
    TranscriptCode block(lines(counts.front()), "cpp");
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(block.get_last_child());
    ASSERT_NE(scroller, nullptr);
    for (const int count : counts) {
        block.setCode(lines(count), "cpp");
        const int expected = TranscriptCode::heightFor(lines(count));
        EXPECT_EQ(block.codeHeight(), expected) << count << " lines";
        EXPECT_EQ(scroller->get_min_content_height(), expected) << count << " lines";
        EXPECT_EQ(scroller->get_max_content_height(), expected) << count << " lines";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CodeBlockHeight,
                         testing::Values(HeightRow{"streamedLineByLine", {1, 2, 3, 4, 5, 6, 7, 8}},
                                         HeightRow{"streamedPastTheCap", {1, 10, 18, 19, 25, 40}},
                                         HeightRow{"rewrittenShorter", {12, 3, 1}},
                                         HeightRow{"shrinksFromTheCapAndGrowsAgain", {40, 2, 30, 5}}),
                         test::rowName);

std::string twoByteCharacters(std::size_t count)
{
    std::string code;
    for (std::size_t i = 0; i < count; ++i) {
        code += "\u00e9";
    }
    return code;
}

struct FillRow {
    const char* name;
    std::string first;
    // Given after the block was made, when not empty.
    std::string then;
};

class CodeBlockFill : public testing::TestWithParam<FillRow> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
    // Characters, at most as many as bytes.
    static std::size_t charactersIn(TranscriptCode& block)
    {
        auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(block.get_last_child());
        auto* view = scroller != nullptr ? dynamic_cast<Gtk::TextView*>(scroller->get_child()) : nullptr;
        return view != nullptr ? static_cast<std::size_t>(view->get_buffer()->get_char_count()) : 0;
    }
    static std::string textIn(TranscriptCode& block)
    {
        auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(block.get_last_child());
        return dynamic_cast<Gtk::TextView*>(scroller->get_child())->get_buffer()->get_text(true);
    }
};

// A 64 KiB piece costs the text buffer a few milliseconds; 10 MiB at once
// took 400 ms, a stall of the whole window.
constexpr std::size_t kCodePiece = 64 * 1024;

TEST_P(CodeBlockFill, TakesALongCodeAPieceAtATimeAndEndsWithAllOfIt)
{
    const FillRow& row = GetParam();
    TranscriptCode block(row.first, "");
    EXPECT_LE(charactersIn(block), kCodePiece) << "given whole when made";
    std::size_t before = charactersIn(block);
    if (!row.then.empty()) {
        block.setCode(row.then, "");
        EXPECT_LE(charactersIn(block), before + kCodePiece) << "given whole when changed";
    }
    const std::string& code = row.then.empty() ? row.first : row.then;
    // Each turn of the main loop adds a piece at most; nothing else runs.
    const std::size_t characters = g_utf8_strlen(code.data(), static_cast<gssize>(code.size()));
    for (std::size_t turn = 0; turn < code.size() / 1024 && charactersIn(block) < characters; ++turn) {
        before = charactersIn(block);
        g_main_context_iteration(nullptr, FALSE);
        EXPECT_LE(charactersIn(block), before + kCodePiece) << "turn " << turn;
    }
    EXPECT_TRUE(textIn(block) == code) << "the view does not hold the code";
    EXPECT_EQ(block.codeHeight(), TranscriptCode::heightFor(code));
}

INSTANTIATE_TEST_SUITE_P(Rows, CodeBlockFill,
                         testing::Values(FillRow{"manyLines", lines(60000), ""},
                                         FillRow{"oneLineOfTwoByteCharacters", twoByteCharacters(200000), ""},
                                         FillRow{"streamedOntoWhatItHolds", lines(30000), lines(60000)},
                                         FillRow{"rewrittenWhileFilling", lines(30000), "// other\n" + lines(40000)},
                                         FillRow{"rewrittenShorter", lines(30000), lines(10)}),
                         test::rowName);

class CodeBlockBar : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

TEST_F(CodeBlockBar, AWideLineLeavesTheLinesTheirHeight)
{
    // The same three lines, the middle one far wider than the window in one
    // of the blocks.
    const std::string narrow = "first();\nsecond();\nthird();";
    const std::string wide = "first();\n" + std::string(400, 'x') + ";\nthird();";
    Gtk::Window window;
    window.set_default_size(300, 400);
    Gtk::Box column(Gtk::Orientation::VERTICAL, 0);
    auto* shortLines = Gtk::make_managed<TranscriptCode>(narrow, "cpp");
    auto* wideLine = Gtk::make_managed<TranscriptCode>(wide, "cpp");
    column.append(*shortLines);
    column.append(*wideLine);
    window.set_child(column);
    window.present();
    const auto linesOf = [](TranscriptCode& block) -> Gtk::ScrolledWindow& {
        return *dynamic_cast<Gtk::ScrolledWindow*>(block.get_last_child());
    };
    ASSERT_TRUE(waitUntil("both blocks are laid out and the wide line scrolls sideways", [&] {
        const auto across = linesOf(*wideLine).get_hadjustment();
        return linesOf(*shortLines).get_child()->get_height() > 0 && across->get_upper() > across->get_page_size()
            && across->get_page_size() > 0;
    }));
    waitUntilDrawn(window);
    EXPECT_EQ(linesOf(*wideLine).get_vadjustment()->get_page_size(),
              linesOf(*shortLines).get_vadjustment()->get_page_size())
        << "the sideways bar takes room from the lines";
}

} // namespace
