#pragma once

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <glibmm/refptr.h>

#include <functional>
#include <memory>

namespace Gtk {
class Application;
class ApplicationWindow;
} // namespace Gtk

namespace quillet {

class ReviewModel;

// The menu bar every window shows, its application commands (File menu)
// and the review commands each review or preview window installs for its
// own model (Review menu). A window without the review commands, such as
// the browser, shows them disabled.
class AppMenus {
public:
    AppMenus() = delete;

    // Application action names, without the "app." prefix.
    static constexpr const char* kOpenPullRequest = "open-pull-request";
    static constexpr const char* kOpenLink = "open-pull-request-link";
    static constexpr const char* kOpenSnapshot = "open-review-snapshot";
    static constexpr const char* kLoadSample = "load-sample-review";
    static constexpr const char* kPreferences = "preferences";
    static constexpr const char* kQuit = "quit";
    // GTK's window action, with its namespace.
    static constexpr const char* kCloseWindow = "window.close";
    // Window action names, without the "win." prefix.
    static constexpr const char* kToggleViewed = "toggle-viewed";
    static constexpr const char* kPreviousFile = "previous-file";
    static constexpr const char* kNextFile = "next-file";

    struct Commands {
        std::function<void()> openPullRequest;
        std::function<void()> openLink;
        std::function<void()> openSnapshot;
        std::function<void()> loadSample;
        std::function<void()> preferences;
        std::function<void()> quit;
    };

    // File (in the browser window only "About Quillet App" and "Check for
    // Updates…"; then "Open Pull Request…", "Open Pull Request Link…", "Open
    // Review Snapshot…", "Load Sample Review", then preferences, "Close
    // Window" and quit) and Review ("Toggle Viewed", then "Previous File" and
    // "Next File", showing V, K and J as their keys).
    static Glib::RefPtr<Gio::Menu> menubar();

    // Adds the application actions with their keys and sets the menu bar.
    static void install(Gtk::Application& application, Commands commands);

    // Adds the review commands to `window`, acting on `model` and enabled
    // by its state; they follow every change of the model.
    static void installReviewCommands(Gtk::ApplicationWindow& window, const std::shared_ptr<ReviewModel>& model);

    // The enabling rules of the review commands.
    static bool canToggleViewed(const ReviewModel& model);
    static bool canNavigate(const ReviewModel& model, int offset);
};

} // namespace quillet
