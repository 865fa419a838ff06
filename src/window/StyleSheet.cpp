#include "window/StyleSheet.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <set>

namespace quillet {

namespace {

// Status colours for text. The theme's own are made for icons and large
// marks: its green and orange are faint on the light background, and its red
// and its accent blue on the dark one. Drawn toward the text colour, each
// keeps its hue and reads at 4.5:1 or better on the window's backgrounds in
// both appearances. The theme's own error, warning and success labels take
// them too, and dimmed text and placeholders stay above 4.5:1 (the theme's
// 0.55 opacity leaves them near 3:1 on the light background).
constexpr const char* kStatusTextColours = R"css(
@define-color status_error_text mix(@error_color, @theme_fg_color, 0.65);
@define-color status_success_text mix(@success_color, @theme_fg_color, 0.65);
@define-color status_warning_text mix(@warning_color, @theme_fg_color, 0.65);
@define-color accent_text mix(@theme_selected_bg_color, @theme_fg_color, 0.6);
/* Links: the theme's link blue is 3.1 to 3.7:1 on the dark backgrounds (the
   window, views, popovers, cards) and its hover blue near 3.4:1 on the light
   ones. The accent drawn toward the text colour (white in the dark
   appearance, black in the light one) and lightened a little keeps a link's
   blue and reads at 5:1 or better on all of them. Every view draws its
   links in it: labels' Markdown links, link buttons, the inspector's link
   rows. */
@define-color link_text shade(mix(@theme_selected_bg_color, @theme_text_color, 0.4), 1.2);
link:not(:disabled), button.link:not(:disabled) { color: @link_text; }
*:selected link:not(:disabled), *:selected button.link:not(:disabled) {
  color: mix(@theme_selected_fg_color, @theme_selected_bg_color, 0.2);
}
label.error { color: @status_error_text; }
label.warning, image.warning { color: @status_warning_text; }
label.success { color: @status_success_text; }
.dim-label { opacity: 0.75; }
entry > text > placeholder { opacity: 0.75; }
/* A flat destructive button (Delete on the inspector's cards) draws its
   label in the theme's red, which on the dark background is near 1.7:1. */
button.destructive-action.flat:not(:disabled) { color: @status_error_text; }
/* White on the light theme's accent blue is 3.8:1; a shade darker holds
   4.5:1. Hovered and pressed, the theme's own are darker already. */
button.suggested-action:not(.flat):not(:disabled):not(:hover):not(:active):not(:checked) {
  background-image: image(mix(@theme_selected_bg_color, black, 0.18));
}
)css";

} // namespace

void installSharedStyle()
{
    static bool installed = false;
    const auto display = Gdk::Display::get_default();
    if (!display || installed) {
        return;
    }
    installed = true;
    // A selectable label (an error, a location, About's name) that takes
    // the focus as its window opens, or gets it back as a sheet closes,
    // would show all of its text selected; it is selected by the mouse or
    // the keyboard when the user means it.
    if (const auto settings = Gtk::Settings::get_for_display(display)) {
        settings->property_gtk_label_select_on_focus() = false;
    }
    auto colours = Gtk::CssProvider::create();
    colours->load_from_data(kStatusTextColours);
    Gtk::StyleContext::add_provider_for_display(display, colours, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void installStyleSheet(const char* css)
{
    // Sheets are static strings, so their address names them.
    static std::set<const char*> installed;
    const auto display = Gdk::Display::get_default();
    if (!display || installed.contains(css)) {
        return;
    }
    // Every sheet may use the status colours.
    installSharedStyle();
    installed.insert(css);
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace quillet
