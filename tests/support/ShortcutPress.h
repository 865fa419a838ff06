#pragma once

// Under the virtual display a window need not get the keyboard focus, and
// GTK 4 offers no way to inject key events; tests look a key up among a
// window's own shortcut controllers and run what it is bound to, as GTK
// does for a key press.

#include <gtk/gtk.h>
#include <gtkmm/window.h>

namespace quillet::test {

inline bool triggeredBy(GtkShortcutTrigger* trigger, guint keyval, GdkModifierType modifiers)
{
    if (GTK_IS_ALTERNATIVE_TRIGGER(trigger)) {
        auto* alternative = GTK_ALTERNATIVE_TRIGGER(trigger);
        return triggeredBy(gtk_alternative_trigger_get_first(alternative), keyval, modifiers)
            || triggeredBy(gtk_alternative_trigger_get_second(alternative), keyval, modifiers);
    }
    if (GTK_IS_KEYVAL_TRIGGER(trigger)) {
        auto* key = GTK_KEYVAL_TRIGGER(trigger);
        return gtk_keyval_trigger_get_keyval(key) == keyval && gtk_keyval_trigger_get_modifiers(key) == modifiers;
    }
    return false;
}

// Runs the shortcut the window binds to the key; false when there is none.
inline bool pressOn(Gtk::Window& window, guint keyval, GdkModifierType modifiers)
{
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window.gobj()));
    bool pressed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !pressed; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_SHORTCUT_CONTROLLER(controller)
            && gtk_event_controller_get_propagation_phase(controller) != GTK_PHASE_NONE) {
            auto* shortcuts = G_LIST_MODEL(controller);
            for (guint j = 0; j < g_list_model_get_n_items(shortcuts) && !pressed; ++j) {
                auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, j));
                if (triggeredBy(gtk_shortcut_get_trigger(shortcut), keyval, modifiers)) {
                    pressed = gtk_shortcut_action_activate(
                        gtk_shortcut_get_action(shortcut), GTK_SHORTCUT_ACTION_EXCLUSIVE,
                        gtk_event_controller_get_widget(controller), gtk_shortcut_get_arguments(shortcut));
                }
                g_object_unref(shortcut);
            }
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return pressed;
}

} // namespace quillet::test
