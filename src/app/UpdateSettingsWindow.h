#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace quillet {

class AppUpdater;

// The preferences window: the software-update settings of the updater.
// While the updater is not available, which on this platform is always, it
// offers no settings and says that the application does not update itself.
class UpdateSettingsWindow : public Gtk::Window {
public:
    explicit UpdateSettingsWindow(AppUpdater& updater);

    const Gtk::Box& form() const noexcept { return m_form; }
    Gtk::CheckButton& automaticChecksToggle() noexcept { return m_automaticChecks; }
    Gtk::CheckButton& automaticDownloadsToggle() noexcept { return m_automaticDownloads; }
    Gtk::Button& checkButton() noexcept { return m_check; }
    const Gtk::Label& note() const noexcept { return m_note; }

private:
    void refresh();

    AppUpdater& m_updater;
    Gtk::Box m_form;
    Gtk::Label m_title;
    Gtk::CheckButton m_automaticChecks;
    Gtk::CheckButton m_automaticDownloads;
    Gtk::Button m_check;
    Gtk::Label m_note;
};

} // namespace quillet
