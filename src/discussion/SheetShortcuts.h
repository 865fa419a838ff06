#pragma once

#include <functional>

namespace Gtk {
class Window;
} // namespace Gtk

namespace quillet {

// The keys of a write sheet: Ctrl+Return posts (seen before the text
// editor, which would otherwise take it as a line break) and Escape or
// Ctrl+W cancel. Each callback decides itself whether its button is
// usable now; a key that finds it disabled does nothing.
void addSheetShortcuts(Gtk::Window& sheet, std::function<void()> post, std::function<void()> cancel);

} // namespace quillet
