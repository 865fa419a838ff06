/*
 * Supplies the stylesheet of the write sheets and small factories for their wrapped texts and icon
 * rows. The widgets are managed, so the container they are appended to owns them.
 */
#include "discussion/SheetStyle.h"

#include "window/IconImage.h"
#include "window/StyleSheet.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace quillet {

namespace {

// Wider labels would widen the sheet instead of wrapping.
constexpr int kTextWidthChars = 60;

// Each rule applies only below a widget with the write-sheet class, which a sheet has to add to
// itself. The two status colours are only referred to by name here, so another loaded style has to
// define them.
constexpr const char* kStyle = R"css(
.write-sheet .draft-row { padding: 10px; border-radius: 6px; background-color: alpha(currentColor, 0.06); }
.write-sheet .editor-frame { border: 1px solid alpha(currentColor, 0.18); border-radius: 4px; }
.write-sheet .editor-frame textview { padding: 6px; }
.write-sheet .editor-frame textview text { background-color: transparent; }
.write-sheet .posted-mark { color: @status_success_text; }
.write-sheet .sheet-error { color: @status_error_text; }
.write-sheet .comment-author { font-weight: bold; }
.write-sheet button.link { padding-left: 0; padding-right: 0; margin-left: 0; }
)css";

} // namespace

void installSheetStyle()
{
    installStyleSheet(kStyle);
}

void wrapToSheet(Gtk::Label& label)
{
    label.set_xalign(0);
    label.set_wrap(true);
    // Breaks inside a word where needed: a long path without spaces would otherwise push the sheet
    // wider.
    label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label.set_max_width_chars(kTextWidthChars);
}

Gtk::Label* sheetText(const std::string& text, const char* cssClass)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    wrapToSheet(*label);
    if (cssClass) {
        label->add_css_class(cssClass);
    }
    return label;
}

Gtk::Box* labelledIcon(const char* iconName, const std::string& text, const char* cssClass)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    box->append(*iconImage(iconName));
    box->append(*Gtk::make_managed<Gtk::Label>(text));
    if (cssClass) {
        box->add_css_class(cssClass);
    }
    return box;
}

} // namespace quillet
