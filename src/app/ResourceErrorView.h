#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace quillet {

// Shown in place of the browser when the application's resources cannot be
// read: what went wrong and a way to quit.
class ResourceErrorView : public Gtk::Box {
public:
    static constexpr const char* kTitle = "Unable to Load App Resources";

    ResourceErrorView(const std::string& message, std::function<void()> quit);

    const Gtk::Label& title() const noexcept { return m_title; }
    const Gtk::Label& message() const noexcept { return m_message; }
    Gtk::Button& quitButton() noexcept { return m_quit; }

private:
    Gtk::Label m_title;
    Gtk::Label m_message;
    Gtk::Button m_quit{"Quit"};
};

} // namespace quillet
