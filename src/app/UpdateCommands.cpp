#include "app/UpdateCommands.h"

#include "app/AppUpdater.h"
#include "window/DialogShortcuts.h"

#include <gtkmm/aboutdialog.h>
#include <gtkmm/applicationwindow.h>
#include <glibmm/main.h>

#include <string>

namespace quillet {

Glib::RefPtr<Gio::Menu> UpdateCommands::section()
{
    auto section = Gio::Menu::create();
    for (const auto& [label, action] :
         {std::pair{"About Quillet App", kAbout}, std::pair{"Check for Updates\u2026", kCheckForUpdates}}) {
        auto item = Gio::MenuItem::create(label, std::string("win.") + action);
        // Windows other than the browser do not have the actions.
        item->set_attribute_value("hidden-when", Glib::Variant<Glib::ustring>::create("action-missing"));
        section->append_item(item);
    }
    return section;
}

void UpdateCommands::install(Gtk::ApplicationWindow& window, AppUpdater& updater)
{
    Gtk::Window* parent = &window;
    window.add_action(kAbout, [parent] { showAbout(*parent); });
    auto check = window.add_action(kCheckForUpdates, [&updater] {
        if (updater.canCheckForUpdates()) {
            updater.checkForUpdates();
        }
    });
    check->set_enabled(updater.canCheckForUpdates());
    auto connection = updater.signalCanCheckForUpdatesChanged().connect(
        [check, &updater] { check->set_enabled(updater.canCheckForUpdates()); });
    window.signal_destroy().connect([connection]() mutable { connection.disconnect(); });
}

Gtk::AboutDialog& UpdateCommands::showAbout(Gtk::Window& parent)
{
    // Deleted once hidden, outside the handler of the close that hid it.
    auto* dialog = new Gtk::AboutDialog();
    dialog->set_program_name(kProgramName);
    dialog->set_version(QUILLET_VERSION);
    dialog->set_logo_icon_name(kIconName);
    dialog->set_comments("Review GitHub pull requests from local clones.");
    dialog->set_transient_for(parent);
    dialog->set_modal(true);
    dialog->set_hide_on_close(true);
    addCloseShortcuts(*dialog);
    dialog->signal_hide().connect([dialog] { Glib::signal_idle().connect_once([dialog] { delete dialog; }); });
    dialog->present();
    return *dialog;
}

} // namespace quillet
