/*
 * Shows the updater's settings and keeps window and updater in step. A toggle or click goes
 * straight to the updater, and the updater's change signals lead back to one refresh that reads
 * its state again and rewrites the controls. The window stores no setting itself and holds the
 * updater by reference, so the updater must outlive it.
 */
#include "app/UpdateSettingsWindow.h"

#include "app/AppUpdater.h"
#include "window/DialogShortcuts.h"

namespace quillet {

UpdateSettingsWindow::UpdateSettingsWindow(AppUpdater& updater)
    : m_updater(updater)
    , m_form(Gtk::Orientation::VERTICAL, 12)
    , m_title("Software Updates")
    , m_automaticChecks("Automatically check for updates every hour")
    , m_automaticDownloads("Automatically download and install updates on quit")
    , m_check("Check for Updates…")
{
    set_title("Preferences");
    set_resizable(false);
    // Closing only hides the window, so the same object can be presented again with its handlers
    // still connected.
    set_hide_on_close(true);
    addCloseShortcuts(*this);

    m_form.set_margin(24);
    m_form.set_size_request(460, -1);

    m_title.set_halign(Gtk::Align::START);
    m_title.add_css_class("heading");
    m_automaticChecks.set_halign(Gtk::Align::START);
    m_automaticDownloads.set_halign(Gtk::Align::START);
    m_check.set_halign(Gtk::Align::START);
    m_note.set_halign(Gtk::Align::START);
    m_note.set_xalign(0.0F);
    m_note.set_wrap(true);
    m_note.add_css_class("caption");

    m_form.append(m_title);
    m_form.append(m_automaticChecks);
    m_form.append(m_automaticDownloads);
    m_form.append(m_check);
    m_form.append(m_note);
    set_child(m_form);

    // Connected before the first refresh: a toggle which that refresh switches on writes the value
    // just read back to the updater.
    m_automaticChecks.signal_toggled().connect(
        [this] { m_updater.setAutomaticallyChecksForUpdates(m_automaticChecks.get_active()); });
    m_automaticDownloads.signal_toggled().connect(
        [this] { m_updater.setAutomaticallyDownloadsUpdates(m_automaticDownloads.get_active()); });
    m_check.signal_clicked().connect([this] { m_updater.checkForUpdates(); });

    // Connecting through mem_fun ties each connection to the window's lifetime, so the updater's
    // signals no longer reach it once it is destroyed.
    for (auto* signal : {&updater.signalAvailableChanged(), &updater.signalCanCheckForUpdatesChanged(),
                         &updater.signalAutomaticChecksChanged(), &updater.signalAutomaticDownloadsChanged()}) {
        signal->connect(sigc::mem_fun(*this, &UpdateSettingsWindow::refresh));
    }
    // The signals report later changes only, so the state the updater has now is read once here.
    refresh();
}

void UpdateSettingsWindow::refresh()
{
    // set_active only emits "toggled" on a real change, so mirroring the
    // updater's value back into the toggle does not loop.
    m_automaticChecks.set_active(m_updater.automaticallyChecksForUpdates());
    m_automaticDownloads.set_active(m_updater.automaticallyDownloadsUpdates());
    // Automatic downloads depend on the automatic checks: with those off, the toggle still shows
    // its value but cannot be changed.
    m_automaticDownloads.set_sensitive(m_updater.automaticallyChecksForUpdates());
    m_check.set_sensitive(m_updater.canCheckForUpdates());
    // Settings that cannot apply are not offered greyed out: an idle
    // updater shows only what this build does about updates.
    const bool available = m_updater.available();
    for (Gtk::Widget* control :
         std::initializer_list<Gtk::Widget*>{&m_automaticChecks, &m_automaticDownloads, &m_check}) {
        control->set_visible(available);
    }
    m_note.set_text(available ? "You can also install an update by choosing to restart. Restarting ends agent sessions "
                                "and clears unsent text."
                              : std::string(AppUpdater::kNoSelfUpdate) + " " + AppUpdater::kHowToUpdate);
    // The note is the whole answer then, in the text colour.
    if (available) {
        m_note.add_css_class("dim-label");
    } else {
        // Availability can change while the window exists, so the class must be taken off again as
        // well as added.
        m_note.remove_css_class("dim-label");
    }
}

} // namespace quillet
