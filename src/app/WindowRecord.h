#pragma once

#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>

namespace quillet {

// A window registered with the workspace: held weakly, never kept alive,
// with the observation of its close, which runs the close action on a later
// turn of the main loop (after the window's own close handling). Destroying
// the record ends the observation.
class WindowRecord {
public:
    WindowRecord(const std::shared_ptr<Gtk::Window>& window, std::function<void()> closeAction) : m_window(window)
    {
        m_observer = window->signal_close_request().connect(
            [closeAction] {
                Glib::signal_idle().connect_once(closeAction);
                return false;
            },
            false);
    }
    ~WindowRecord() { m_observer.disconnect(); }
    WindowRecord(const WindowRecord&) = delete;
    WindowRecord& operator=(const WindowRecord&) = delete;

    // The window while it exists.
    std::shared_ptr<Gtk::Window> live() const { return m_window.lock(); }

private:
    std::weak_ptr<Gtk::Window> m_window;
    sigc::connection m_observer;
};

} // namespace quillet
