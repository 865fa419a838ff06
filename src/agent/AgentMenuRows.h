#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include <functional>
#include <string>

namespace quillet {

// Rows of the agent panel's menus, which are popovers of plain rows: a
// checkmark column, a title and a tooltip per row, section headings and
// inactive notes.
namespace menu_rows {

// A flat row button; the checkmark column is kept even when empty so that
// titles line up.
inline Gtk::Button* choice(const std::string& title, bool checked, const std::string& tooltip,
                           std::function<void()> action)
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* mark = Gtk::make_managed<Gtk::Image>();
    mark->set_from_icon_name("object-select-symbolic");
    mark->set_opacity(checked ? 1.0 : 0.0);
    row->append(*mark);
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_xalign(0);
    label->set_hexpand(true);
    row->append(*label);
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_child(*row);
    button->add_css_class("flat");
    button->add_css_class("agent-menu-row");
    if (!tooltip.empty()) {
        button->set_tooltip_text(tooltip);
    }
    button->signal_clicked().connect(std::move(action));
    return button;
}

inline Gtk::Label* heading(const std::string& text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->add_css_class("agent-menu-heading");
    label->add_css_class("dim-label");
    return label;
}

inline Gtk::Label* note(const std::string& text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_max_width_chars(32);
    label->add_css_class("agent-menu-note");
    label->add_css_class("dim-label");
    return label;
}

inline Gtk::Separator* divider()
{
    return Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
}

// Empties a menu's box before it is filled again.
inline void clear(Gtk::Box& box)
{
    while (Gtk::Widget* child = box.get_first_child()) {
        box.remove(*child);
    }
}

} // namespace menu_rows

} // namespace quillet
