#pragma once

namespace Gtk {
class Window;
} // namespace Gtk

namespace quillet {

// Escape and Ctrl+W close `dialog`, as they close every dialog of the
// desktop. Closing runs the window's own close rule (hiding a window that
// hides on close).
void addCloseShortcuts(Gtk::Window& dialog);

} // namespace quillet
