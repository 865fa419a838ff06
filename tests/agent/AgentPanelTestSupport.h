#pragma once

// Driving the rows of the agent panel's popover menus as a click would.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <string>

namespace quillet::test {

// Clicks the menu row whose title is `title`; false when there is none or
// it is disabled.
inline bool clickRow(Gtk::Box& rows, const std::string& title)
{
    for (auto* child = rows.get_first_child(); child; child = child->get_next_sibling()) {
        auto* button = dynamic_cast<Gtk::Button*>(child);
        if (!button) {
            continue;
        }
        auto* label = dynamic_cast<Gtk::Label*>(button->get_child()->get_last_child());
        if (label && std::string(label->get_text()) == title) {
            if (!button->get_sensitive()) {
                return false;
            }
            g_signal_emit_by_name(button->gobj(), "clicked");
            return true;
        }
    }
    return false;
}

} // namespace quillet::test
