// Pictures of the shell's small windows in both appearances, for a
// reviewer's eye (kept where QUILLET_WINDOW_SHOTS names a folder): the
// preferences, the alert of "Check for Updates…" and About. Each is drawn,
// and darker in the dark appearance.

#include "ShellTestSupport.h"

#include "app/AppUpdater.h"
#include "app/UpdateCommands.h"
#include "app/UpdateSettingsWindow.h"

#include "support/WindowPicture.h"

#include <gdkmm/display.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/icontheme.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

// Draws the window `open` shows over a parent window, light then dark,
// into `name`-light.png and `name`-dark.png, and closes it.
void pictureInBothAppearances(const std::string& name, const std::function<Gtk::Window&(Gtk::Window&)>& open)
{
    ensureGtk();
    const PictureFolder folder("QUILLET_WINDOW_SHOTS");
    inBothAppearances([&](bool dark) {
        Gtk::ApplicationWindow parent;
        parent.set_default_size(400, 300);
        parent.present();
        Gtk::Window& shown = open(parent);
        waitUntilDrawn(shown);
        EXPECT_TRUE(saveWindowPicture(shown, folder.path() + "/" + name + (dark ? "-dark" : "-light") + ".png"));
        shown.close();
        parent.hide();
    });
    expectLightAndDarkDrawn(folder.path() + "/" + name + "-light.png", folder.path() + "/" + name + "-dark.png");
}

TEST(ShellPictures, Preferences)
{
    AppUpdater updater;
    updater.start();
    std::unique_ptr<UpdateSettingsWindow> window;
    pictureInBothAppearances("preferences", [&](Gtk::Window& parent) -> Gtk::Window& {
        window = std::make_unique<UpdateSettingsWindow>(updater);
        window->set_transient_for(parent);
        window->present();
        return *window;
    });
}

TEST(ShellPictures, CheckForUpdatesAlert)
{
    AppUpdater updater;
    updater.start();
    pictureInBothAppearances("check-for-updates", [&](Gtk::Window& parent) -> Gtk::Window& {
        auto& window = dynamic_cast<Gtk::ApplicationWindow&>(parent);
        UpdateCommands::install(window, updater);
        window.lookup_action(UpdateCommands::kCheckForUpdates)->activate();
        const auto alerts = shownAlerts();
        EXPECT_EQ(alerts.size(), 1u);
        return *alerts.at(0);
    });
}

TEST(ShellPictures, About)
{
    ensureGtk();
    // The application finds its logo in the tree's icon folder beside its
    // resources, as here.
    const auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
    const std::string icons = (std::filesystem::path(QUILLET_TEST_RESOURCE_DIR).parent_path() / "icons").string();
    const auto paths = theme->get_search_path();
    if (std::find(paths.begin(), paths.end(), icons) == paths.end()) {
        theme->add_search_path(icons);
    }
    pictureInBothAppearances("about",
                             [](Gtk::Window& parent) -> Gtk::Window& { return UpdateCommands::showAbout(parent); });
}

} // namespace
