#pragma once

#include "browser/PRBrowserModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>

namespace quillet {

// The browser's footer: one red line per clone that failed to load, the
// model's error, the connection status with its popover, and "Open Review".
class BrowserFooter : public Gtk::Box {
public:
    BrowserFooter(std::shared_ptr<PRBrowserModel> model, std::function<void()> reconnect);

    void update();

    // "Open Review": the window makes it its default button.
    Gtk::Button& openButton() noexcept { return m_open; }
    const Gtk::Label& statusLabel() const noexcept { return m_statusText; }
    const Gtk::Label& errorLabel() const noexcept { return m_error; }
    const Gtk::Image& statusDot() const noexcept { return m_dot; }

private:
    std::shared_ptr<PRBrowserModel> m_model;
    std::function<void()> m_reconnectAction;
    Gtk::Box m_failures{Gtk::Orientation::VERTICAL, 10};
    std::vector<std::string> m_shownFailures;
    Gtk::Label m_error;
    Gtk::Box m_row{Gtk::Orientation::HORIZONTAL, 10};
    Gtk::MenuButton m_status;
    Gtk::Image m_dot;
    Gtk::Label m_statusText;
    Gtk::Popover m_popover;
    Gtk::Label m_message;
    Gtk::Button m_reconnect{"Reconnect"};
    Gtk::Button m_open{"Open Review"};
};

} // namespace quillet
