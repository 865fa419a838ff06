#pragma once

#include "agent/TranscriptBlocks.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <string>
#include <vector>

namespace quillet {

// The table's sideways scroller, tall as its table at the width it gets.
// GTK asks a sideways scroller for its height without a width, and a grid
// of wrapping cells then answers with every cell wrapped at its narrowest:
// the rows, drawn at their real width, would leave a blank band under the
// table.
class TranscriptTableScroller : public Gtk::ScrolledWindow {
protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
};

// A Markdown table of the Markdown view: its cells in a grid that scrolls
// sideways. Every cell is a label with its own text layout, so a table of
// thousands of rows, or of hundreds of columns, built at once holds the
// window for seconds: the view shows the header and the first rows of the
// first kColumnsShown columns, and buttons below show more rows and more
// columns, a step at a time. Cell text past kCellBytes is left out, and a
// note under the table says so.
class TranscriptTableView : public Gtk::Box {
public:
    using LabelFactory = std::function<Gtk::Label*()>;

    static constexpr std::size_t kRowsPerStep = 50;
    // Columns shown at first, and added by a click.
    static constexpr std::size_t kColumnsShown = 30;
    static constexpr std::size_t kCellBytes = 1000;

    // `makeLabel` gives a label styled for inline text; `render` turns a
    // cell's Markdown into its label's markup.
    TranscriptTableView(TranscriptTable table, LabelFactory makeLabel,
                        std::function<std::string(const std::string&)> render);

    const TranscriptTable& table() const noexcept { return m_table; }
    Gtk::ScrolledWindow& scroller() noexcept { return m_scroller; }
    Gtk::Grid& grid() noexcept { return m_grid; }
    // Body rows shown, header excluded.
    std::size_t bodyRowsShown() const noexcept { return m_rowsShown == 0 ? 0 : m_rowsShown - 1; }
    Gtk::Button& moreButton() noexcept { return m_more; }
    std::size_t columnsShown() const noexcept { return m_columnsShown; }
    Gtk::Button& moreColumnsButton() noexcept { return m_moreColumns; }
    std::string noteText() const { return m_note.get_visible() ? std::string(m_note.get_text()) : ""; }

    // The label of a shown cell, row 0 being the header.
    Gtk::Label* cellLabel(std::size_t row, std::size_t column) const;

private:
    void showRows(std::size_t count);
    void showColumns(std::size_t count);
    Gtk::Label* addCell(std::size_t row, std::size_t column);
    void updateMore();

    TranscriptTable m_table;
    LabelFactory m_makeLabel;
    std::function<std::string(const std::string&)> m_render;
    std::size_t m_rowsShown = 0;
    std::size_t m_columns = 0;
    std::size_t m_columnsShown = 0;
    std::vector<std::vector<Gtk::Label*>> m_labels;
    TranscriptTableScroller m_scroller;
    Gtk::Grid m_grid;
    Gtk::Button m_more;
    Gtk::Button m_moreColumns;
    Gtk::Label m_note;
};

} // namespace quillet
