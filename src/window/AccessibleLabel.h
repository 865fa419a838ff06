#pragma once

#include <gtkmm/widget.h>

#include <gtk/gtk.h>

#include <string>

namespace quillet {

// The name assistive technologies read for `widget`, as plain text.
inline void setAccessibleLabel(Gtk::Widget& widget, const std::string& label)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

} // namespace quillet
