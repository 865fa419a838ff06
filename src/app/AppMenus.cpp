/*
 * Builds the shared menu bar and supplies the actions behind it. Menu items refer to actions by
 * name only: those prefixed "app." are answered by the application, those prefixed "win." by the
 * window that shows the menu. Review actions are added per window and bound to that window's
 * model. A refresh enables or disables them when the model or its commit range changes, using the
 * same rules the actions check again when they run.
 */
#include "app/AppMenus.h"

#include "app/UpdateCommands.h"

#include "core/Task.h"
#include "review/ReviewModel.h"

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

namespace quillet {

Glib::RefPtr<Gio::Menu> AppMenus::menubar()
{
    auto bar = Gio::Menu::create();

    auto file = Gio::Menu::create();
    file->append_section(UpdateCommands::section());
    auto open = Gio::Menu::create();
    open->append("Open Pull Request\u2026", std::string("app.") + kOpenPullRequest);
    open->append("Open Pull Request Link\u2026", std::string("app.") + kOpenLink);
    open->append("Open Review Snapshot\u2026", std::string("app.") + kOpenSnapshot);
    open->append("Load Sample Review", std::string("app.") + kLoadSample);
    file->append_section(open);
    auto settings = Gio::Menu::create();
    settings->append("Preferences\u2026", std::string("app.") + kPreferences);
    file->append_section(settings);
    auto quit = Gio::Menu::create();
    // This name already carries its namespace, so nothing is joined in front of it.
    quit->append("Close Window", kCloseWindow);
    quit->append("Quit", std::string("app.") + kQuit);
    file->append_section(quit);
    bar->append_submenu("File", file);

    auto review = Gio::Menu::create();
    // The review window's keyboard handles these plain keys itself, outside
    // text fields; as application accelerators they would take the letters
    // from every text field. The menu shows them as its other keys.
    const auto keyed
        = [](const Glib::RefPtr<Gio::Menu>& section, const char* label, const std::string& action, const char* key) {
              auto item = Gio::MenuItem::create(label, action);
              item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(key));
              section->append_item(item);
          };
    auto viewed = Gio::Menu::create();
    keyed(viewed, "Toggle Viewed", std::string("win.") + kToggleViewed, "v");
    review->append_section(viewed);
    auto files = Gio::Menu::create();
    keyed(files, "Previous File", std::string("win.") + kPreviousFile, "k");
    keyed(files, "Next File", std::string("win.") + kNextFile, "j");
    review->append_section(files);
    bar->append_submenu("Review", review);
    return bar;
}

void AppMenus::install(Gtk::Application& application, Commands commands)
{
    // Each action keeps its own copy of the command, so `commands` may go when install returns. An
    // empty command leaves an action that can be chosen and does nothing.
    const auto add = [&application](const char* name, std::function<void()> command) {
        application.add_action(name, [command] {
            if (command) {
                command();
            }
        });
    };
    add(kOpenPullRequest, commands.openPullRequest);
    add(kOpenLink, commands.openLink);
    add(kOpenSnapshot, commands.openSnapshot);
    add(kLoadSample, commands.loadSample);
    add(kPreferences, commands.preferences);
    add(kQuit, commands.quit);
    application.set_accels_for_action(std::string("app.") + kOpenPullRequest, {"<Control>o"});
    application.set_accels_for_action(std::string("app.") + kOpenLink, {"<Control>l"});
    application.set_accels_for_action(std::string("app.") + kPreferences, {"<Control>comma"});
    application.set_accels_for_action(std::string("app.") + kQuit, {"<Control>q"});
    // GTK's own action of every window: the focused window closes as its
    // close button does.
    application.set_accels_for_action(kCloseWindow, {"<Control>w"});
    application.set_menubar(menubar());
}

bool AppMenus::canToggleViewed(const ReviewModel& model)
{
    return model.canToggleSelectedViewed();
}

// An offset of -1 means the previous file and 1 the next. Even with a neighbour to move to,
// navigation waits until neither the commit range nor the display is loading.
bool AppMenus::canNavigate(const ReviewModel& model, int offset)
{
    return model.adjacentFile(offset).has_value() && !model.ranges()->loading() && !model.displayLoading();
}

void AppMenus::installReviewCommands(Gtk::ApplicationWindow& window, const std::shared_ptr<ReviewModel>& model)
{
    // The actions and the refresh hold the model weakly, so a window's commands do not keep its
    // model alive.
    std::weak_ptr<ReviewModel> weak = model;
    auto toggle = window.add_action(kToggleViewed, [weak] {
        // Checked again here because the enabled state is only as recent as the last refresh.
        if (auto model = weak.lock(); model && canToggleViewed(*model)) {
            spawn(model->toggleSelectedViewed());
        }
    });
    auto previous = window.add_action(kPreviousFile, [weak] {
        if (auto model = weak.lock(); model && canNavigate(*model, -1)) {
            model->navigateFile(-1);
        }
    });
    auto next = window.add_action(kNextFile, [weak] {
        if (auto model = weak.lock(); model && canNavigate(*model, 1)) {
            model->navigateFile(1);
        }
    });
    // Updates the three actions together: with no neighbour at -1, Previous File is disabled while
    // Next File may stay enabled, and once the model is gone all three are disabled.
    auto refresh = [weak, toggle, previous, next] {
        auto model = weak.lock();
        toggle->set_enabled(model && canToggleViewed(*model));
        previous->set_enabled(model && canNavigate(*model, -1));
        next->set_enabled(model && canNavigate(*model, 1));
    };
    // Sets the first state directly, without waiting for a change to be reported.
    refresh();
    // Disconnected with the window, which owns the actions.
    auto concerns = model->observe(ReviewConcern::snapshot | ReviewConcern::selection | ReviewConcern::viewed
                                       | ReviewConcern::status,
                                   window, refresh);
    // Viewed marks and moves wait for a commit range that is loading.
    auto ranges = model->ranges()->signalChanged().connect(refresh);
    // The model can outlive the window; without this, later commit-range changes would still run
    // refresh for a window that is gone.
    window.signal_destroy().connect([concerns, ranges]() mutable {
        concerns.disconnect();
        ranges.disconnect();
    });
}

} // namespace quillet
