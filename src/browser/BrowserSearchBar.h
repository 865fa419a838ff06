#pragma once

#include "browser/PRBrowserModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// The search and filter area above the catalogue: the search row, the state
// picker, the filter button with its popover, the sort menu and the chips of
// the active filters. It keeps nothing: every control writes the model.
class BrowserSearchBar : public Gtk::Box {
public:
    // Text shown, value stored.
    using Options = std::vector<std::pair<std::string, std::string>>;

    explicit BrowserSearchBar(std::shared_ptr<PRBrowserModel> model);

    void update();

    Gtk::MenuButton& filterButton() noexcept { return m_filterButton; }
    Gtk::Popover& filterPopover() noexcept { return m_filterPopover; }
    Gtk::Button& clearFiltersButton() noexcept { return m_clearFilters; }
    const Gtk::ScrolledWindow& chipsRow() const noexcept { return m_chipsScroll; }
    // The chips' buttons, in order, then "Clear".
    std::vector<Gtk::Button*> chipButtons() const;
    // The filter button's text.
    std::string filterTitle() const;
    // The entries a filter picker (author, label, type, review) offers.
    std::vector<std::string> pickerTexts(std::size_t picker) const;

private:
    void buildSearchRow();
    void buildFilterRow();
    void buildFilterPopover();
    void setOptions(std::size_t picker, Options options, const std::string& current);
    void pickerChanged(std::size_t picker);
    void updateChips();

    std::shared_ptr<PRBrowserModel> m_model;
    Gtk::Box m_searchRow{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Entry m_search;
    Gtk::Box m_filterRow{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Box m_stateBox{Gtk::Orientation::HORIZONTAL, 0};
    std::array<Gtk::ToggleButton, 4> m_states;
    Gtk::MenuButton m_filterButton;
    Gtk::Label m_filterLabel{"Filter"};
    Gtk::Popover m_filterPopover;
    std::array<Gtk::DropDown, 4> m_pickers;
    std::array<Options, 4> m_pickerOptions;
    Gtk::Button m_clearFilters{"Clear Filters"};
    Gtk::MenuButton m_sortButton;
    std::array<Gtk::CheckButton, 3> m_sorts;
    Gtk::ScrolledWindow m_chipsScroll;
    Gtk::Box m_chips{Gtk::Orientation::HORIZONTAL, 6};
    std::vector<ActiveFilter> m_shownChips;
    // Set while the bar writes its own controls from the model.
    bool m_applying = false;
};

} // namespace quillet
