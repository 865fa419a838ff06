/*
 * Builds the inspector's small widgets and shortens long outside text before it reaches a label.
 * The label helpers build on textLabel, which fixes plain text, wrapping and alignment, and add
 * style classes that the style sheet here or the theme gives a look. The helpers return managed
 * widgets, which belong to the container they are put in. ResourceHeader instead holds its parts
 * as members and is brought up to date through update.
 */
#include "discussion/InspectorWidgets.h"

#include "core/CountedText.h"
#include "core/UnicodeText.h"
#include "window/IconImage.h"
#include "window/StyleSheet.h"
#include "window/SymbolIcons.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <glib.h>

#include <algorithm>
#include <memory>

namespace quillet {

namespace {

// Named colours of GTK's Adwaita, so the inspector reads well in light and
// dark alike.
constexpr const char* kInspectorStyle = R"css(
.inspector { background-color: @theme_base_color; }
.inspector-tabs { padding: 12px; }
.inspector-tabs button { padding: 3px 5px; min-width: 0; }
.inspector-tabs button label { font-size: 0.85em; }
.inspector-card button.flat { padding: 2px 6px; min-width: 0; min-height: 24px; }
/* A panel's disabled button still says something (Show on a draft whose
   lines the diff lacks, "Draft on selected lines" before lines are
   selected): dimmed, but at 3:1 rather than the theme's 2.8:1. */
.inspector-panel button:disabled { color: mix(@theme_fg_color, @theme_bg_color, 0.35); }
.link-button { padding: 0; min-height: 0; }
.link-button label { color: @link_text; text-decoration-line: underline; }
.inspector-panel { padding: 16px 16px 0 16px; }
.inspector-list { background-color: transparent; }
.inspector-list > row { padding: 0 0 12px 0; background-color: transparent; }
.inspector-card { padding: 10px; border-radius: 6px; background-color: alpha(currentColor, 0.06); }
.inspector-card.selected-thread { box-shadow: inset 0 0 0 2px alpha(@theme_selected_bg_color, 0.8); }
.inspector-error { color: @status_error_text; }
.check-failed { color: @status_error_text; }
.check-pending { color: @status_warning_text; }
.group-path { font-weight: 600; }
.monospace { font-family: monospace; }
.editor-body { border: 1px solid alpha(currentColor, 0.15); border-radius: 4px; }
.editor-sheet { padding: 20px; }
.checks-popover-content { padding: 16px; }
.verdict { font-weight: bold; }
)css";

// Lets unique_ptr release strings that GLib allocated, which must go back through g_free and not
// delete.
struct GFree {
    void operator()(gchar* text) const noexcept { g_free(text); }
};

// Lowercases by Unicode rules, not byte by byte, so a title with accented letters comes out whole.
// The result is copied before the GLib string is freed.
std::string lowerCased(const std::string& text)
{
    std::unique_ptr<gchar, GFree> lower(g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size())));
    return lower.get();
}

} // namespace

void installInspectorStyle()
{
    installStyleSheet(kInspectorStyle);
}

std::string previewText(std::string_view text, int lines)
{
    // A line of the widest inspector holds about a hundred and fifty
    // characters of a narrow script, and no line holds this many bytes.
    constexpr std::size_t kBytesPerLine = 512;
    // The limit is in bytes: 3 lines give 1536, and zero or a negative count is raised to one
    // line, 512. Raising it before the cast matters, as a negative int would become a huge size.
    return unicode::boundedText(text, kBytesPerLine * static_cast<std::size_t>(std::max(lines, 1)));
}

