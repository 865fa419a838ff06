#pragma once

#include "review/ReviewWindowKey.h"

#include <glibmm/refptr.h>
#include <sigc++/sigc++.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Gtk {
class Application;
class ApplicationWindow;
class Window;
} // namespace Gtk

namespace quillet {

class NativeWorkspace;
class AppUpdater;
class PRBrowserWindow;
class ResourceErrorView;
class ReviewModel;
class ReviewWindow;

// The application's windows: the pull-request browser, the review preview
// and one review window per pull request. Each window's content is tied to
// the workspace here: registration, the start task each time the window is
// shown, the review commands, and the release of the window when it closes.
// Only this object owns windows; the workspace keeps weak references.
class AppScenes : public sigc::trackable {
public:
    static constexpr const char* kBrowserTitle = "Pull Requests";
    static constexpr const char* kPreviewTitle = "Review Preview";
    static constexpr int kBrowserWidth = 860;
    static constexpr int kBrowserHeight = 640;
    static constexpr int kReviewWidth = 1500;
    static constexpr int kReviewHeight = 940;
    static constexpr int kReviewMinimumWidth = 1000;
    static constexpr int kReviewMinimumHeight = 620;
    // Every window's icon, installed into the hicolor theme.
    static constexpr const char* kIconName = "com.dornfeld.quillet";

    // `application` may be empty (tests): windows then belong to no
    // application. `quit` is the resource error view's Quit button. Without
    // a resource folder, the application's own. With an updater, the browser
    // window gets the about and update commands.
    AppScenes(Glib::RefPtr<Gtk::Application> application, NativeWorkspace& workspace, std::function<void()> quit,
              std::optional<std::filesystem::path> resourceDirectory = std::nullopt, AppUpdater* updater = nullptr);
    ~AppScenes();
    AppScenes(const AppScenes&) = delete;
    AppScenes& operator=(const AppScenes&) = delete;

    // Open the window, or bring it forward when it is open.
    void openBrowser();
    void openPreview();
    void openReview(const ReviewWindowKey& key);

    // Points the workspace's window-opening actions at this object.
    void installWindowActions();

    std::shared_ptr<Gtk::ApplicationWindow> browser() const { return m_browser; }
    PRBrowserWindow* browserView() const { return m_browserView; }
    ResourceErrorView* resourceErrorView() const { return m_errorView; }
    std::shared_ptr<ReviewWindow> preview() const { return m_preview; }
    std::shared_ptr<ReviewWindow> review(const ReviewWindowKey& key) const;
    std::size_t reviewCount() const { return m_reviews.size(); }

    // Hides and releases every window (the application is ending).
    void closeAll();

private:
    // Makes the application's icon every window's and findable.
    void useApplicationIcon();
    std::shared_ptr<ReviewWindow> makeReviewWindow(const std::shared_ptr<ReviewModel>& model,
                                                   const std::optional<ReviewWindowKey>& key);
    void reviewWindowShown(const std::weak_ptr<ReviewWindow>& window, const std::optional<ReviewWindowKey>& key);
    // Asks before the window closes while one of its writes is in flight.
    void guardClose(const std::shared_ptr<ReviewWindow>& window);
    // Gives a scene window its menu bar, hide-on-close, the application and
    // the release of its model when it closes.
    void adoptWindow(Gtk::ApplicationWindow& window);
    // Presents the window on the next turn of the main loop: building a
    // window and showing it are each a long step of their own, and what
    // the main loop has waiting runs between them.
    void presentOnNextTurn(const std::shared_ptr<Gtk::Window>& window);
    void releaseLater(Gtk::Window* window);
    void release(Gtk::Window* window);
    void activityChanged();
    void checkActivity();

    Glib::RefPtr<Gtk::Application> m_application;
    NativeWorkspace& m_workspace;
    std::function<void()> m_quit;
    std::filesystem::path m_resourceDirectory;
    AppUpdater* m_updater = nullptr;
    std::shared_ptr<Gtk::ApplicationWindow> m_browser;
    PRBrowserWindow* m_browserView = nullptr;
    ResourceErrorView* m_errorView = nullptr;
    std::shared_ptr<ReviewWindow> m_preview;
    std::map<ReviewWindowKey, std::shared_ptr<ReviewWindow>> m_reviews;
    // Whether one of the windows had the focus at the last look.
    bool m_active = false;
    sigc::connection m_activityCheck;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillet
