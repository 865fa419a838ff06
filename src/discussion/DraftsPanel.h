#pragma once

#include "discussion/InspectorList.h"
#include "discussion/InspectorWidgets.h"
#include "core/ReviewDraft.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class ReviewModel;

// The inspector's Drafts tab: the reviewer's local drafts of the shown scope
// with "Draft on selected lines", then the drafts left from earlier pushes
// under their own "Earlier drafts" header (the header heads the rows it
// names). Read from the models on refresh().
class DraftsPanel : public Gtk::Box {
public:
    // One row of the list: a local draft's card, the earlier drafts'
    // header, or their box.
    struct Row {
        enum class Kind { draft, earlierHeader, earlierBox };
        Kind kind = Kind::draft;
        ReviewDraft draft;
        bool showEnabled = false;
        bool deleteEnabled = false;
        // The earlier drafts' header and box.
        bool live = false;
        bool loading = false;
        std::optional<std::string> error;
        std::vector<ReviewDraft> earlier;
        std::vector<bool> earlierDeleteEnabled;
        bool operator==(const Row&) const = default;
    };

    explicit DraftsPanel(std::shared_ptr<ReviewModel> model);

    void refresh();

    ResourceHeader& header() { return m_header; }
    Gtk::Button& composeButton() { return m_compose; }
    // The visible texts of the panel's top: the offline note, the selection.
    std::string offlineText() const { return m_offline.get_visible() ? std::string(m_offline.get_text()) : ""; }
    std::string selectionText() const { return m_selection.get_visible() ? std::string(m_selection.get_text()) : ""; }
    std::string emptyText() const { return m_empty.get_visible() ? std::string(m_empty.get_text()) : ""; }
    InspectorList<Row>& list() { return m_list; }

private:
    Gtk::Widget* buildRow(const Row& row);
    Gtk::Widget* buildDraft(const Row& row);
    Gtk::Widget* buildEarlierHeader(const Row& row);
    Gtk::Widget* buildEarlierBox(const Row& row);
    static Gtk::Widget* body(const std::string& markdown);

    std::shared_ptr<ReviewModel> m_model;
    ResourceHeader m_header;
    Gtk::Label m_offline;
    Gtk::Label m_selection;
    Gtk::Button m_compose{"Draft on selected lines"};
    Gtk::Label m_empty;
    InspectorList<Row> m_list;
};

// The lines a draft was written on, as a selection label reads them.
LineSelection draftLines(const ReviewDraft& draft);

} // namespace quillet
