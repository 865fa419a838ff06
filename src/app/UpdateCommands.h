#pragma once

#include <giomm/menu.h>
#include <glibmm/refptr.h>

#include <memory>

namespace Gtk {
class AboutDialog;
class ApplicationWindow;
class Window;
} // namespace Gtk

namespace quillet {

class AppUpdater;

// The application-information and update commands at the top of the File
// menu: "About Quillet App", then "Check for Updates…". They are window
// actions that only the pull-request browser installs; every other window
// hides the two items.
class UpdateCommands {
public:
    UpdateCommands() = delete;

    // Window action names, without the "win." prefix.
    static constexpr const char* kAbout = "about";
    static constexpr const char* kCheckForUpdates = "check-for-updates";

    static constexpr const char* kProgramName = "Quillet App";
    static constexpr const char* kIconName = "com.dornfeld.quillet";

    // The menu section of the two items, in that order.
    static Glib::RefPtr<Gio::Menu> section();

    // Adds both actions to `window`. "Check for Updates…" asks `updater`
    // while it can check, and while it is idle (as on this platform, where
    // the application does not update itself) says so in an alert; it is
    // disabled only while a set-up updater cannot check. The updater must
    // outlive the window.
    static void install(Gtk::ApplicationWindow& window, AppUpdater& updater);

    // Shows the application's information over `parent`; the dialog closes
    // with Escape or Ctrl+W and is released when closed.
    static Gtk::AboutDialog& showAbout(Gtk::Window& parent);
};

} // namespace quillet
