#include "app/AppScenes.h"

#include "app/Alert.h"
#include "app/AppDelegate.h"
#include "app/AppMenus.h"
#include "app/AppResources.h"
#include "app/NativeWorkspace.h"
#include "app/ResourceErrorView.h"
#include "app/UpdateCommands.h"
#include "browser/PRBrowserWindow.h"
#include "core/BenchTrace.h"
#include "core/NativeRun.h"
#include "core/Task.h"
#include "engine/EngineClient.h"
#include "review/ReviewPreferences.h"
#include "selfcheck/SelfCheckLauncher.h"
#include "window/PaintProbe.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"
#include "window/ReviewWindow.h"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/icontheme.h>

#include <algorithm>

namespace quillet {

namespace {

// Diagnostics of the windows opened, shown with G_MESSAGES_DEBUG=quillet.
constexpr const char* kScenesLogDomain = "quillet";

std::filesystem::path resourceDirectory()
{
    try {
        return AppResources::directory();
    } catch (...) {
        // The web view then shows its own missing-renderer message.
        return {};
    }
}

// Starts the engine ahead of the browser's first request, which then waits
// for the same start. A failure is the browser's to report.
Task<void> startEngine(std::shared_ptr<EngineClient> engine)
{
    try {
        co_await engine->connect();
    } catch (...) {
    }
}

} // namespace

AppScenes::AppScenes(Glib::RefPtr<Gtk::Application> application, NativeWorkspace& workspace, std::function<void()> quit,
                     std::optional<std::filesystem::path> resources, AppUpdater* updater)
    : m_application(std::move(application))
    , m_workspace(workspace)
    , m_quit(std::move(quit))
    , m_resourceDirectory(resources ? std::move(*resources) : resourceDirectory())
    , m_updater(updater)
{
    useApplicationIcon();
    // The stored appearance holds from the first window on, the browser's.
    ReviewWindow::followStoredTheme(ReviewPreferences::shared());
}

void AppScenes::useApplicationIcon()
{
    Gtk::Window::set_default_icon_name(kIconName);
    const auto display = Gdk::Display::get_default();
    if (!display || m_resourceDirectory.empty()) {
        return;
    }
    // The install tree keeps its icons beside the resource folder; a tree
    // outside the desktop's data folders is found only through this path.
    const std::string icons = (m_resourceDirectory.parent_path() / "icons").string();
    const auto theme = Gtk::IconTheme::get_for_display(display);
    const auto paths = theme->get_search_path();
    if (std::find(paths.begin(), paths.end(), icons) == paths.end()) {
        theme->add_search_path(icons);
    }
    // The theme reads its folders at its first look-up. Done here, at the
    // application's start before the main loop runs, the first window's
    // showing does not wait for it.
    theme->has_icon(kIconName);
}

AppScenes::~AppScenes()
{
    m_alive.reset();
    m_activityCheck.disconnect();
    closeAll();
}

void AppScenes::installWindowActions()
{
    std::weak_ptr<bool> alive = m_alive;
    m_workspace.openWindow = [this, alive](const ReviewWindowKey& key) {
        if (alive.lock()) {
            openReview(key);
        }
    };
    m_workspace.openBrowser = [this, alive] {
        if (alive.lock()) {
            openBrowser();
        }
    };
    m_workspace.openPreview = [this, alive] {
        if (alive.lock()) {
            openPreview();
        }
    };
}

void AppScenes::adoptWindow(Gtk::ApplicationWindow& window)
{
    window.set_show_menubar(true);
    window.set_hide_on_close(true);
    if (m_application) {
        m_application->add_window(window);
    }
    window.property_is_active().signal_changed().connect(sigc::mem_fun(*this, &AppScenes::activityChanged));
    Gtk::Window* raw = &window;
    window.signal_close_request().connect(
        [this, raw] {
            releaseLater(raw);
            return false;
        },
        false);
}

void AppScenes::openBrowser()
{
    if (m_browser) {
        NativeWorkspace::bringToFront(*m_browser);
        return;
    }
    g_log(kScenesLogDomain, G_LOG_LEVEL_INFO, "Opened the pull-request browser");
    auto window = std::make_shared<Gtk::ApplicationWindow>();
    m_browser = window;
    window->set_title(kBrowserTitle);
    // The same client-side title bar as the review windows.
    window->set_titlebar(*Gtk::make_managed<Gtk::HeaderBar>());
    window->set_default_size(kBrowserWidth, kBrowserHeight);
    adoptWindow(*window);
    if (m_updater) {
        UpdateCommands::install(*window, *m_updater);
    }

    if (const auto& error = m_workspace.startupError()) {
        // Nothing else is attached: the start-up never runs and no engine
        // starts.
        m_errorView = Gtk::make_managed<ResourceErrorView>(*error, m_quit);
        window->set_child(*m_errorView);
        window->present();
        return;
    }

    // The engine starts while the browser window is built and shown; its
    // first request is the browser's, once the window shows. The smoke
    // test starts no engine at all.
    if (!m_workspace.started() && !NativeRun::hasFlag(NativeRun::arguments(), "--smoke-test")) {
        spawn(startEngine(m_workspace.engine()));
    }
    // So does the first review window's page, before the browser's content
    // is built: its web process starts beside that build, and the window of
    // a pull request named at launch finds the page however soon it comes.
    // Started from the browser's showing, it came after that window.
    ReviewWebView::prepare(m_resourceDirectory.string());

    Gtk::Window* raw = window.get();
    PRBrowserWindow::Actions actions;
    actions.openLink = [this] {
        m_workspace.showLinkPanel();
    };
    actions.chooseFolder = [raw](std::string message, std::function<void(std::string)> chosen) {
        auto chooser
            = Gtk::FileChooserNative::create(message, *raw, Gtk::FileChooser::Action::SELECT_FOLDER, "Add", "Cancel");
        chooser->set_modal(true);
        // The chooser keeps itself alive through its own handler until answered.
        chooser->signal_response().connect([chooser, chosen](int response) mutable {
            auto keep = chooser;
            chooser.reset();
            if (response == static_cast<int>(Gtk::ResponseType::ACCEPT) && keep->get_file()) {
                chosen(keep->get_file()->get_path());
            }
        });
        chooser->show();
    };
    actions.confirm = [raw](std::string message, std::string informative, std::vector<std::string> buttons,
                            std::function<void(int)> done) {
        Alert alert;
        alert.message = std::move(message);
        alert.informativeText = std::move(informative);
        alert.buttons = std::move(buttons);
        // Closing the alert any other way must not confirm a removal.
        alert.defaultButton = static_cast<int>(alert.buttons.size()) - 1;
        alert.destructiveButton = 0;
        alert.show(raw, std::move(done));
    };
    m_errorView = nullptr;
    m_browserView = Gtk::make_managed<PRBrowserWindow>(m_workspace.browser(), std::move(actions));
    window->set_child(*m_browserView);
    m_workspace.registerBrowser(window);
    std::weak_ptr<bool> alive = m_alive;
    window->signal_show().connect([this, alive] {
        if (!alive.lock()) {
            return;
        }
        BenchTrace::mark("browser-shown");
        installWindowActions();
        if (m_browser) {
            m_workspace.registerBrowser(m_browser);
        }
        spawn(m_workspace.startedBrowser(NativeRun::arguments()));
    });
    presentOnNextTurn(window);
}

void AppScenes::presentOnNextTurn(const std::shared_ptr<Gtk::Window>& window)
{
    std::weak_ptr<Gtk::Window> weak = window;
    std::weak_ptr<bool> alive = m_alive;
    Glib::signal_idle().connect_once(
        [alive, weak] {
            if (const auto window = weak.lock(); window && alive.lock()) {
                window->present();
            }
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void AppScenes::openPreview()
{
    if (m_preview) {
        NativeWorkspace::bringToFront(*m_preview);
        return;
    }
    g_log(kScenesLogDomain, G_LOG_LEVEL_INFO, "Opened the review preview");
    m_preview = makeReviewWindow(m_workspace.preview(), std::nullopt);
    m_preview->present();
}

void AppScenes::openReview(const ReviewWindowKey& key)
{
    if (const auto found = m_reviews.find(key); found != m_reviews.end()) {
        NativeWorkspace::bringToFront(*found->second);
        return;
    }
    g_log(kScenesLogDomain, G_LOG_LEVEL_INFO, "Opened the review window of %s #%" G_GINT64_FORMAT, key.repoId.c_str(),
          static_cast<gint64>(key.prNumber));
    const auto model = m_workspace.model(key);
    // The model's requests go out before the window is built, and the
    // engine answers while it is: nothing in the window's construction
    // asks the engine anything. Showing the window starts the same load,
    // which does nothing while this one runs.
    model->setWindowIsClosing(false);
    model->attachEngineObserver();
    spawn(model->loadReviewWindow(key));
    auto window = makeReviewWindow(model, key);
    m_reviews[key] = window;
    PaintProbe::afterNextPaint(GTK_WIDGET(window->gobj()), "window-shown", std::to_string(key.prNumber));
    presentOnNextTurn(window);
}

std::shared_ptr<ReviewWindow> AppScenes::review(const ReviewWindowKey& key) const
{
    const auto found = m_reviews.find(key);
    return found == m_reviews.end() ? nullptr : found->second;
}

std::shared_ptr<ReviewWindow> AppScenes::makeReviewWindow(const std::shared_ptr<ReviewModel>& model,
                                                          const std::optional<ReviewWindowKey>& key)
{
    auto window = std::make_shared<ReviewWindow>(model, m_resourceDirectory);
    if (!key) {
        window->set_title(kPreviewTitle);
    }
    window->set_default_size(kReviewWidth, kReviewHeight);
    window->set_size_request(kReviewMinimumWidth, kReviewMinimumHeight);
    window->setOpenBrowser([this] { m_workspace.requestBrowser(); });
    if (const auto& coordinator = window->coordinator()) {
        NativeWorkspace* workspace = &m_workspace;
        coordinator->openPullRequest = [workspace](const PRLink& link) {
            workspace->requestOpenLink(link.shortForm());
        };
        coordinator->selfCheck = [workspace](ReviewPageCoordinator& page) {
            return SelfCheckLauncher::start(page, *workspace);
        };
    }
    AppMenus::installReviewCommands(*window, model);
    guardClose(window);
    adoptWindow(*window);
    // The window reports itself as soon as it exists, and again each time
    // it is shown; registering again has no effect.
    m_workspace.registerWindow(window, model, key);
    std::weak_ptr<ReviewWindow> weak = window;
    std::weak_ptr<bool> alive = m_alive;
    window->signal_show().connect([this, alive, weak, key] {
        if (alive.lock()) {
            reviewWindowShown(weak, key);
        }
    });
    return window;
}

void AppScenes::guardClose(const std::shared_ptr<ReviewWindow>& window)
{
    // Connected before the window's other close handlers, which release it:
    // a close the reviewer has not confirmed stops here.
    ReviewWindow* raw = window.get();
    std::weak_ptr<ReviewWindow> weak = window;
    auto confirmed = std::make_shared<bool>(false);
    window->signal_close_request().connect(
        [raw, weak, confirmed] {
            if (*confirmed) {
                *confirmed = false;
                return false;
            }
            return !AppDelegate::reviewWindowShouldClose(*raw->model(), *raw, [weak, confirmed] {
                if (auto window = weak.lock()) {
                    *confirmed = true;
                    window->close();
                }
            });
        },
        false);
}

void AppScenes::reviewWindowShown(const std::weak_ptr<ReviewWindow>& weak, const std::optional<ReviewWindowKey>& key)
{
    auto window = weak.lock();
    if (!window) {
        return;
    }
    const auto model = window->model();
    // A reopened preview clears the flag its last close set.
    model->setWindowIsClosing(false);
    model->attachEngineObserver();
    installWindowActions();
    m_workspace.registerWindow(window, model, key);
    if (key) {
        spawn(model->loadReviewWindow(*key));
    } else {
        model->setStartupFinished(true);
    }
    // The next review window, opened by a link or from the browser, finds
    // its page loaded as the first one did.
    window->webView().prepareNextOnceShown(m_resourceDirectory.string());
}

void AppScenes::releaseLater(Gtk::Window* window)
{
    std::weak_ptr<bool> alive = m_alive;
    Glib::signal_idle().connect_once([this, alive, window] {
        if (alive.lock()) {
            release(window);
        }
    });
}

void AppScenes::release(Gtk::Window* window)
{
    // A window brought back before this turn stays.
    if (window->get_visible()) {
        return;
    }
    if (m_browser.get() == window) {
        m_browser.reset();
        m_browserView = nullptr;
        m_errorView = nullptr;
        return;
    }
    if (m_preview.get() == window) {
        m_preview.reset();
    }
    for (auto it = m_reviews.begin(); it != m_reviews.end(); ++it) {
        if (it->second.get() == window) {
            m_reviews.erase(it);
            break;
        }
    }
    // With the last review window gone, so goes the page prepared for the
    // next: a web process with a loaded page is not kept for a window that
    // may never come.
    if (!m_preview && m_reviews.empty()) {
        ReviewWebView::discardPrepared();
    }
}

void AppScenes::closeAll()
{
    std::vector<std::shared_ptr<Gtk::Window>> windows;
    if (m_browser) {
        windows.push_back(m_browser);
    }
    if (m_preview) {
        windows.push_back(m_preview);
    }
    for (const auto& [key, window] : m_reviews) {
        windows.push_back(window);
    }
    // Hiding saves each window's frame before it goes.
    for (const auto& window : windows) {
        window->hide();
    }
    m_browserView = nullptr;
    m_errorView = nullptr;
    m_browser.reset();
    m_preview.reset();
    m_reviews.clear();
    // A page prepared for a window that never came goes with the rest.
    ReviewWebView::discardPrepared();
}

void AppScenes::activityChanged()
{
    // Focus moving between two of our windows passes through a moment where
    // none is active; look once things have settled.
    if (!m_activityCheck.connected()) {
        m_activityCheck = Glib::signal_idle().connect([this] {
            checkActivity();
            return false;
        });
    }
}

void AppScenes::checkActivity()
{
    bool active = false;
    const auto consider = [&active](const std::shared_ptr<Gtk::Window>& window) {
        active = active || (window && window->is_active());
    };
    consider(m_browser);
    consider(m_preview);
    for (const auto& [key, window] : m_reviews) {
        consider(window);
    }
    const bool becameActive = active && !m_active;
    m_active = active;
    if (!becameActive) {
        return;
    }
    // The application became active: every review asks again which files
    // are viewed (the model decides whether it needs to).
    if (m_preview) {
        spawn(m_preview->model()->refreshViewedButtonTapped());
    }
    for (const auto& [key, window] : m_reviews) {
        spawn(window->model()->refreshViewedButtonTapped());
    }
}

} // namespace quillet
