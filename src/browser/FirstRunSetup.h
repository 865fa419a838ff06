#pragma once

#include "browser/PRBrowserModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <array>
#include <functional>

namespace quillet {

// The guide shown while no clone has been added: Git, the GitHub CLI and
// its sign-in, each ready or with the command to copy (nothing is ever run
// here), then adding the first clone and checking the setup again.
class FirstRunSetup : public Gtk::Box {
public:
    struct Step {
        const char* title;
        const char* command;
    };
    static constexpr std::array<Step, 3> kSteps{{
        {"Git", "sudo apt install git"},
        {"GitHub CLI", "sudo apt install gh"},
        {"GitHub sign-in", "gh auth login"},
    }};

    // `addClone` asks for a clone's folder and adds it.
    FirstRunSetup(std::shared_ptr<PRBrowserModel> model, std::function<void()> addClone);

    void update();

    // Whether step `index` shows as ready; its copy button otherwise.
    bool stepReady(std::size_t index) const;
    Gtk::Button& copyButton(std::size_t index) noexcept { return m_copy[index]; }
    const Gtk::Label& stepLabel(std::size_t index) const noexcept { return m_stepLabels[index]; }

private:
    std::shared_ptr<PRBrowserModel> m_model;
    std::function<void()> m_addCloneAction;
    std::array<Gtk::Box, 3> m_steps;
    std::array<Gtk::Image, 3> m_stepIcons;
    std::array<Gtk::Label, 3> m_stepLabels;
    std::array<Gtk::Button, 3> m_copy;
    Gtk::Button m_addClone{"Add clone\u2026"};
    Gtk::Button m_checkSetup{"Check setup"};
};

} // namespace quillet