// Keeps the start of a long text and says how many characters were left out, optionally followed
// by whereWhole. Text within kCutPreviewBytes comes back whole, without a note.
std::string cutPreview(std::string_view text, std::string_view whereWhole)
{
    // Repair comes before measuring: replacing invalid bytes can lengthen the text, and the UTF-8
    // steps below need valid input.
    std::unique_ptr<gchar, GFree> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string_view whole(valid.get());
    if (whole.size() <= kCutPreviewBytes) {
        return std::string(whole);
    }
    // Finds the last character start at or before the limit, so no character is split. With a
    // limit of 10 and a three-byte character at offset 9, the cut falls at 9; with a character
    // starting at 10, all 10 bytes stay.
    const gchar* cut = g_utf8_find_prev_char(whole.data(), whole.data() + kCutPreviewBytes + 1);
    const auto head = static_cast<std::size_t>(cut - whole.data());
    // Counts characters, not bytes, from the cut on. The text is longer than the limit here, so at
    // least one is left.
    const glong rest = g_utf8_strlen(cut, static_cast<gssize>(whole.size() - head));
    std::string preview(whole.substr(0, head));
    preview += "\u2026\n(" + groupedNumber(static_cast<std::size_t>(rest))
        + (rest == 1 ? " more character" : " more characters");
    if (!whereWhole.empty()) {
        preview += "; ";
        preview += whereWhole;
    }
    preview += ")";
    return preview;
}

Gtk::Label* textLabel(const std::string& text, std::initializer_list<const char*> classes)
{
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_use_markup(false);
    label->set_text(text);
    label->set_wrap(true);
    // Breaks inside a word when it has to, so a long path or unbroken string does not force the
    // panel wider.
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    for (const char* name : classes) {
        label->add_css_class(name);
    }
    return label;
}

Gtk::Label* captionLabel(const std::string& text)
{
    return textLabel(text, {"caption", "dim-label"});
}

Gtk::Label* linesLabel(const std::string& text, bool selectable)
{
    auto* label = textLabel(text, {"caption", "monospace"});
    label->set_selectable(selectable);
    return label;
}

// Selectable, so the message can be copied.
Gtk::Label* errorLabel(const std::string& text)
{
    auto* label = textLabel(text, {"inspector-error"});
    label->set_selectable(true);
    return label;
}

Gtk::Box* symbolCaption(const std::string& symbol, const std::string& text)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    box->add_css_class("caption-heading");
    box->add_css_class("dim-label");
    box->append(*iconImage(iconNameForSymbol(symbol)));
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_text(text);
    box->append(*label);
    return box;
}

// enabled is applied once, at creation; a later change needs a new button or a call on this one.
// The button keeps clicked, so whatever it captures must stay valid as long as the button can be
// pressed.
Gtk::Button* rowButton(const std::string& text, std::function<void()> clicked, bool enabled)
{
    auto* button = Gtk::make_managed<Gtk::Button>(text);
    button->add_css_class("flat");
    button->set_sensitive(enabled);
    button->signal_clicked().connect(std::move(clicked));
    return button;
}

Gtk::Box* cardBox(int spacing)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, spacing);
    box->add_css_class("inspector-card");
    return box;
}

ResourceHeader::ResourceHeader(const std::string& title, std::function<void()> refresh)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 4)
{
    m_title.set_text(title);
    m_title.add_css_class("heading");
    m_title.set_xalign(0);
    // The title takes the spare width, which pushes the spinner and refresh button to the end, and
    // is ellipsized when space runs short.
    m_title.set_hexpand(true);
    m_title.set_ellipsize(Pango::EllipsizeMode::END);
    m_row.append(m_title);
    m_spinner.set_size_request(16, 16);
    m_row.append(m_spinner);
    m_refresh.set_child(*iconImage(iconNameForSymbol("arrow.clockwise")));
    m_refresh.add_css_class("flat");
    m_refresh.set_tooltip_text("Refresh " + lowerCased(title));
    m_refresh.signal_clicked().connect(std::move(refresh));
    m_row.append(m_refresh);
    append(m_row);

    m_error.add_css_class("inspector-error");
    m_error.set_selectable(true);
    m_error.set_wrap(true);
    m_error.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_error.set_xalign(0);
    append(m_error);
    // Starts with the spinner, refresh button and error hidden; the refresh button appears only
    // after an update with live set.
    update(false, false, std::nullopt);
}

void ResourceHeader::update(bool live, bool loading, const std::optional<std::string>& error)
{
    m_spinner.set_visible(loading);
    m_spinner.set_spinning(loading);
    m_refresh.set_visible(live);
    m_error.set_visible(error.has_value());
    // The text is set only when it differs, so repeated updates with the same message leave a
    // selection in it alone. Without an error the label is hidden and emptied.
    if (std::string(m_error.get_text()) != error.value_or("")) {
        m_error.set_text(error.value_or(""));
    }
}

} // namespace quillet
