/*
 * Shows the latest tool calls as rows and updates them by merging, not rebuilding. setTools picks
 * the newest ids, sorts them and walks them beside m_rows, which is in the same order: matching
 * rows are kept, stale ones removed, missing ones made. A second pass puts the widgets in that
 * order under m_more, which counts the rest.
 */
#include "agent/AgentToolList.h"

#include "core/CountedText.h"
#include "window/IconImage.h"

#include <algorithm>

namespace quillet {

namespace {

// One line, the status at its end in view however long the title; the
// title the message holds, whole, when pointed at.
void showText(Gtk::Label& label, const std::string& text)
{
    label.set_text(text);
    label.set_tooltip_text(text);
}

} // namespace

AgentToolList::AgentToolList() : Gtk::Box(Gtk::Orientation::VERTICAL, 4)
{
    m_more.set_xalign(0);
    m_more.add_css_class("dim-label");
    m_more.add_css_class("transcript-caption");
    m_more.set_visible(false);
    // Stays the first child, even while hidden: setTools places the rows after it.
    append(m_more);
}

void AgentToolList::setTools(const std::map<std::string, std::string>& tools, const std::vector<std::string>& arrivals)
{
    // The newest calls, shown in the order of their ids.
    std::vector<std::map<std::string, std::string>::const_iterator> calls;
    calls.reserve(kShownRows);
    // Read from the newest end; an id that tools does not hold is skipped and uses up no place.
    for (auto id = arrivals.rbegin(); id != arrivals.rend() && calls.size() < kShownRows; ++id) {
        if (const auto call = tools.find(*id); call != tools.end()) {
            calls.push_back(call);
        }
    }
    // Ids compare as strings, so "10" comes before "9"; the merge below needs this same order in
    // calls and m_rows.
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a->first < b->first; });
    const std::size_t shown = calls.size();
    // The rows kept are those of the same calls, walked in the same order.
    std::vector<Row> rows;
    rows.reserve(shown);
    std::size_t kept = 0;
    for (const auto& call : calls) {
        // Rows of calls no longer shown.
        while (kept < m_rows.size() && m_rows[kept].key < call->first) {
            // From rows a, c to calls b, c: a is removed here, b is made, c is kept.
            remove(*m_rows[kept++].widget);
        }
        if (kept < m_rows.size() && m_rows[kept].key == call->first) {
            Row row = std::move(m_rows[kept++]);
            if (row.text != call->second) {
                setRowText(row, call->second);
            }
            rows.push_back(std::move(row));
        } else {
            // Not in the box yet: having no parent tells the placing loop to insert it.
            rows.push_back(Row{call->first, call->second, makeRow(call->second)});
        }
    }
    while (kept < m_rows.size()) {
        remove(*m_rows[kept++].widget);
    }
    m_rows = std::move(rows);

    Gtk::Widget* previous = &m_more;
    for (const Row& row : m_rows) {
        if (row.widget->get_parent() == nullptr) {
            insert_child_after(*row.widget, *previous);
        } else if (row.widget->get_prev_sibling() != previous) {
            reorder_child_after(*row.widget, *previous);
        }
        previous = row.widget;
    }

    // With 42 tools and 30 shown, 12 are left. This relies on arrivals naming each id once, so
    // that each call shown is a separate entry of tools.
    const std::size_t more = tools.size() - shown;
    m_more.set_visible(more > 0);
    if (more > 0) {
        m_more.set_text(groupedNumber(more) + (more == 1 ? " more tool call" : " more tool calls"));
    }
}

Gtk::Box* AgentToolList::makeRow(const std::string& text)
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    row->add_css_class("dim-label");
    row->add_css_class("transcript-caption");
    row->append(*iconImage("applications-engineering-symbolic"));
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_hexpand(true);
    label->set_single_line_mode(true);
    label->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    row->append(*label);
    showText(*label, text);
    return row;
}

void AgentToolList::setRowText(Row& row, const std::string& text)
{
    row.text = text;
    // The cast relies on makeRow appending the label last, after the icon.
    showText(*static_cast<Gtk::Label*>(row.widget->get_last_child()), text);
}

} // namespace quillet
