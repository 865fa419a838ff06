/*
 * Gives a sheet window its posting and cancelling keys through two shortcut controllers. They
 * differ in when they see a key: the posting one before the focused widget, the cancelling one
 * after it.
 */
#include "discussion/SheetShortcuts.h"

#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/window.h>

namespace quillet {

namespace {

constexpr const char* kPostKeys = "<Control>Return|<Control>KP_Enter";
constexpr const char* kCancelKeys = "Escape|<Control>w";

Glib::RefPtr<Gtk::Shortcut> shortcut(const char* keys, std::function<void()> run)
{
    // Returning true marks the key as handled even when the callback did nothing, so Ctrl+Return
    // pressed while posting is disabled does not go on to the editor and add a line break.
    auto action = Gtk::CallbackAction::create([run = std::move(run)](Gtk::Widget&, const Glib::VariantBase&) {
        run();
        return true;
    });
    return Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(keys), action);
}

} // namespace

void addSheetShortcuts(Gtk::Window& sheet, std::function<void()> post, std::function<void()> cancel)
{
    auto posting = Gtk::ShortcutController::create();
    posting->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    posting->add_shortcut(shortcut(kPostKeys, std::move(post)));
    sheet.add_controller(posting);

    // After the focused widget had its chance, so Escape first ends an
    // input method's edit.
    auto cancelling = Gtk::ShortcutController::create();
    cancelling->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
    cancelling->add_shortcut(shortcut(kCancelKeys, std::move(cancel)));
    sheet.add_controller(cancelling);
}

} // namespace quillet
