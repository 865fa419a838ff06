/*
 * Checks an updater that never finds or offers an update, and the settings window built on it. The
 * updater still keeps two preferences, automatic checks (on at first) and automatic downloads (off
 * at first), and announces a change of either by a signal. The window takes a reference to the
 * updater, and its toggles and the updater's flags are expected to follow each other.
 */
#include "app/AppUpdater.h"
#include "app/UpdateSettingsWindow.h"
#include "core/NativeRun.h"

#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quillet::AppUpdater;
using quillet::UpdateSettingsWindow;

namespace {

struct SignalCounts {
    int canCheck = 0;
    int available = 0;
    int automaticChecks = 0;
    int automaticDownloads = 0;
};

TEST(AppUpdater, StaysIdleAndCannotCheck)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/opt/quillet/bin/quillet"},
          std::vector<std::string>{"/opt/quillet/bin/quillet", "--smoke-test"},
          std::vector<std::string>{"/opt/quillet/bin/quillet", "--verify-package"}}) {
        // Set before the updater is built, so that it sees this row's command line from the start.
        quillet::NativeRun::overrideArgumentsForTesting(arguments);
        AppUpdater updater;
        int changes = 0;
        // The loop over a braced list works because the four signals have one type. They share a
        // counter, since none of them may fire.
        for (auto* signal : {&updater.signalAvailableChanged(), &updater.signalCanCheckForUpdatesChanged(),
                             &updater.signalAutomaticChecksChanged(), &updater.signalAutomaticDownloadsChanged()}) {
            signal->connect([&changes] { ++changes; });
        }
        updater.start();
        // A second start must be as quiet as the first.
        updater.start();
        updater.checkForUpdates();
        EXPECT_FALSE(updater.available()) << arguments.back();
        EXPECT_FALSE(updater.canCheckForUpdates()) << arguments.back();
        EXPECT_TRUE(updater.automaticallyChecksForUpdates());
        EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
        EXPECT_EQ(changes, 0) << arguments.back();
    }
    // Drops the override, so later tests do not run with the last row's arguments.
    quillet::NativeRun::overrideArgumentsForTesting(std::nullopt);
}

// Each flag is set twice, once to the value it already has. Only the real change may be announced,
// so each count ends at 1 and not 2.
TEST(AppUpdater, FlagChangesAreAnnouncedOnceEach)
{
    AppUpdater updater;
    SignalCounts counts;
    updater.signalAutomaticChecksChanged().connect([&counts] { ++counts.automaticChecks; });
    updater.signalAutomaticDownloadsChanged().connect([&counts] { ++counts.automaticDownloads; });
    updater.setAutomaticallyChecksForUpdates(true); // unchanged
    updater.setAutomaticallyChecksForUpdates(false);
    updater.setAutomaticallyDownloadsUpdates(true);
    updater.setAutomaticallyDownloadsUpdates(true); // unchanged
    EXPECT_EQ(counts.automaticChecks, 1);
    EXPECT_EQ(counts.automaticDownloads, 1);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
}

class UpdateSettings : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // This form of initialisation reports a missing display instead of ending the program, so
        // the failure can say what is needed.
        ASSERT_TRUE(gtk_init_check()) << "needs a display (run under xvfb-run)";
        Gtk::init_gtkmm_internals();
    }
};

// This build does not update itself: the preferences say so plainly, in
// the text colour, and offer no settings that could not apply.
TEST_F(UpdateSettings, IdleUpdaterSaysTheApplicationDoesNotUpdateItself)
{
    AppUpdater updater;
    updater.start();
    UpdateSettingsWindow window(updater);
    EXPECT_TRUE(window.form().get_sensitive());
    EXPECT_EQ(window.note().get_text(), "Quillet App does not update itself. Install a newer release to update.");
    EXPECT_FALSE(window.note().has_css_class("dim-label"));
    // The list's type is spelled out because the toggles and the button are different widget
    // classes, from which no common type could be deduced.
    for (Gtk::Widget* control : std::initializer_list<Gtk::Widget*>{
             &window.automaticChecksToggle(), &window.automaticDownloadsToggle(), &window.checkButton()}) {
        EXPECT_FALSE(control->get_visible()) << G_OBJECT_TYPE_NAME(control->gobj());
    }
    EXPECT_FALSE(window.checkButton().get_sensitive());
    EXPECT_EQ(window.checkButton().get_label(), "Check for Updates…");
    // The hidden toggles still show the updater's starting values.
    EXPECT_TRUE(window.automaticChecksToggle().get_active());
    EXPECT_FALSE(window.automaticDownloadsToggle().get_active());
    EXPECT_EQ(window.automaticChecksToggle().get_label(), "Automatically check for updates every hour");
    EXPECT_EQ(window.automaticDownloadsToggle().get_label(), "Automatically download and install updates on quit");
}

TEST_F(UpdateSettings, TogglesFollowTheUpdaterBothWays)
{
    AppUpdater updater;
    UpdateSettingsWindow window(updater);
    EXPECT_TRUE(window.automaticDownloadsToggle().get_sensitive());

    // From window to updater: switching checks off reaches the flag and greys out the downloads
    // toggle.
    window.automaticChecksToggle().set_active(false);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_FALSE(window.automaticDownloadsToggle().get_sensitive()) << "downloads depend on checks";

    // The other way round: setting the flag in code ticks the toggle and makes downloads available
    // again.
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(window.automaticChecksToggle().get_active());
    EXPECT_TRUE(window.automaticDownloadsToggle().get_sensitive());

    updater.setAutomaticallyDownloadsUpdates(true);
    EXPECT_TRUE(window.automaticDownloadsToggle().get_active());
}

} // namespace
