/*
 * Shows an alert as a GTK message dialog that frees itself once answered. Each button's index
 * doubles as its GTK response code, so one response handler serves both button clicks and closing.
 * It hides the dialog, queues its deletion and then calls `done`.
 */
#include "app/Alert.h"

#include "window/DialogShortcuts.h"

#include <giomm/application.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>

#include <memory>

namespace quillet {

void Alert::show(Gtk::Window* parent, std::function<void(int chosen)> done) const
{
    if (parent == nullptr) {
        if (auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
            parent = app->get_active_window();
        }
    }
    // Owned by itself until it is answered.
    auto* dialog = parent != nullptr
        ? new Gtk::MessageDialog(*parent, message, false, Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true)
        : new Gtk::MessageDialog(message, false, Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true);
    if (!informativeText.empty()) {
        dialog->set_secondary_text(informativeText);
    }
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        auto* button = dialog->add_button(buttons[index], static_cast<int>(index));
        if (static_cast<int>(index) == destructiveButton) {
            button->add_css_class("destructive-action");
        }
    }
    addCloseShortcuts(*dialog);
    const int fallback = buttons.empty() ? -1 : defaultButton;
    if (fallback >= 0) {
        dialog->set_default_response(fallback);
    }
    dialog->set_hide_on_close(true);
    auto answered = std::make_shared<bool>(false);
    dialog->signal_response().connect([dialog, done, fallback, answered](int response) {
        // Stops a second response, which would otherwise queue a second delete.
        if (*answered) {
            return;
        }
        *answered = true;
        dialog->hide();
        // Deletion waits for the main loop because the dialog is still emitting the signal that
        // runs this handler.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
        if (done) {
            // GTK's own close responses are negative: with a default of 0, Escape reports 0, while
            // clicking the second button reports 1.
            done(response >= 0 ? response : fallback);
        }
    });
    dialog->present();
}

} // namespace quillet
