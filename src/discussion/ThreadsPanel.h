#pragma once

#include "core/ReviewThread.h"
#include "discussion/InspectorList.h"
#include "discussion/InspectorWidgets.h"

#include <gtkmm/box.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class ReviewModel;

// A comment's time stamp as a date, only for the internet date-time form
// with whole seconds and a zone ("2026-01-01T03:30:00Z"); nothing for any
// other text, fractional seconds included.
std::optional<std::string> commentDateText(const std::string& createdAt);

// The inspector's Threads tab: the pull request's review threads under the
// thread filter, each a card that opens to its comments, "Show in diff" and
// "Reply…". Everything shown is read from the review model and its
// discussion model on refresh().
class ThreadsPanel : public Gtk::Box {
public:
    // What one thread card shows, enabled rules included.
    struct Row {
        ReviewThread thread;
        bool expanded = false;
        bool selected = false;
        // Its lines on the current diff.
        std::optional<LineSelection> anchor;
        bool replyEnabled = false;
        bool operator==(const Row&) const = default;
    };

    explicit ThreadsPanel(std::shared_ptr<ReviewModel> model);

    void refresh();
    // Brings the selected thread's card to the top, when it is listed.
    void scrollToSelectedThread();

    ResourceHeader& header() { return m_header; }
    Gtk::DropDown& filterPicker() { return m_filter; }
    // The empty-list text; empty while rows are shown or threads load.
    std::string emptyText() const { return m_empty.get_visible() ? std::string(m_empty.get_text()) : ""; }
    InspectorList<Row>& list() { return m_list; }

private:
    Gtk::Widget* buildRow(const Row& row);
    Gtk::Widget* buildComments(const Row& row);

    std::shared_ptr<ReviewModel> m_model;
    ResourceHeader m_header;
    Gtk::Box m_filterRow{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::DropDown m_filter;
    Gtk::Label m_empty;
    InspectorList<Row> m_list;
};

} // namespace quillet
