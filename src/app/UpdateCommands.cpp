#include "app/UpdateCommands.h"

#include "app/Alert.h"
#include "app/AppUpdater.h"
#include "window/DialogShortcuts.h"

#include <gtkmm/aboutdialog.h>
#include <gtkmm/applicationwindow.h>
#include <glibmm/main.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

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
    // An idle updater cannot check: the command then says so, where a
    // disabled item would leave the reviewer guessing why.
    auto check = window.add_action(kCheckForUpdates, [&updater, parent] {
        if (updater.canCheckForUpdates()) {
            updater.checkForUpdates();
        } else if (!updater.available()) {
            Alert{AppUpdater::kNoSelfUpdate, AppUpdater::kHowToUpdate}.show(parent);
        }
    });
    const auto enable = [check, &updater] {
        check->set_enabled(updater.canCheckForUpdates() || !updater.available());
    };
    enable();
    auto canCheck = updater.signalCanCheckForUpdatesChanged().connect(enable);
    auto available = updater.signalAvailableChanged().connect(enable);
    window.signal_destroy().connect([canCheck, available]() mutable {
        canCheck.disconnect();
        available.disconnect();
    });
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
    // Its texts (name, version, comments) are selectable labels, and the
    // first took the focus as the dialog opened, showing a caret in the
    // name. They stay selectable with the mouse.
    std::vector<Gtk::Widget*> pending{dialog};
    while (!pending.empty()) {
        Gtk::Widget* widget = pending.back();
        pending.pop_back();
        if (auto* label = dynamic_cast<Gtk::Label*>(widget); label && label->get_selectable()) {
            label->set_focusable(false);
        }
        for (auto* child = widget->get_first_child(); child != nullptr; child = child->get_next_sibling()) {
            pending.push_back(child);
        }
    }
    dialog->signal_hide().connect([dialog] { Glib::signal_idle().connect_once([dialog] { delete dialog; }); });
    dialog->present();
    return *dialog;
}

} // namespace quillet
