#pragma once

#include "core/FeedbackRecords.h"
#include "discussion/InspectorList.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <optional>
#include <string>

namespace quillet {

class ReviewModel;

// The inspector's Feedback tab: the reviewer's earlier threads on the pull
// request with their state, last reply and the agent's verdict; a filter,
// a reload, the way to a thread in the review, and the two agent asks.
// Loads once per review when it comes on screen on a live review.
class FeedbackPanel : public Gtk::Box {
public:
    struct Row {
        FeedbackThread thread;
        // The last comment's author and text, when someone else wrote it.
        std::optional<std::string> reply;
        // "Agent: …" and the verdict's note, when one came.
        std::optional<std::string> verdict;
        std::string verdictNote;
        bool operator==(const Row&) const = default;
    };

    explicit FeedbackPanel(std::shared_ptr<ReviewModel> model);

    void refresh();

    Gtk::Button& refreshButton() { return m_refresh; }
    Gtk::Button& checkButton() { return m_check; }
    Gtk::DropDown& filterPicker() { return m_filter; }
    std::string countsText() const { return m_counts.get_visible() ? std::string(m_counts.get_text()) : ""; }
    std::string baselineText() const { return m_baseline.get_visible() ? std::string(m_baseline.get_text()) : ""; }
    // Whichever of the offline caption, the load hint and the empty-list text
    // is shown, joined by line breaks.
    std::string noticeText() const;
    InspectorList<Row>& list() { return m_list; }
    // Called by the rows' title and "Open discussion".
    void threadButtonTapped(const std::string& threadID);

private:
    void loadWhenShown();
    void askButtonTapped(bool summary);
    Gtk::Widget* buildRow(const Row& row);

    std::shared_ptr<ReviewModel> m_model;
    Gtk::Box m_top{Gtk::Orientation::VERTICAL, 12};
    Gtk::Button m_refresh;
    Gtk::Label m_offline;
    Gtk::Box m_loadingRow{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Spinner m_loadingSpinner;
    Gtk::Label m_error;
    Gtk::Button m_retry{"Retry"};
    Gtk::Label m_hint;
    Gtk::Box m_block{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label m_counts;
    Gtk::Label m_baseline;
    Gtk::Button m_check{"Check with agent"};
    Gtk::Button m_summarize{"Summarize changes"};
    Gtk::Box m_askingRow{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Spinner m_askingSpinner;
    Gtk::Label m_askError;
    Gtk::DropDown m_filter;
    Gtk::Label m_empty;
    InspectorList<Row> m_list;
    // The feedback revision the last automatic load ran for.
    std::optional<std::string> m_loadedRevision;
};

} // namespace quillet
