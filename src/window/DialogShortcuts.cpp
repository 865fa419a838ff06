#include "window/DialogShortcuts.h"

#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/window.h>

namespace quillet {

namespace {

constexpr const char* kCloseKeys = "Escape|<Control>w";
// GtkWindow's own action, which asks the window to close.
constexpr const char* kCloseAction = "window.close";

} // namespace

void addCloseShortcuts(Gtk::Window& dialog)
{
    auto controller = Gtk::ShortcutController::create();
    // Reached after the focused widget and popovers had their chance, so
    // Escape first ends an edit or closes a menu.
    controller->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
    controller->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(kCloseKeys), Gtk::NamedAction::create(kCloseAction)));
    dialog.add_controller(controller);
}

} // namespace quillet
