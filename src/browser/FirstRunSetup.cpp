/*
 * Builds a column of setup rows and shows how far the machine's setup has come. The constructor
 * lays out the step rows from kSteps, a row for adding a clone and a row for checking the setup,
 * then calls update() to fill in icons and texts. Copy buttons touch only the clipboard, while the
 * other two buttons hand over to the callback and to the model. Nothing here subscribes to the
 * model, so the owner has to call update() after the model changes.
 */
#include "browser/FirstRunSetup.h"

#include "browser/BrowserStyle.h"
#include "core/Task.h"
#include "window/CopyFeedback.h"

#include <gdkmm/clipboard.h>
#include <gtkmm/image.h>

namespace quillet {

FirstRunSetup::FirstRunSetup(std::shared_ptr<PRBrowserModel> model, std::function<void()> addClone)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 14)
    , m_model(std::move(model))
    , m_addCloneAction(std::move(addClone))
{
    set_margin(20);
    set_hexpand(true);

    auto* title = Gtk::make_managed<Gtk::Label>("Review your first pull request");
    title->add_css_class("title-2");
    title->set_xalign(0);
    append(*title);
    auto* intro = Gtk::make_managed<Gtk::Label>(
        "Connect an existing local GitHub clone to load pull requests, discussions, drafts, notes and agent help.");
    intro->add_css_class("dim-label");
    intro->set_xalign(0);
    intro->set_wrap(true);
    append(*intro);

    for (std::size_t index = 0; index < kSteps.size(); ++index) {
        auto& row = m_steps[index];
        row.set_orientation(Gtk::Orientation::HORIZONTAL);
        row.set_spacing(8);
        m_stepLabels[index].set_xalign(0);
        m_stepLabels[index].set_hexpand(true);
        m_copy[index].set_label(std::string("Copy ") + kSteps[index].command);
        // The handler keeps its own copy of the command and a pointer into m_copy, an array member
        // whose buttons stay at the same address as long as this widget lives.
        const std::string command = kSteps[index].command;
        Gtk::Button* copy = &m_copy[index];
        m_copy[index].signal_clicked().connect([copy, command] {
            // Exactly the command, replacing what the clipboard held.
            copyWithFeedback(*copy, command);
        });
        row.append(m_stepIcons[index]);
        row.append(m_stepLabels[index]);
        row.append(m_copy[index]);
        append(row);
    }

    auto* addRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* addIcon = Gtk::make_managed<Gtk::Image>();
    addIcon->set_from_icon_name(BrowserIcons::addFolder);
    auto* addLabel = Gtk::make_managed<Gtk::Label>("Add a local repository");
    addLabel->set_xalign(0);
    addLabel->set_hexpand(true);
    addRow->append(*addIcon);
    addRow->append(*addLabel);
    addRow->append(m_addClone);
    append(*addRow);
    m_addClone.signal_clicked().connect([this] {
        if (m_addCloneAction) {
            m_addCloneAction();
        }
    });

    auto* checkRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* note = Gtk::make_managed<Gtk::Label>("Commands are copied for you to run in a terminal.");
    note->add_css_class("caption");
    note->add_css_class("dim-label");
    note->set_xalign(0);
    note->set_hexpand(true);
    checkRow->append(*note);
    checkRow->append(m_checkSetup);
    append(*checkRow);
    m_checkSetup.signal_clicked().connect([this] { spawn(m_model->checkSetupButtonTapped()); });
    // Until this call the step icons and labels are empty, since the loop above only places them.
    update();
}

bool FirstRunSetup::stepReady(std::size_t index) const
{
    // Before the first environment check has succeeded there is nothing to judge by, so each step
    // counts as not ready.
    const auto& environment = m_model->environment();
    if (!environment) {
        return false;
    }
    // The cases follow the order of kSteps: 0 is Git, 1 the GitHub CLI, and 2 the sign-in, which
    // also answers for any larger index. Reordering kSteps means reordering these too.
    switch (index) {
    case 0:
        return environment->git;
    case 1:
        return environment->gh;
    default:
        return environment->ghAuthed;
    }
}

void FirstRunSetup::update()
{
    for (std::size_t index = 0; index < kSteps.size(); ++index) {
        const bool ready = stepReady(index);
        m_stepIcons[index].set_from_icon_name(ready ? BrowserIcons::ready : BrowserIcons::notReady);
        m_stepLabels[index].set_text(ready ? std::string(kSteps[index].title) + " is ready" : kSteps[index].title);
        for (auto* widget :
             {static_cast<Gtk::Widget*>(&m_stepIcons[index]), static_cast<Gtk::Widget*>(&m_stepLabels[index])}) {
            if (ready) {
                widget->add_css_class("pr-ready");
            } else {
                // update() runs again on the same widgets, so a step that stops being ready must
                // lose the class it was given earlier.
                widget->remove_css_class("pr-ready");
            }
        }
        m_copy[index].set_visible(!ready);
    }
    const bool busy = m_model->busy();
    m_addClone.set_sensitive(!busy);
    m_checkSetup.set_sensitive(!busy);
}

} // namespace quillet
