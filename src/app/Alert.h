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
// of the chosen button, or the default's when the alert is closed otherwise.
struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons{"OK"};
    int defaultButton = 0;

    // Shows the alert over `parent` (or the application's active window).
    void show(Gtk::Window* parent, std::function<void(int chosen)> done = {}) const;
};

} // namespace quillet
