#include "window/StyleSheet.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <set>

namespace quillet {

namespace {

// Status colours for text. The theme's own are made for icons and large
// marks: its green and orange are faint on the light background and its red
// on the dark one. Drawn toward the text colour, each keeps its hue and
// reaches 4.5:1 on both.
constexpr const char* kStatusTextColours = R"css(
@define-color status_error_text mix(@error_color, @theme_fg_color, 0.65);
@define-color status_success_text mix(@success_color, @theme_fg_color, 0.65);
@define-color status_warning_text mix(@warning_color, @theme_fg_color, 0.65);
)css";

} // namespace

void installStyleSheet(const char* css)
{
    // Sheets are static strings, so their address names them.
    static std::set<const char*> installed;
    const auto display = Gdk::Display::get_default();
    if (!display || installed.contains(css)) {
        return;
    }
    if (installed.empty()) {
        // Every sheet may use the status colours.
        installed.insert(kStatusTextColours);
        auto colours = Gtk::CssProvider::create();
        colours->load_from_data(kStatusTextColours);
        Gtk::StyleContext::add_provider_for_display(display, colours, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    installed.insert(css);
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace quillet
