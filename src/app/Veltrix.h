#pragma once

#include "app/AppDelegate.h"

#include <gtkmm/application.h>

#include <memory>

namespace quillet {

class UpdateSettingsWindow;

// The application: its delegate, its GTK application and its windows.
class Veltrix {
public:
    // With "--verify-package" this verifies the running install tree,
    // prints the verdict and ends the process before any GTK object exists.
    Veltrix();
    ~Veltrix();
    Veltrix(const Veltrix&) = delete;
    Veltrix& operator=(const Veltrix&) = delete;

    int run(int argc, char* argv[]);

private:
    void showBrowser();
    void showPreferences();

    AppDelegate m_delegate;
    Glib::RefPtr<Gtk::Application> m_application;
    std::unique_ptr<Gtk::Window> m_browser;
    std::unique_ptr<UpdateSettingsWindow> m_preferences;
};

} // namespace quillet
