#pragma once

// Helpers for the shell's tests: GTK started once, a workspace on an engine
// that cannot start, and alerts found and answered as the reviewer would.

#include "app/NativeWorkspace.h"
#include "core/NativeRun.h"
#include "review/ReviewModelTestSupport.h"
// Both support headers bring a drainMainLoop of their own; the review one's
// is the one used here.
#define drainMainLoop drainMainLoopOfWebViews
#include "window/WebViewTestSupport.h"
#undef drainMainLoop
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/messagedialog.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

// The arguments of an ordinary run (not a verification run) for as long as
// the object lives.
class RunArguments {
public:
    explicit RunArguments(std::vector<std::string> arguments = {"quillet"})
    {
        NativeRun::overrideArgumentsForTesting(std::move(arguments));
    }
    ~RunArguments() { NativeRun::overrideArgumentsForTesting(std::nullopt); }
    RunArguments(const RunArguments&) = delete;
    RunArguments& operator=(const RunArguments&) = delete;
};

inline std::unique_ptr<NativeWorkspace> offlineWorkspace(std::shared_ptr<EngineClient> engine = unreachableEngine())
{
    return std::make_unique<NativeWorkspace>(std::move(engine), snapshotWith({"README.md", "src/a.cpp"}, "sample"));
}

inline std::shared_ptr<Gtk::Window> plainWindow()
{
    ensureGtk();
    // Closed as the application's windows are: hidden, then released.
    auto window = std::make_shared<Gtk::ApplicationWindow>();
    window->set_hide_on_close(true);
    return window;
}

// The message dialogs shown right now.
inline std::vector<Gtk::MessageDialog*> shownAlerts()
{
    std::vector<Gtk::MessageDialog*> alerts;
    for (auto* window : Gtk::Window::list_toplevels()) {
        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window); dialog && dialog->get_visible()) {
            alerts.push_back(dialog);
        }
    }
    return alerts;
}

// What a click does, without the activation animation's delay.
inline void click(Gtk::Widget& button)
{
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Clicks the alert's button of `response`, as the reviewer would.
inline void clickButton(Gtk::MessageDialog& alert, int response)
{
    auto* button = alert.get_widget_for_response(response);
    ASSERT_NE(button, nullptr);
    click(*button);
}

} // namespace quillet::test
