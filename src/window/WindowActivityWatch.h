#pragma once

// Follows whether the window a widget is shown in is the one in use, for as
// long as the widget is mapped. The diff page is told, so that it leaves its
// work ahead of need to the window in use. A window of an application is in
// use while it is the application's active window (the one of its windows
// focused last), so switching to another program holds back nothing; a
// window without an application while it has the keyboard.

#include <functional>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GApplication GApplication;

namespace quillet {

class WindowActivityWatch {
public:
    // `changed` runs with the new state whenever the widget's window turns
    // active or inactive, and when the widget is mapped into a window.
    WindowActivityWatch(GtkWidget* widget, std::function<void(bool)> changed);
    ~WindowActivityWatch();
    WindowActivityWatch(const WindowActivityWatch&) = delete;
    WindowActivityWatch& operator=(const WindowActivityWatch&) = delete;

    // Whether the widget's window is in use; nothing while it is not mapped.
    std::optional<bool> active() const;

private:
    void watch();
    void unwatch();

    GtkWidget* m_widget = nullptr;
    std::function<void(bool)> m_changed;
    GtkWindow* m_window = nullptr;          // while mapped; cleared if it goes first
    unsigned long m_handler = 0;            // its "notify::is-active" handler
    GApplication* m_application = nullptr;  // the window's, while watched
    unsigned long m_applicationHandler = 0; // its "notify::active-window"
    unsigned long m_map = 0;
    unsigned long m_unmap = 0;
};

} // namespace quillet
