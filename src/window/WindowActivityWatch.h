#pragma once

// Follows whether the window a widget is shown in is the active one (the
// one with the keyboard), for as long as the widget is mapped. The diff page
// is told, so that it leaves its work ahead of need to the window in use.

#include <functional>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace quillet {

class WindowActivityWatch {
public:
    // `changed` runs with the new state whenever the widget's window turns
    // active or inactive, and when the widget is mapped into a window.
    WindowActivityWatch(GtkWidget* widget, std::function<void(bool)> changed);
    ~WindowActivityWatch();
    WindowActivityWatch(const WindowActivityWatch&) = delete;
    WindowActivityWatch& operator=(const WindowActivityWatch&) = delete;

    // Whether the widget's window is active; nothing while it is not mapped.
    std::optional<bool> active() const;

private:
    void watch();
    void unwatch();

    GtkWidget* m_widget = nullptr;
    std::function<void(bool)> m_changed;
    GtkWindow* m_window = nullptr; // while mapped; cleared if it goes first
    unsigned long m_handler = 0;   // its "notify::is-active" handler
    unsigned long m_map = 0;
    unsigned long m_unmap = 0;
};

} // namespace quillet
