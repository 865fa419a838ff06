#pragma once

#include <optional>
#include <string>

namespace Gtk {
class Window;
} // namespace Gtk

namespace quillet {

class SettingsStore;

// A window's frame kept by name in the settings store: its size and whether
// it was maximised, as JSON text ({"width", "height", "maximized"}).
struct WindowFrame {
    int width = 0;
    int height = 0;
    bool maximized = false;

    // Absent for a missing or unreadable entry, or one with no usable size.
    static std::optional<WindowFrame> read(SettingsStore& store, const std::string& name);
    void write(SettingsStore& store, const std::string& name) const;

    // The window's current frame.
    static WindowFrame of(const Gtk::Window& window);
    void applyTo(Gtk::Window& window) const;

    // Restores the window's frame from `name` (a name with no saved frame
    // leaves its default size) and saves it there whenever the window is
    // hidden, closed or destroyed.
    static void autosave(Gtk::Window& window, const std::string& name, SettingsStore& store);
};

} // namespace quillet
