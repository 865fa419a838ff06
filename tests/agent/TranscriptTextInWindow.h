#pragma once

// A transcript text shown in a scrolled, presented window, as the panel
// shows it: what the view draws and when it is done depend on its frames.

#include "agent/TranscriptText.h"

#include "support/Wait.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::test {

class TranscriptTextInWindow {
public:
    explicit TranscriptTextInWindow(std::vector<std::string> changedFiles = {})
    {
        view = Gtk::make_managed<TranscriptText>(std::move(changedFiles));
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        scroller->set_child(*view);
        window.set_child(*scroller);
        window.set_default_size(420, 600);
        window.present();
    }

    testing::AssertionResult settled()
    {
        return waitUntil("the text is parsed and every piece shown",
                         [&] { return !view->parsing() && !view->revealing(); });
    }

    Gtk::Window window;
    TranscriptText* view = nullptr;
};

} // namespace quillet::test
