#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <map>
#include <string>
#include <vector>

namespace quillet {

// The tool calls of one message: a row of one line for each of the
// kShownRows calls the agent reported last, in the order of their ids, under
// a line that counts the earlier ones.
//
// An agent makes hundreds of calls in a long turn, each reported and then
// updated, and every update redraws the message. Rows made anew for each
// update, and a box of thousands of rows that every layout measures, cost
// the square of the calls and froze the window for seconds, then minutes:
// an update changes the row of its call only, and what a turn's calls cost
// the window is bounded by the rows shown. A row is one line: a wrapping
// label is laid out again at each width GTK asks it about, several times a
// frame, where a flood of calls changes every row shown at once.
class AgentToolList : public Gtk::Box {
public:
    static constexpr std::size_t kShownRows = 30;

    AgentToolList();

    // Tool-call id to "title · status", as the message holds them, and the
    // ids in the order the calls arrived.
    void setTools(const std::map<std::string, std::string>& tools, const std::vector<std::string>& arrivals);

private:
    struct Row {
        std::string key;
        std::string text;
        Gtk::Box* widget = nullptr;
    };

    static Gtk::Box* makeRow(const std::string& text);
    static void setRowText(Row& row, const std::string& text);

    Gtk::Label m_more;
    // The rows shown, in the order of their ids.
    std::vector<Row> m_rows;
};

} // namespace quillet
