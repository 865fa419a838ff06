#pragma once

#include <gtkmm/scrolledwindow.h>

namespace quillet {

// Makes `inner`, a scroller inside the Markdown view (a wide table, a long
// code block), take only horizontal scrolling: a vertical wheel or swipe
// over it moves the view's own scroller (the conversation, an inspector
// list) instead of stopping there. Shift with the wheel still scrolls
// `inner` sideways, as GTK does.
void passVerticalScrolling(Gtk::ScrolledWindow& inner);

// The nearest scroller around `widget` that can move vertically, or null.
GtkScrolledWindow* nearestVerticalScroller(GtkWidget* widget);

} // namespace quillet
