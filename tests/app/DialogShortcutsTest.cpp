// Escape and Ctrl+W close the application's dialogs, as on the rest of the
// desktop. Under the virtual display a window need not get the keyboard
// focus, so each test looks up the key among the window's own shortcut
// controllers and runs what it is bound to, as GTK does for a key press.

#include "ShellTestSupport.h"
#include "support/RowNames.h"
#include "support/ShortcutPress.h"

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

using quillet::test::PrintTo;

struct CloseKeyCase {
    const char* name;
    guint keyval;
    GdkModifierType modifiers;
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
                         test::rowName);

} // namespace
