// A Markdown table takes the height of its rows as they are drawn, and the
// block after it follows at the usual spacing: no blank band below the last
// row, whether its cells fit on one line or wrap, in a panel of any width.
// A table wider than the panel scrolls sideways, its bar below the last row
// where bars take room beside the content (the suite's ClassicScrollbars
// run), never over it.

#include "agent/TranscriptTableView.h"
#include "agent/TranscriptText.h"

#include "support/RowNames.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr const char* kShortCells = "| Name | Value |\n|---|---:|\n| row one | 7 |\n| row two | 14 |\n";

// Cells of a sentence or two, as an agent's summary table has: they wrap in
// a panel's width.
constexpr const char* kWrappingCells
    = "| File | What changed | Why it matters |\n|---|---|---|\n"
      "| src/app.txt | The header now has three lines instead of one, and the first line names the widget | "
      "Readers of the header see the name first |\n"
      "| src/new_name.txt | Renamed from old_name.txt without other changes to its content | Links to the old name "
      "break |\n"
      "| assets/logo.png | A new logo in a larger size | The about box shows it |\n";

// Seven columns: at their narrowest together wider than a panel.
constexpr const char* kWideCells = "| One | Two | Three | Four | Five | Six | Seven |\n|---|---|---|---|---|---|---|\n"
                                   "| a | b | c | d | e | f | g |\n"
                                   "| the last | row | of | the | wide | table | here |\n";

struct TableHeightCase {
    const char* name;
    const char* table;
    // The panel's width.
    int width;
};

using quillet::test::PrintTo;

class TableHeight : public testing::TestWithParam<TableHeightCase> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

// The table's own widget among the view's blocks.
TranscriptTableView* tableIn(TranscriptText& view)
{
    for (std::size_t i = 0; i < view.blockCount(); ++i) {
        if (auto* table = dynamic_cast<TranscriptTableView*>(view.blockWidget(i))) {
            return table;
        }
    }
    return nullptr;
}

TEST_P(TableHeight, TheTableEndsWithItsLastRow)
{
    const PictureFolder folder("QUILLET_PANEL_SHOTS");
    Gtk::Window window;
    window.set_default_size(GetParam().width, 700);
    Gtk::ScrolledWindow scroller;
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    auto* view = Gtk::make_managed<TranscriptText>();
    view->set_valign(Gtk::Align::START);
    scroller.set_child(*view);
    window.set_child(scroller);
    view->setText(std::string("Before the table.\n\n") + GetParam().table + "\nAfter the table.\n");
    window.present();
    ASSERT_TRUE(waitUntil("the table is laid out", [&] {
        TranscriptTableView* table = tableIn(*view);
        return table != nullptr && table->get_mapped() && table->get_height() > 0;
    }));
    waitUntilDrawn(window);
    TranscriptTableView& table = *tableIn(*view);

    // The lowest drawn cell of the table, in the table's coordinates.
    double rowsEnd = 0;
    for (Gtk::Widget* cell = table.grid().get_first_child(); cell != nullptr; cell = cell->get_next_sibling()) {
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(cell->gobj(), table.Gtk::Widget::gobj(), &bounds));
        rowsEnd = std::max(rowsEnd, static_cast<double>(bounds.origin.y + bounds.size.height));
    }
    ASSERT_GT(rowsEnd, 0);
    EXPECT_TRUE(renderWidgetPicture(window, folder.path() + "/table-height-" + GetParam().name + ".png"));
    // Every row is shown whole: what the table's scroller shows of its
    // rows reaches below the last one.
    graphene_rect_t shown;
    ASSERT_TRUE(gtk_widget_compute_bounds(table.scroller().get_child()->gobj(), table.Gtk::Widget::gobj(), &shown));
    EXPECT_GE(shown.origin.y + shown.size.height, rowsEnd - 0.5)
        << "the scroller shows the rows to " << shown.origin.y + shown.size.height << ", the last row ends at "
        << rowsEnd;
    // Nothing below the rows and their sideways bar is shown: no "more
    // rows" button, no note.
    double contentEnd = rowsEnd;
    if (Gtk::Widget* bar = table.scroller().get_hscrollbar(); bar != nullptr && bar->get_child_visible()) {
        graphene_rect_t barBounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(bar->gobj(), table.Gtk::Widget::gobj(), &barBounds));
        contentEnd = std::max(contentEnd, static_cast<double>(barBounds.origin.y + barBounds.size.height));
    }
    EXPECT_LE(table.get_height(), contentEnd + 1)
        << "a band of " << table.get_height() - contentEnd << " pixels follows the last row";
}

INSTANTIATE_TEST_SUITE_P(Tables, TableHeight,
                         testing::Values(TableHeightCase{"short_cells", kShortCells, 400},
                                         TableHeightCase{"wrapping_cells", kWrappingCells, 400},
                                         TableHeightCase{"wrapping_cells_in_a_wide_panel", kWrappingCells, 900},
                                         TableHeightCase{"wider_than_the_panel", kWideCells, 400}),
                         test::rowName);

} // namespace
