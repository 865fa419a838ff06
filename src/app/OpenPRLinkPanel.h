#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace quillet {

class NativeWorkspace;

// The link panel: a pull-request link typed or pasted by the reviewer, the
// workspace's link error, the way to add the clone a link needs, and the
// browser bookmarklet. Made once by the workspace and kept; closing it (also
// Escape or Cancel) only hides it, keeping the text and the error.
class OpenPRLinkPanel : public Gtk::Window {
public:
    static constexpr const char* kTitle = "Open Pull Request";
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 260;

    explicit OpenPRLinkPanel(NativeWorkspace& workspace);

    Gtk::Entry& entry() noexcept { return m_entry; }
    const Gtk::Label& errorLabel() const noexcept { return m_error; }
    Gtk::Button& openButton() noexcept { return m_open; }
    Gtk::Button& cancelButton() noexcept { return m_cancel; }

private:
    void refresh();

    NativeWorkspace& m_workspace;
    Gtk::Box m_content{Gtk::Orientation::VERTICAL, 14};
    Gtk::Label m_title{"Open pull request"};
    Gtk::Entry m_entry;
    Gtk::Label m_hint{"Paste a PR link outside a text field, or use Ctrl+L from any window."};
    Gtk::Label m_error;
    Gtk::Box m_buttons{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button m_addClone{"Add matching clone\u2026"};
    Gtk::Button m_bookmarklet{"Copy browser bookmarklet"};
    Gtk::Button m_cancel{"Cancel"};
    Gtk::Button m_open{"Open"};
    Gtk::Label m_note{"Create a browser bookmark and paste the copied bookmarklet as its URL. It opens the current "
                      "GitHub PR in Quillet App."};
    bool m_refreshing = false;
};

} // namespace quillet
