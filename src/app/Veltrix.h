#pragma once

#include "app/AppDelegate.h"

#include <giomm/applicationcommandline.h>
#include <gtkmm/application.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class AppScenes;
class NativeWorkspace;
class PRLinkPasteMonitor;
class UpdateSettingsWindow;

// Veltrix is the application type.
// It holds the delegate, the workspace, the GTK application and the windows.
//
// One instance runs per session: a second launch hands its arguments to the
// running one over the session bus and ends (the launcher does that before
// the application is started, Launcher.h; the application started directly
// does it as any GTK application does). There, links open windows and a
// launch with nothing to open brings the browser back. Verification runs
// always run on their own.
class Veltrix {
public:
    // Takes the shared workspace (which loads the sample review); with
    // "--verify-package" it then verifies the running install tree, prints
    // the verdict and ends the process before any window exists.
    Veltrix();
    ~Veltrix();
    Veltrix(const Veltrix&) = delete;
    Veltrix& operator=(const Veltrix&) = delete;

    int run(int argc, char* argv[]);

    // The links among a launch's arguments: every argument after the
    // program that is not a flag nor the value of "--repo", "--pr",
    // "--second-pr" or "--agent".
    static std::vector<std::string> linkArguments(const std::vector<std::string>& arguments);

    // Every request to quit comes here.
    void requestQuit();

private:
    void startup();
    int commandLine(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine);
    void activate();
    void openFiles(const std::vector<Glib::RefPtr<Gio::File>>& files, const Glib::ustring& hint);
    bool sessionEnding();
    void terminate();
    void shutdown();
    void showPreferences();
    bool hasVisibleWindows() const;

    AppDelegate m_delegate;
    NativeWorkspace& m_workspace;
    Glib::RefPtr<Gtk::Application> m_application;
    std::unique_ptr<AppScenes> m_scenes;
    std::unique_ptr<UpdateSettingsWindow> m_preferences;
    // Ctrl+V with a pull-request link outside text fields, in every window.
    std::unique_ptr<PRLinkPasteMonitor> m_pasteMonitor;
    bool m_launched = false;
    bool m_terminating = false;
    guint m_sessionInhibit = 0;
};

} // namespace quillet
