#pragma once

#include "browser/CatalogItem.h"

#include <glibmm/datetime.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillet {

// One row of the catalogue: icon, title with the open-window mark and the
// number, the clone and author, then badges (closed or merged, draft,
// signal, local drafts, labels) and the relative date. Recycled by the
// list: bound to one item at a time, redrawn when that item changes. All
// outside text is plain text.
class PRBrowserRow : public Gtk::Box {
public:
    PRBrowserRow();
    ~PRBrowserRow() override;

    void bind(const Glib::RefPtr<CatalogItem>& item);
    void unbind();
    // Re-reads the relative date against the clock.
    void refreshDate();
    // The context menu's "Open Review Window".
    std::function<void(const ReviewWindowKey&)> openRequested;

    const Gtk::Label& titleLabel() const noexcept { return m_title; }

private:
    void show();
    void showMenu(double x, double y);
    Gtk::Label* badge(const std::string& text);

    Glib::RefPtr<CatalogItem> m_item;
    sigc::connection m_changed;
    std::optional<Glib::DateTime> m_updated;
    Gtk::Image m_icon;
    Gtk::Box m_lines{Gtk::Orientation::VERTICAL, 7};
    Gtk::Box m_titleLine{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label m_title;
    Gtk::Image m_dot;
    Gtk::Label m_number;
    Gtk::Label m_repoLine;
    Gtk::Box m_badges{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_date;
    // The context menu, made on the first right click: most rows never
    // need one, and the list keeps a few hundred rows alive.
    std::unique_ptr<Gtk::PopoverMenu> m_menu;
};

} // namespace quillet
