#pragma once

// Small pieces the inspector's panels, the editor sheet and the checks
// popover share: labels for outside text (always plain text, never
// markup), card boxes, buttons, and the section header of a list.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The inspector's style sheet, installed once per display.
void installInspectorStyle();

// A wrapping, start-aligned label of plain text with the given style classes.
Gtk::Label* textLabel(const std::string& text, std::initializer_list<const char*> classes = {});
// The start of an outside text for a label that shows at most `lines` lines
// of it, ellipsized: enough bytes to fill those lines at any width the
// inspector takes, then an ellipsis. A label lays out and ellipsizes its
// whole text whenever it is measured, seconds for a comment of 64 KiB
// without a space, of which it shows a few hundred characters.
std::string previewText(std::string_view text, int lines);
// Secondary caption text.
Gtk::Label* captionLabel(const std::string& text);
// Lines and paths: monospaced caption text.
Gtk::Label* linesLabel(const std::string& text, bool selectable);
// A failure message: red, selectable.
Gtk::Label* errorLabel(const std::string& text);
// A picture of a model symbol ("pencil", "clock" …) and a caption beside it.
Gtk::Box* symbolCaption(const std::string& symbol, const std::string& text);
// A borderless button calling `clicked`.
Gtk::Button* rowButton(const std::string& text, std::function<void()> clicked, bool enabled = true);
// The rounded, lightly filled box of a thread, draft or note.
Gtk::Box* cardBox(int spacing);

// The head of a list: its title, a spinner while the list loads, a refresh
// button on a live review and the last load failure underneath.
class ResourceHeader : public Gtk::Box {
public:
    ResourceHeader(const std::string& title, std::function<void()> refresh);

    void update(bool live, bool loading, const std::optional<std::string>& error);

    Gtk::Button& refreshButton() { return m_refresh; }
    Gtk::Spinner& spinner() { return m_spinner; }
    Gtk::Label& error() { return m_error; }

private:
    Gtk::Box m_row{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_title;
    Gtk::Spinner m_spinner;
    Gtk::Button m_refresh;
    Gtk::Label m_error;
};

} // namespace quillet
