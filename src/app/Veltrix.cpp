#include "app/Veltrix.h"

#include "app/AppResources.h"
#include "app/RunMode.h"
#include "app/UpdateSettingsWindow.h"

#include <gtkmm/applicationwindow.h>

namespace quillet {

Veltrix::Veltrix()
{
    if (RunMode::current().verifyPackage) {
        AppResources::runPackageVerification();
    }
}

Veltrix::~Veltrix() = default;

int Veltrix::run(int argc, char* argv[])
{
    // A self-check must drive its own process: as a second instance it
    // would hand its work to an already running application and pass
    // without checking anything.
    const auto flags = RunMode::current().verification ? Gio::Application::Flags::NON_UNIQUE
                                                       : Gio::Application::Flags::DEFAULT_FLAGS;
    m_application = Gtk::Application::create("com.dornfeld.quillet", flags);
    m_application->signal_startup().connect([this] {
        m_application->add_action("preferences", sigc::mem_fun(*this, &Veltrix::showPreferences));
        m_application->set_accel_for_action("app.preferences", "<Control>comma");
        m_application->add_action("quit", [this] { m_application->quit(); });
        m_application->set_accel_for_action("app.quit", "<Control>q");
        m_delegate.applicationDidFinishLaunching();
    });
    m_application->signal_activate().connect(sigc::mem_fun(*this, &Veltrix::showBrowser));
    m_application->signal_shutdown().connect([this] {
        m_preferences.reset();
        m_browser.reset();
    });
    // The shell reads its flags from the process's argument list itself;
    // GApplication's option parser would refuse them.
    (void)argc;
    return m_application->run(1, argv);
}

void Veltrix::showBrowser()
{
    if (!m_browser) {
        // Closing the browser only hides it: the application keeps running
        // without a window, and activating it again brings the browser back.
        m_browser = std::make_unique<Gtk::ApplicationWindow>();
        m_browser->set_title("Pull Requests");
        m_browser->set_default_size(860, 640);
        m_browser->set_hide_on_close(true);
        m_application->add_window(*m_browser);
    }
    m_browser->present();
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
