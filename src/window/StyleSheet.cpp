#include "window/StyleSheet.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <set>

namespace quillet {

void installStyleSheet(const char* css)
{
    // Sheets are static strings, so their address names them.
    static std::set<const char*> installed;
    const auto display = Gdk::Display::get_default();
    if (!display || installed.contains(css)) {
        return;
    }
    installed.insert(css);
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace quillet
