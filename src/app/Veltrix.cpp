#include "app/Veltrix.h"

#include "app/AppMenus.h"
#include "app/AppResources.h"
#include "app/AppScenes.h"
#include "app/Launcher.h"
#include "app/NativeWorkspace.h"
#include "app/RunMode.h"
#include "app/UpdateSettingsWindow.h"
#include "browser/PRLinkPasteMonitor.h"
#include "core/BenchTrace.h"
#include "core/NativeRun.h"
#include "window/WebRenderingPolicy.h"

#include <gio/gio.h>
#include <gtkmm/window.h>

namespace quillet {

Veltrix::Veltrix() : m_workspace(NativeWorkspace::shared())
{
    if (RunMode::current().verifyPackage) {
        AppResources::runPackageVerification();
    }
}

Veltrix::~Veltrix() = default;

std::vector<std::string> Veltrix::linkArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> links;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        // The self-checks' values are no links either: a number after
        // "--second-pr" would open the link panel with an error.
        if (argument == "--repo" || argument == "--pr" || argument == "--second-pr" || argument == "--agent") {
            ++index;
            continue;
        }
        if (argument.rfind("-", 0) == 0) {
            continue;
        }
        links.push_back(argument);
    }
    return links;
}

int Veltrix::run(int argc, char* argv[])
{
    // A self-check must drive its own process: as a second instance it
    // would hand its work to an already running application and pass
    // without checking anything.
    auto flags = static_cast<Gio::Application::Flags>(Launcher::kApplicationFlags);
    if (RunMode::current().verification) {
        flags |= Gio::Application::Flags::NON_UNIQUE;
    }
    m_application = Gtk::Application::create(Launcher::kApplicationID, flags);
    // The session manager asks before the session ends.
    m_application->property_register_session() = true;
    m_application->signal_startup().connect(sigc::mem_fun(*this, &Veltrix::startup));
    m_application->signal_command_line().connect(sigc::mem_fun(*this, &Veltrix::commandLine), false);
    m_application->signal_open().connect(sigc::mem_fun(*this, &Veltrix::openFiles));
    m_application->signal_activate().connect(sigc::mem_fun(*this, &Veltrix::activate));
    m_application->signal_query_end().connect([this] { sessionEnding(); });
    m_application->signal_shutdown().connect(sigc::mem_fun(*this, &Veltrix::shutdown));
    // The arguments go to the running instance untouched: with no options
    // of its own, GApplication leaves every argument in place.
    return m_application->run(argc, argv);
}

void Veltrix::startup()
{
    // Closing the last window keeps the application running.
    m_application->hold();
    applyWindowRenderingPolicy();
    AppMenus::Commands commands;
    commands.openPullRequest = [this] {
        m_workspace.requestBrowser();
    };
    commands.openLink = [this] {
        m_workspace.showLinkPanel();
    };
    commands.openSnapshot = [this] {
        m_workspace.openSnapshotButtonTapped(m_application->get_active_window());
    };
    commands.loadSample = [this] {
        m_workspace.openSampleButtonTapped();
    };
    commands.preferences = [this] {
        showPreferences();
    };
    commands.quit = [this] {
        requestQuit();
    };
    AppMenus::install(*m_application, commands);
    m_scenes = std::make_unique<AppScenes>(
        m_application, m_workspace, [this] { requestQuit(); }, std::nullopt, &m_delegate.updater());
    m_delegate.applicationDidFinishLaunching();
    m_pasteMonitor
        = std::make_unique<PRLinkPasteMonitor>([this](const std::string& link) { m_workspace.requestOpenLink(link); });
    m_pasteMonitor->start(*m_application);
}

int Veltrix::commandLine(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine)
{
    std::vector<std::string> arguments;
    int argc = 0;
    char** argv = commandLine->get_arguments(argc);
    for (int index = 0; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    g_strfreev(argv);
    const auto links = linkArguments(arguments);

    if (!commandLine->is_remote() && !m_launched) {
        BenchTrace::mark("launch");
        // The launch: links wait for the browser's start-up, which the
        // browser window runs when it first shows.
        m_launched = true;
        m_delegate.applicationOpenURLs(links);
        m_scenes->openBrowser();
        return 0;
    }
    if (links.empty()) {
        m_delegate.applicationShouldHandleReopen(hasVisibleWindows());
    } else {
        BenchTrace::request("link");
        m_delegate.applicationOpenURLs(links);
    }
    return 0;
}

void Veltrix::activate()
{
    // Activated by the desktop without arguments: a launch the first time,
    // a reopen afterwards.
    if (!m_launched) {
        m_launched = true;
        m_scenes->openBrowser();
        return;
    }
    m_delegate.applicationShouldHandleReopen(hasVisibleWindows());
}

void Veltrix::openFiles(const std::vector<Glib::RefPtr<Gio::File>>& files, const Glib::ustring&)
{
    std::vector<std::string> urls;
    for (const auto& file : files) {
        urls.push_back(file->get_uri());
    }
    m_delegate.applicationOpenURLs(urls);
    if (!m_launched) {
        m_launched = true;
        m_scenes->openBrowser();
    }
}

bool Veltrix::hasVisibleWindows() const
{
    for (auto* window : m_application->get_windows()) {
        if (window->get_visible()) {
            return true;
        }
    }
    return false;
}

void Veltrix::requestQuit()
{
    if (m_terminating) {
        return;
    }
    m_delegate.applicationShouldTerminate([this] { terminate(); }, m_application->get_active_window());
}

bool Veltrix::sessionEnding()
{
    // The session's end is one more request to quit. While the rule holds
    // the application back, the session is asked to wait.
    const auto reply
        = m_delegate.applicationShouldTerminate([this] { terminate(); }, m_application->get_active_window());
    if (reply != AppDelegate::TerminateReply::now && m_sessionInhibit == 0) {
        Gtk::Window* active = m_application->get_active_window();
        m_sessionInhibit = gtk_application_inhibit(m_application->gobj(), active ? active->gobj() : nullptr,
                                                   GTK_APPLICATION_INHIBIT_LOGOUT, AppDelegate::kConfirmMessage);
    }
    return true;
}

void Veltrix::terminate()
{
    if (m_terminating) {
        return;
    }
    m_terminating = true;
    if (m_sessionInhibit != 0) {
        m_application->uninhibit(m_sessionInhibit);
        m_sessionInhibit = 0;
    }
    m_application->quit();
}

void Veltrix::shutdown()
{
    m_delegate.applicationWillTerminate();
    m_preferences.reset();
    if (m_scenes) {
        m_scenes->closeAll();
    }
}

void Veltrix::showPreferences()
{
    if (!m_preferences) {
        m_preferences = std::make_unique<UpdateSettingsWindow>(m_delegate.updater());
        m_application->add_window(*m_preferences);
    }
    m_preferences->present();
}

} // namespace quillet
