// Escape and Ctrl+W close the application's dialogs, as on the rest of the
// desktop. Under the virtual display a window need not get the keyboard
// focus, so each test looks up the key among the window's own shortcut
// controllers and runs what it is bound to, as GTK does for a key press.

#include "ShellTestSupport.h"

#include "app/AppUpdater.h"
#include "app/OpenPRLinkPanel.h"
#include "app/UpdateCommands.h"
#include "app/UpdateSettingsWindow.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/applicationwindow.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

bool triggeredBy(GtkShortcutTrigger* trigger, guint keyval, GdkModifierType modifiers)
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
bool pressOn(Gtk::Window& window, guint keyval, GdkModifierType modifiers)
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
                    pressed = gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut),
                                                           GTK_SHORTCUT_ACTION_EXCLUSIVE,
                                                           gtk_event_controller_get_widget(controller),
                                                           gtk_shortcut_get_arguments(shortcut));
                }
                g_object_unref(shortcut);
            }
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return pressed;
}

struct CloseKeyCase {
    const char* name;
    guint keyval;
    GdkModifierType modifiers;

    friend void PrintTo(const CloseKeyCase& key, std::ostream* out) { *out << key.name; }
};

class DialogCloseKeys : public testing::TestWithParam<CloseKeyCase> {
protected:
    void SetUp() override { ensureGtk(); }

    void expectClosedByKey(Gtk::Window& dialog)
    {
        dialog.present();
        ASSERT_TRUE(dialog.get_visible());
        EXPECT_TRUE(pressOn(dialog, GetParam().keyval, GetParam().modifiers)) << "the key is bound to nothing";
        EXPECT_FALSE(dialog.get_visible());
        // Closed as the dialog closes: hidden, kept for the next time.
        dialog.present();
        EXPECT_TRUE(dialog.get_visible());
        dialog.hide();
    }
};

TEST_P(DialogCloseKeys, ClosePreferences)
{
    AppUpdater updater;
    UpdateSettingsWindow preferences(updater);
    expectClosedByKey(preferences);
}

TEST_P(DialogCloseKeys, CloseTheLinkPanel)
{
    auto workspace = offlineWorkspace();
    OpenPRLinkPanel panel(*workspace);
    expectClosedByKey(panel);
}

TEST_P(DialogCloseKeys, CloseTheAboutDialog)
{
    Gtk::ApplicationWindow parent;
    auto& about = UpdateCommands::showAbout(parent);
    ASSERT_TRUE(about.get_visible());
    EXPECT_TRUE(pressOn(about, GetParam().keyval, GetParam().modifiers)) << "the key is bound to nothing";
    EXPECT_FALSE(about.get_visible());
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogCloseKeys,
                         testing::Values(CloseKeyCase{"Escape", GDK_KEY_Escape, GdkModifierType(0)},
                                         CloseKeyCase{"CtrlW", GDK_KEY_w, GDK_CONTROL_MASK}),
                         [](const testing::TestParamInfo<CloseKeyCase>& info) { return std::string(info.param.name); });

} // namespace
