#pragma once

#include <gtkmm/widget.h>

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace quillet {

// Sets `widget`'s tooltip unless it already reads `text` (an empty text is
// no tooltip, as GTK has it). GTK asks the display where the pointer is on
// every set, a round trip to the X server, so a refresh that runs often
// sets only what changed.
inline void setTooltipIfChanged(Gtk::Widget& widget, const std::string& text)
{
    const char* current = gtk_widget_get_tooltip_text(widget.gobj());
    if (std::string_view(current ? current : "") == text) {
        return;
    }
    widget.set_tooltip_text(text);
}

} // namespace quillet
