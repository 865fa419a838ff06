#pragma once

#include <gtkmm/image.h>

#include <string>

namespace quillet {

// A managed image of a themed (symbolic) icon. Gtk::Image's string
// constructor takes a file name, not an icon name.
inline Gtk::Image* iconImage(const std::string& iconName)
{
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName);
    return image;
}

} // namespace quillet
