#pragma once

// The agent panel as the review inspector shows it, in a window of its own,
// over a fixture session's review and agent.

#include "BenchAgent.h"
#include "BenchWindow.h"

#include "agent/AgentPanel.h"

#include <gtkmm/window.h>

#include <memory>

namespace quillet::bench {

// Made unshown, so that a benchmark can time the opening; `present` shows it.
struct AgentPanelWindow {
    explicit AgentPanelWindow(const FixtureSession& session) : window(std::make_unique<Gtk::Window>())
    {
        window->set_default_size(420, 900);
        panel = Gtk::make_managed<AgentPanel>(session.agent, session.review);
        window->set_child(*panel);
    }

    // Shows the window and runs the main loop through its first frames.
    void present()
    {
        window->present();
        waitForFrames(*window, 3);
    }

    std::unique_ptr<Gtk::Window> window;
    AgentPanel* panel = nullptr;
};

} // namespace quillet::bench
