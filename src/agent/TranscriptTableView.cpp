/*
 * Shows a table as a grid of labels built in steps, inside a scroller that reports the height its
 * rows need at the width it gets. The constructor finds the widest row and then calls showRows;
 * the two buttons call showRows and showColumns, which extend the built area through addCell and
 * end in updateMore. m_rowsShown and m_columnsShown bound that area and do not shrink, so no cell
 * is built twice.
 */
#include "agent/TranscriptTableView.h"

#include "agent/AgentStyle.h"
#include "agent/TranscriptScroll.h"
#include "window/AccessibleLabel.h"
#include "window/ScrollbarRoom.h"

#include <glib.h>

#include <algorithm>

namespace quillet {

namespace {

// In pixels, and a floor for each column: ten columns need at least 900, so a wide table scrolls
// instead of squeezing its cells.
constexpr int kCellMinimumWidth = 90;
// About 240 pixels of text in a cell.
constexpr int kCellMaximumChars = 30;

// `text` cut to at most `bytes` at a character boundary, with an ellipsis
// when cut.
std::string shortened(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes) {
        return text;
    }
    // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back: "aé" (3 bytes) cut at 2 gives "a…". The ellipsis comes
    // on top of the limit.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "…";
}

std::string count(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

Gtk::SizeRequestMode TranscriptTableScroller::get_request_mode_vfunc() const
{
    // Makes GTK pass a width when it asks for the height; without one measure_vfunc leaves the
    // base class's answer as it is.
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void TranscriptTableScroller::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                            int& minimumBaseline, int& naturalBaseline) const
{
    Gtk::ScrolledWindow::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    const Gtk::Widget* child = get_child();
    if (orientation != Gtk::Orientation::VERTICAL || forSize < 0 || child == nullptr || !child->get_visible()) {
        return;
    }
    int widthMinimum = 0;
    int widthNatural = 0;
    int unused = 0;
    child->measure(Gtk::Orientation::HORIZONTAL, -1, widthMinimum, widthNatural, unused, unused);
    // The table is laid out at its natural width when that fits, and never
    // narrower than its narrowest.
    const int width = std::max(widthMinimum, std::min(forSize, widthNatural));
    // For a table between 300 and 700 wide, a given width of 500 is used as it is, 900 becomes 700
    // and 200 becomes 300, so the cells wrap here as they do when drawn.
    int heightMinimum = 0;
    int heightNatural = 0;
    child->measure(Gtk::Orientation::VERTICAL, width, heightMinimum, heightNatural, unused, unused);
    // A table wider than the width it gets scrolls sideways: a classic bar
    // (the scroller's own choice or the desktop's) takes its room below the
    // rows, which it would otherwise cover.
    const int bar = widthMinimum > forSize ? scrollbarRoom(*this, get_hscrollbar(), Gtk::Orientation::VERTICAL) : 0;
    minimum = heightMinimum + bar;
    natural = heightNatural + bar;
    // No baseline: the one the base class gave belongs to the height just replaced.
    minimumBaseline = -1;
    naturalBaseline = -1;
}

TranscriptTableView::TranscriptTableView(TranscriptTable table, LabelFactory makeLabel,
                                         std::function<std::string(const std::string&)> render)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6)
    , m_table(std::move(table))
    , m_makeLabel(std::move(makeLabel))
    , m_render(std::move(render))
{
    installAgentStyle();
    set_hexpand(true);
    m_grid.set_halign(Gtk::Align::START);
    setAccessibleLabel(m_grid, "Markdown table");
    m_scroller.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::NEVER);
    m_scroller.set_propagate_natural_height(true);
    m_scroller.set_hexpand(true);
    m_scroller.set_child(m_grid);
    passVerticalScrolling(m_scroller);
    append(m_scroller);

    m_more.add_css_class("flat");
    m_more.add_css_class("transcript-caption");
    m_more.set_halign(Gtk::Align::START);
    // showRows takes a total, header included, not an increment: the first click goes from 51 to
    // 101.
    m_more.signal_clicked().connect([this] { showRows(m_rowsShown + kRowsPerStep); });
    append(m_more);
    m_moreColumns.add_css_class("flat");
    m_moreColumns.add_css_class("transcript-caption");
    m_moreColumns.set_halign(Gtk::Align::START);
    m_moreColumns.signal_clicked().connect([this] { showColumns(m_columnsShown + kColumnsShown); });
    append(m_moreColumns);

    // Reads every row, shown or not: rows may differ in length, and the column count and the note
    // must also hold for those revealed later.
    bool longCell = false;
    for (const auto& row : m_table.rows) {
        m_columns = std::max(m_columns, row.size());
        for (const auto& cell : row) {
            longCell = longCell || cell.size() > kCellBytes;
        }
    }
    // Must be set before the first showRows, which builds only columns below it. With 45 columns
    // 30 are shown, and a click asks for 60, which showColumns cuts to 45.
    m_columnsShown = std::min(m_columns, kColumnsShown);
    m_note.set_text(longCell ? "Long cells are cut." : "");
    m_note.set_visible(longCell);
    m_note.set_xalign(0);
    m_note.add_css_class("dim-label");
    m_note.add_css_class("transcript-caption");
    append(m_note);

