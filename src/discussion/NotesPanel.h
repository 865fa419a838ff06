#pragma once

#include "discussion/InspectorList.h"
#include "discussion/InspectorWidgets.h"
#include "core/PrivateReviewNote.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class ReviewModel;

// The inspector's Notes tab: the reviewer's private notes under the note
// filter, grouped by their file on the current diff in the file manager's
// order; under All the done notes follow in a "Done (n)" group that starts
// collapsed. Read from the models on refresh().
class NotesPanel : public Gtk::Box {
public:
    // One row of the list: a group's path, a note's card, or the head of
    // the done notes.
    struct Row {
        enum class Kind { group, note, doneGroup };
        Kind kind = Kind::note;
        // The group's path.
        std::string path;
        PrivateReviewNote note;
        // The note's lines on the current diff, when it has them.
        std::optional<LineSelection> selection;
        bool enabled = false;
        // The done notes' head.
        std::size_t doneCount = 0;
        bool expanded = false;
        bool operator==(const Row&) const = default;
    };

    explicit NotesPanel(std::shared_ptr<ReviewModel> model);

    void refresh();

    ResourceHeader& header() { return m_header; }
    Gtk::DropDown& filterPicker() { return m_filter; }
    Gtk::Button& composeButton() { return m_compose; }
    std::string emptyText() const { return m_empty.get_visible() ? std::string(m_empty.get_text()) : ""; }
    InspectorList<Row>& list() { return m_list; }
    // The done notes' group: open or collapsed (view state only).
    void setDoneExpanded(bool expanded);

private:
    void appendGroups(std::vector<Row>& rows, const std::vector<PrivateReviewNote>& notes) const;
    Gtk::Widget* buildRow(const Row& row);
    Gtk::Widget* buildNote(const Row& row);

    std::shared_ptr<ReviewModel> m_model;
    ResourceHeader m_header;
    Gtk::Box m_filterRow{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::DropDown m_filter;
    Gtk::Button m_compose{"Note on selected lines"};
    Gtk::Label m_empty;
    InspectorList<Row> m_list;
    bool m_doneExpanded = false;
};

} // namespace quillet
