#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace quillet {

class NativeWorkspace;

// The link panel: a pull-request link typed or pasted by the reviewer, the
// workspace's link error, and the way to add the clone a link needs. Made
// once by the workspace and kept; closing it only hides it.
class OpenPRLinkPanel : public Gtk::Window {
public:
    static constexpr const char* kTitle = "Open Pull Request";

    explicit OpenPRLinkPanel(NativeWorkspace& workspace);

    Gtk::Entry& entry() noexcept { return m_entry; }
    const Gtk::Label& errorLabel() const noexcept { return m_error; }
    Gtk::Button& openButton() noexcept { return m_open; }
    Gtk::Button& addCloneButton() noexcept { return m_addClone; }

private:
    void refresh();
    void open();

    NativeWorkspace& m_workspace;
    Gtk::Box m_content{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label m_prompt;
    Gtk::Entry m_entry;
    Gtk::Label m_error;
    Gtk::Box m_buttons{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button m_addClone{"Add Local Clone\u2026"};
    Gtk::Button m_cancel{"Cancel"};
    Gtk::Button m_open{"Open"};
    bool m_refreshing = false;
};

} // namespace quillet