    // The header and the first step of the body.
    showRows(1 + kRowsPerStep);
}

Gtk::Label* TranscriptTableView::cellLabel(std::size_t row, std::size_t column) const
{
    // Null for a cell not built yet as well as for one a short row does not have.
    if (row >= m_labels.size() || column >= m_labels[row].size()) {
        return nullptr;
    }
    return m_labels[row][column];
}

void TranscriptTableView::showRows(std::size_t wanted)
{
    const std::size_t end = std::min(wanted, m_table.rows.size());
    for (std::size_t r = m_rowsShown; r < end; ++r) {
        // One entry for each row, even an empty one, so that m_labels[r] stays the row r that
        // showColumns appends to.
        m_labels.emplace_back();
        for (std::size_t c = 0; c < m_table.rows[r].size() && c < m_columnsShown; ++c) {
            m_labels.back().push_back(addCell(r, c));
        }
    }
    // A smaller total than what is shown builds nothing and leaves the count as it was.
    m_rowsShown = std::max(m_rowsShown, end);
    updateMore();
}

void TranscriptTableView::showColumns(std::size_t wanted)
{
    // The rows shown so far gain the columns; rows shown later have them.
    const std::size_t end = std::min(wanted, m_columns);
    // A row's labels are its first cells without gaps, so each push lands at index c. A row
    // shorter than m_columnsShown is skipped by the loop's own test.
    for (std::size_t r = 0; r < m_rowsShown; ++r) {
        for (std::size_t c = m_columnsShown; c < m_table.rows[r].size() && c < end; ++c) {
            m_labels[r].push_back(addCell(r, c));
        }
    }
    m_columnsShown = std::max(m_columnsShown, end);
    updateMore();
}

Gtk::Label* TranscriptTableView::addCell(std::size_t r, std::size_t c)
{
    const auto& cells = m_table.rows[r];
    const auto alignment = c < m_table.alignments.size() ? m_table.alignments[c] : TranscriptTable::Alignment::left;
    auto* label = m_makeLabel();
    label->set_hexpand(false);
    label->set_max_width_chars(kCellMaximumChars);
    label->set_xalign(alignment == TranscriptTable::Alignment::left         ? 0.0f
                          : alignment == TranscriptTable::Alignment::center ? 0.5f
                                                                            : 1.0f);
    label->set_justify(alignment == TranscriptTable::Alignment::left         ? Gtk::Justification::LEFT
                           : alignment == TranscriptTable::Alignment::center ? Gtk::Justification::CENTER
                                                                             : Gtk::Justification::RIGHT);
    // The Markdown is cut before it is rendered: cutting the markup instead could split a tag or
    // an entity.
    label->set_markup(m_render(shortened(cells[c], kCellBytes)));
    if (r == 0) {
        setWeightAndScale(*label, Pango::Weight::SEMIBOLD, 1.0);
    }
    auto* cell = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    cell->add_css_class("transcript-table-cell");
    // Row 0 is the header, so the stripes fall on rows 2, 4, 6 and the first body row stays plain.
    if (r == 0) {
        cell->add_css_class("transcript-table-head");
    } else if (r % 2 == 0) {
        cell->add_css_class("transcript-table-zebra");
    }
    cell->set_size_request(kCellMinimumWidth, -1);
    cell->append(*label);
    // The grid position is the cell's place in the table, so columns added later line up with the
    // rows already there.
    m_grid.attach(*cell, static_cast<int>(c), static_cast<int>(r));
    return label;
}

void TranscriptTableView::updateMore()
{
    // Cannot wrap below zero, as showRows caps its count at the number of rows. Of 120 rows 51 are
    // shown at first: the button reads "Show 50 more rows of 69", then "Show 19 more rows", and
    // then hides.
    const std::size_t left = m_table.rows.size() - m_rowsShown;
    m_more.set_visible(left > 0);
    if (left > 0) {
        const std::size_t next = std::min(left, kRowsPerStep);
        m_more.set_label("Show " + count(next, "more row", "more rows")
                         + (next < left ? " of " + std::to_string(left) : std::string()));
    }
    // Held at zero or above by the same cap, against m_columns, in the constructor and
    // showColumns.
    const std::size_t columnsLeft = m_columns - m_columnsShown;
    m_moreColumns.set_visible(columnsLeft > 0);
    if (columnsLeft > 0) {
        const std::size_t next = std::min(columnsLeft, kColumnsShown);
        m_moreColumns.set_label("Show " + count(next, "more column", "more columns")
                                + (next < columnsLeft ? " of " + std::to_string(columnsLeft) : std::string()));
    }
}

} // namespace quillet
