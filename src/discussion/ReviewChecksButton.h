#pragma once

#include "core/ReviewCheck.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet {

class ReviewDataModel;

// The toolbar's CI checks item: the checks summed up in one line with a
// status picture, and a popover listing every check with its state and, for
// an https address with a host, a link to its page. Follows the discussion
// model; its only request is the popover's Refresh.
class ReviewChecksButton : public Gtk::MenuButton {
public:
    explicit ReviewChecksButton(std::shared_ptr<ReviewDataModel> details);

    void refresh();
    bool presented() const { return m_popover.get_visible(); }

    std::string summaryText() const { return m_summary.get_text(); }
    std::string iconName() const;
    Gtk::Popover& popover() { return m_popover; }
    Gtk::Button& refreshButton() { return m_refresh; }
    std::string captionText() const { return m_caption.get_text(); }
    std::string errorText() const { return m_error.get_visible() ? std::string(m_error.get_text()) : ""; }
    bool showsLoading() const { return m_loading.get_visible(); }
    bool showsEmpty() const { return m_empty.get_visible(); }

    // What a popover row shows of one check.
    struct CheckRow {
        std::string name;
        std::string icon;
        // "check-failed", "dim-label" or "check-pending".
        std::string tint;
        // "Timed Out", "In Progress" …
        std::string state;
        std::optional<std::string> link;
    };
    static CheckRow rowOf(const ReviewCheck& check);
    const std::vector<CheckRow>& rows() const noexcept { return m_shownRows; }
    // Opens the link of the row at `index` (what a click on its name does).
    void openLink(std::size_t index) const;

private:
    void fillRows();

    std::shared_ptr<ReviewDataModel> m_details;
    Gtk::Image m_icon;
    Gtk::Label m_summary;
    Gtk::Popover m_popover;
    Gtk::ScrolledWindow m_scroller;
    Gtk::Box m_content{Gtk::Orientation::VERTICAL, 12};
    Gtk::Button m_refresh{"Refresh"};
    Gtk::Label m_caption;
    Gtk::Box m_loading{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Spinner m_loadingSpinner;
    Gtk::Label m_error;
    Gtk::Label m_empty;
    Gtk::Box m_rows{Gtk::Orientation::VERTICAL, 12};
    std::vector<CheckRow> m_shownRows;
};

} // namespace quillet
