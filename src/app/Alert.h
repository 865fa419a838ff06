#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
} // namespace Gtk

namespace quillet {

// A modal alert: a message, optional informative text and buttons, the
// first of them the default (Return chooses it). `done` receives the index
// of the chosen button, or the default's when the alert is closed otherwise
// (Escape, Ctrl+W, the window's close button).
struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons{"OK"};
    int defaultButton = 0;
    // The button that destroys something, drawn as such; none when negative.
    int destructiveButton = -1;

    // Shows the alert over `parent` (or the application's active window).
    void show(Gtk::Window* parent, std::function<void(int chosen)> done = {}) const;
};

} // namespace quillet
