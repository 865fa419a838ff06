/*
 * Holds the browser's style rules as one string and hands it to the shared installer.
 */
#include "browser/BrowserStyle.h"

#include "window/StyleSheet.h"

namespace quillet {

namespace {

// The class names are the only link to the widgets, which add them by text: a name changed on one
// side alone drops the styling without an error. Colours such as @accent_text are referred to but
// not defined here, so they must come from the theme or another sheet. Tints made from
// currentColor follow the text colour and so suit light and dark themes alike.
constexpr const char* kBrowserCss = R"CSS(
.pr-badge { padding: 2px 6px; border-radius: 999px; background: alpha(currentColor, 0.10); }
.pr-signal { color: @accent_text; }
.pr-drafts { color: @status_warning_text; }
.pr-window-dot { color: @accent_text; -gtk-icon-size: 6px; }
.pr-icon-ready { color: @accent_text; }
.pr-state-closed { color: @status_error_text; }
.pr-state-merged { color: mix(#9141ac, @theme_fg_color, 0.65); }
/* The theme's link blue reads too faintly on the dark window. */
.pr-clear, .pr-clear > label { color: @accent_text; }
/* A selected row is tinted, its texts keep their colours: the theme's solid
   accent fill would swallow the accent-coloured signals and icons. */
.pr-list > row:selected { background-color: alpha(@theme_selected_bg_color, 0.18); color: @theme_text_color; }
.pr-list > row:selected:hover { background-color: alpha(@theme_selected_bg_color, 0.24); }
.pr-row-title { font-weight: 600; }
.pr-chip { padding: 5px 8px; border-radius: 999px; background: alpha(@theme_selected_bg_color, 0.10); min-height: 0; }
.pr-chip image { -gtk-icon-size: 9px; }
.pr-search-row { padding: 10px; border-radius: 9px; background: alpha(currentColor, 0.06); }
.pr-search-row entry { background: none; box-shadow: none; border: none; outline: none; min-height: 0; }
.pr-error { color: @status_error_text; }
.pr-status-dot { -gtk-icon-size: 6px; }
.pr-status-dot.attention { color: @warning_color; }
.pr-overlay-card { padding: 24px; border-radius: 12px; background: alpha(@window_bg_color, 0.92); }
.pr-ready { color: @status_success_text; }
.pr-empty-icon { -gtk-icon-size: 30px; }
)CSS";

} // namespace

void installBrowserStyle()
{
    installStyleSheet(kBrowserCss);
}

} // namespace quillet
