// A long Markdown table shows its header and first rows, and the rest a step
// at a time from the button below it; a wide one its first columns, and the
// rest a step at a time from another button; long cells are cut with a note
// saying so. Drawn in the light and the dark theme
// with a long wrapped code span, kept where QUILLET_PANEL_SHOTS names a
// folder.

#include "agent/TranscriptTableView.h"
#include "agent/TranscriptText.h"

#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// Builds a Markdown table with a header row, a rule row and the given number of body rows. Header
// cells carry the column number and body cells the row number, so a test can tell which row or
// column it reads: two rows and two columns give "| h0 | h1 |", "|---|---|", "| v0 | v0 |", "| v1
// | v1 |".
std::string tableOf(std::size_t rows, std::size_t columns, const std::string& cell = "v")
{
    std::string header = "|";
    std::string rule = "|";
    for (std::size_t c = 0; c < columns; ++c) {
        header += " h" + std::to_string(c) + " |";
        rule += "---|";
    }
    std::string table = header + "\n" + rule + "\n";
    for (std::size_t r = 0; r < rows; ++r) {
        std::string row = "|";
        for (std::size_t c = 0; c < columns; ++c) {
            row += " " + cell + std::to_string(r) + " |";
        }
        table += row + "\n";
    }
    return table;
}

// Finds the first block whose widget is a table view, or null when there is none. A block without
// a widget is passed over, since dynamic_cast of a null pointer gives null.
TranscriptTableView* onlyTable(TranscriptText& view)
{
    for (std::size_t i = 0; i < view.blockCount(); ++i) {
        if (auto* table = dynamic_cast<TranscriptTableView*>(view.blockWidget(i))) {
            return table;
        }
    }
    return nullptr;
}

// The tests build windows without a Gtk::Application, so GTK and the gtkmm wrappers are set up
// once here, before the first widget is made.
class TableView : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

TEST_F(TableView, ShowsRowsAStepAtATime)
{
    // Two full steps and a rest: with 50 rows a step that is 107 rows, shown as 50, then 100, then
    // 107.
    constexpr std::size_t kRows = TranscriptTableView::kRowsPerStep * 2 + 7;
    auto* view = Gtk::make_managed<TranscriptText>();
    Gtk::Window window;
    window.set_child(*view);
    view->setText(tableOf(kRows, 3));
    // Both conditions are needed: blocks can be there while the parse still runs, when the plain
    // text is drawn first, and that block is no table.
    ASSERT_TRUE(waitUntil("the table was parsed", [&] { return !view->parsing() && view->blockCount() > 0; }));
    TranscriptTableView* table = onlyTable(*view);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->bodyRowsShown(), TranscriptTableView::kRowsPerStep);
    // 57 rows are still hidden, and the next click adds only 50 of them, so the label names both
    // numbers.
    EXPECT_EQ(table->moreButton().get_label(), "Show 50 more rows of 57");
    EXPECT_EQ(table->noteText(), "");
    // The signal runs its handlers before it returns, so the row count can be read on the next
    // line without waiting, and the window need not be presented.
    g_signal_emit_by_name(table->moreButton().gobj(), "clicked");
    EXPECT_EQ(table->bodyRowsShown(), 2 * TranscriptTableView::kRowsPerStep);
    g_signal_emit_by_name(table->moreButton().gobj(), "clicked");
    EXPECT_EQ(table->bodyRowsShown(), kRows);
    EXPECT_FALSE(table->moreButton().get_visible());
    // Row 0 of cellLabel is the header, so body row r is at r + 1: the last row, at 107, reads
    // "v106".
    ASSERT_NE(table->cellLabel(kRows, 2), nullptr);
    EXPECT_EQ(std::string(table->cellLabel(kRows, 2)->get_text()), "v" + std::to_string(kRows - 1));
}

TEST_F(TableView, LeavesOutColumnsPastTheCapUntilAskedAndCutsLongCells)
{
    auto* view = Gtk::make_managed<TranscriptText>();
    Gtk::Window window;
    window.set_child(*view);
    // Four columns past the cap, and each body cell is kCellBytes + 10 letters and its row number,
    // so the cut falls within the letters.
    view->setText(
        tableOf(2, TranscriptTableView::kColumnsShown + 4, std::string(TranscriptTableView::kCellBytes + 10, 'x')));
    ASSERT_TRUE(waitUntil("the table was parsed", [&] { return !view->parsing() && view->blockCount() > 0; }));
    TranscriptTableView* table = onlyTable(*view);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->cellLabel(1, TranscriptTableView::kColumnsShown - 1), nullptr);
    EXPECT_EQ(table->cellLabel(1, TranscriptTableView::kColumnsShown), nullptr);
    EXPECT_TRUE(table->moreColumnsButton().get_visible());
    // When the next step takes all the hidden columns the label leaves out the total.
    EXPECT_EQ(std::string(table->moreColumnsButton().get_label()), "Show 4 more columns");
    EXPECT_EQ(table->noteText(), "Long cells are cut.");
    const std::string cell = table->cellLabel(1, 0)->get_text();
    // The limit counts the cell's own bytes; the ellipsis comes on top of it.
    EXPECT_EQ(cell, std::string(TranscriptTableView::kCellBytes, 'x') + "…");
}

