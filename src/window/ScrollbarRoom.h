#pragma once

#include <gtkmm/scrollbar.h>
#include <gtkmm/scrolledwindow.h>

namespace quillet {

// Whether `scroller`'s bars take room beside its content (classic bars)
// instead of floating over it. GTK floats them only when both the
// scroller's overlay-scrolling and the desktop's gtk-overlay-scrolling
// setting allow it; many Linux desktops turn the setting off. A view that
// measures its scroller's content must leave a classic bar its room: the
// bar otherwise covers, or scrolls away, the last row or line.
inline bool scrollbarsTakeRoom(const Gtk::ScrolledWindow& scroller)
{
    if (!scroller.get_overlay_scrolling()) {
        return true;
    }
    // The settings of the scroller's display, as GTK reads them for it.
    GtkSettings* settings = gtk_widget_get_settings(const_cast<GtkWidget*>(scroller.Gtk::Widget::gobj()));
    gboolean overlay = TRUE;
    g_object_get(settings, "gtk-overlay-scrolling", &overlay, nullptr);
    return overlay == FALSE;
}

// The room a classic `bar` takes across it (a vertical bar's width, a
// horizontal one's height), 0 for a bar that floats.
inline int scrollbarRoom(const Gtk::ScrolledWindow& scroller, const Gtk::Widget* bar, Gtk::Orientation across)
{
    if (bar == nullptr || !scrollbarsTakeRoom(scroller)) {
        return 0;
    }
    int minimum = 0;
    int natural = 0;
    int unused = 0;
    bar->measure(across, -1, minimum, natural, unused, unused);
    return minimum;
}

} // namespace quillet