// A table of hundreds of columns shows the first ones; the button under it
// adds the next step of columns to every row shown, and rows shown later
// come with them.
TEST_F(TableView, ShowsColumnsAStepAtATime)
{
    constexpr std::size_t kStep = TranscriptTableView::kColumnsShown;
    // With 30 columns a step this is 65 columns, shown as 30, 60 and 65; the 53 rows need one
    // click for the last three.
    constexpr std::size_t kColumns = 2 * kStep + 5;
    constexpr std::size_t kRows = TranscriptTableView::kRowsPerStep + 3;
    auto* view = Gtk::make_managed<TranscriptText>();
    Gtk::Window window;
    window.set_child(*view);
    view->setText(tableOf(kRows, kColumns));
    ASSERT_TRUE(waitUntil("the table was parsed", [&] { return !view->parsing() && view->blockCount() > 0; }));
    TranscriptTableView* table = onlyTable(*view);
    ASSERT_NE(table, nullptr);
    // A cell not built reads "(none)", so a missing label fails the comparison instead of being
    // dereferenced.
    const auto cell = [&](std::size_t row, std::size_t column) {
        Gtk::Label* label = table->cellLabel(row, column);
        return label != nullptr ? std::string(label->get_text()) : std::string("(none)");
    };
    EXPECT_EQ(table->columnsShown(), kStep);
    EXPECT_EQ(cell(0, kStep), "(none)");
    EXPECT_EQ(std::string(table->moreColumnsButton().get_label()), "Show 30 more columns of 35");
    EXPECT_EQ(table->noteText(), "");

    g_signal_emit_by_name(table->moreColumnsButton().gobj(), "clicked");
    EXPECT_EQ(table->columnsShown(), 2 * kStep);
    EXPECT_EQ(cell(0, 2 * kStep - 1), "h" + std::to_string(2 * kStep - 1));
    // Row 50 is the last body row shown so far and reads "v49": the new columns reach down to it.
    EXPECT_EQ(cell(kRows - 3, 2 * kStep - 1), "v" + std::to_string(kRows - 4));
    EXPECT_EQ(cell(1, 2 * kStep), "(none)");
    EXPECT_EQ(std::string(table->moreColumnsButton().get_label()), "Show 5 more columns");

    // Rows shown after the columns have them.
    g_signal_emit_by_name(table->moreButton().gobj(), "clicked");
    EXPECT_EQ(table->bodyRowsShown(), kRows);
    EXPECT_EQ(cell(kRows, 2 * kStep - 1), "v" + std::to_string(kRows - 1));

    g_signal_emit_by_name(table->moreColumnsButton().gobj(), "clicked");
    EXPECT_EQ(table->columnsShown(), kColumns);
    EXPECT_FALSE(table->moreColumnsButton().get_visible());
    // The header, the first body row, and the last one, which was added by the other button
    // between the two column steps.
    for (const std::size_t row : {std::size_t{0}, std::size_t{1}, kRows}) {
        EXPECT_EQ(cell(row, kColumns - 1),
                  row == 0 ? "h" + std::to_string(kColumns - 1) : "v" + std::to_string(row - 1))
            << "row " << row;
    }
}

TEST_F(TableView, PicturesLightAndDark)
{
    const PictureFolder folder("QUILLET_PANEL_SHOTS");
    std::string code;
    // A single word with no spaces: 13 parts make 159 bytes, so a fourteenth brings it to 172, too
    // long for one line of the narrow window.
    for (int i = 0; code.size() < 160; ++i) {
        code += "identifier" + std::to_string(i) + "_";
    }
    // The blank line after the table ends it; without it the paragraph would be read as one more
    // row.
    const std::string text = "A table of many rows:\n\n" + tableOf(TranscriptTableView::kRowsPerStep + 5, 3)
        + "\nA wrapped code span: `" + code + "` and the end.";
    for (const bool dark : {false, true}) {
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
        Gtk::Window window;
        Gtk::ScrolledWindow scroller;
        // With no horizontal scrolling the text has to fit the window's width, so the code span
        // wraps.
        scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        auto* view = Gtk::make_managed<TranscriptText>();
        view->set_margin(12);
        view->setText(text);
        scroller.set_child(*view);
        window.set_child(scroller);
        window.set_default_size(420, 700);
        window.present();
        ASSERT_TRUE(waitUntil("the text was drawn", [&] { return !view->parsing() && !view->revealing(); }));
        waitUntilDrawn(window);
        auto adjustment = scroller.get_vadjustment();
        // The adjustment clamps this to the last full page, which brings the end of the text into
        // the picture. It is done after drawing, as the height is not known before layout.
        adjustment->set_value(adjustment->get_upper());
        waitForFrames(window, 3);
        EXPECT_TRUE(saveWindowPicture(window, folder.path() + "/table-" + (dark ? "dark" : "light") + ".png"));
    }
    // The setting is shared by the whole process, so it is set back to light for the tests that
    // follow.
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
    expectLightAndDarkDrawn(folder.path() + "/table-light.png", folder.path() + "/table-dark.png");
}

} // namespace
