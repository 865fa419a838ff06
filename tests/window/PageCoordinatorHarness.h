#pragma once

// A review window's diff page for the coordinator's tests: the real page in
// a WebKit view inside a window, a coordinator on the given review model,
// and a recorder that keeps every message the page receives (installed
// before the page's own scripts, so the first pushes are kept too).

#include "review/ReviewModel.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"

#include "WebViewTestSupport.h"
#include "support/SuiteShared.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test {

// Whether the build made the real diff page, not the placeholder it writes
// when the page's tools are missing.
inline bool realPageIsBuilt()
{
    gchar* contents = nullptr;
    const bool read = g_file_get_contents(QUILLET_TEST_RESOURCE_DIR "/Web/index.html", &contents, nullptr, nullptr);
    const bool built = read && std::string(contents).find("has not been built") == std::string::npos;
    g_free(contents);
    return built;
}

// Wraps the page's entry point as soon as the page installs it and keeps a
// copy of each message in `window.receivedMessages`.
inline constexpr const char* kReceiveRecorder = R"JS((() => {
  window.receivedMessages = [];
  let entry;
  Object.defineProperty(window, 'nativeReview', {
    configurable: true,
    get() { return entry; },
    set(value) {
      const receive = value.receive;
      value.receive = function (message) {
        window.receivedMessages.push(JSON.parse(JSON.stringify(message)));
        return receive.apply(this, arguments);
      };
      entry = value;
    },
  });
})();)JS";

// How long a shared view's page may take to start loading again. A load
// commits within a few frames; now and then WebKitGTK leaves a load asked of
// an idle, ready page unstarted (no commit, no failure, for minutes), which
// only this reuse of a view across tests does.
inline constexpr std::chrono::milliseconds kSharedReloadDeadline = std::chrono::seconds(10);

// Readies a web view that earlier tests of the suite used for the next one:
// its page loaded again, as a new view's would be, and what the view keeps
// across pages (the ids of finished requests) cleared. Returns once the
// earlier page is gone, so that hooks or a coordinator set after it hear
// only the new page. False when the earlier page never came up, or when
// the new load never started: such a view is not trusted again and gives
// way to a new one.
inline bool reuseSharedView(ReviewWebView& view, Gtk::Window& window)
{
    if (!view.pageReady()) {
        return false;
    }
    view.requests() = ReviewBridgeRequests();
    window.present();
    webkit_web_view_load_uri(view.webView(), BundleSchemeHandler::kPageURI);
    if (!runMainLoopUntil([&] { return !view.pageReady(); }, kSharedReloadDeadline)) {
        gboolean responsive = FALSE;
        g_object_get(view.webView(), "is-web-process-responsive", &responsive, nullptr);
        std::fprintf(stderr,
                     "note: the shared page did not load again (loading %d, progress %.2f, responsive %d); "
                     "a new view takes its place\n",
                     webkit_web_view_is_loading(view.webView()),
                     webkit_web_view_get_estimated_load_progress(view.webView()), responsive);
        return false;
    }
    return true;
}

// A window showing the real page in a web view that records what the page
// receives.
struct RecordedPageWindow {
    RecordedPageWindow()
    {
        ensureGtk();
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1000, 700);
        view = std::make_unique<ReviewWebView>(std::string(QUILLET_TEST_RESOURCE_DIR));
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view->webView());
        WebKitUserScript* recorder
            = webkit_user_script_new(kReceiveRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, recorder);
        webkit_user_script_unref(recorder);
        window->set_child(*view);
        window->present();
    }

    ~RecordedPageWindow()
    {
        window->unset_child();
        view.reset();
        window->close();
        window.reset();
        drainMainLoop();
    }

    RecordedPageWindow(const RecordedPageWindow&) = delete;
    RecordedPageWindow& operator=(const RecordedPageWindow&) = delete;

    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<ReviewWebView> view;
    // Whether a harness shows its page here now.
    bool lent = false;
};

// Where a harness shows its page. Starting a web process costs more than
// most of these tests, so a suite's tests share one window and web view,
// each on a freshly loaded page. A test whose subject is the web view
// itself (its process ending, its page failing, its end) takes its own.
enum class PageView { shared, own };

class PageCoordinatorHarness {
public:
    explicit PageCoordinatorHarness(std::shared_ptr<ReviewModel> model, PageView where = PageView::shared)
        : m_model(std::move(model))
    {
        if (where == PageView::shared) {
            m_page = borrowSharedPage();
        }
        if (m_page == nullptr) {
            m_own = std::make_unique<RecordedPageWindow>();
            m_page = m_own.get();
        }
        coordinator = ReviewPageCoordinator::create(m_model, *m_page->view);
        coordinator->openPullRequest = [this](const PRLink& link) {
            openedLinks.push_back(link);
        };
        coordinator->openExternal = [this](const std::string& uri) {
            openedAddresses.push_back(uri);
        };
        coordinator->consoleMessage = [this](const std::string& text) {
            consoleMessages.push_back(text);
        };
    }

    ~PageCoordinatorHarness()
    {
        coordinator.reset();
        m_page->lent = false;
        m_own.reset();
        drainMainLoop();
    }

    PageCoordinatorHarness(const PageCoordinatorHarness&) = delete;
    PageCoordinatorHarness& operator=(const PageCoordinatorHarness&) = delete;

    ReviewModel& model() { return *m_model; }
    ReviewWebView& view() { return *m_page->view; }
    WebKitWebView* webView() { return m_page->view->webView(); }
    Gtk::Window& window() { return *m_page->window; }
    std::string scopeKey() const { return m_model->displayedScopeKey(); }

    // Waits until the page has announced itself and received `count`
    // messages.
    bool waitForPage(std::size_t count = 1)
    {
        return runUntil([&] { return m_model->rendererReady() && received().size() >= count; });
    }

    // Everything the current page has received, oldest first.
    std::vector<nlohmann::json> received()
    {
        const auto result = callInPage(webView(), "return window.receivedMessages ?? [];");
        if (!result.value || !result.value->is_array()) {
            return {};
        }
        return result.value->get<std::vector<nlohmann::json>>();
    }

    std::vector<std::string> receivedTypes()
    {
        std::vector<std::string> types;
        for (const auto& message : received()) {
            types.push_back(message.value("type", ""));
        }
        return types;
    }

    // The comment cards the page holds after what it received: the last
    // whole list (a snapshot's or "reviewComments") with the
    // "reviewCommentChanges" after it applied as the page applies them.
    nlohmann::json heldCards() { return cardsAfter(received()); }

    static nlohmann::json cardsAfter(const std::vector<nlohmann::json>& messages)
    {
        nlohmann::json cards = nlohmann::json::array();
        const auto keyOf = [](const nlohmann::json& card) {
            return card.at("kind").get<std::string>() + ":" + card.at("id").get<std::string>();
        };
        for (const auto& message : messages) {
            const std::string type = message.value("type", "");
            if (type == "snapshot" || type == "reviewComments") {
                cards = message.at("comments");
            } else if (type == "reviewCommentChanges") {
                std::map<std::string, nlohmann::json> byKey;
                for (const auto& card : cards) {
                    byKey[keyOf(card)] = card;
                }
                for (const auto& card : message.at("comments")) {
                    byKey[keyOf(card)] = card;
                }
                cards = nlohmann::json::array();
                for (const auto& key : message.at("keys")) {
                    if (const auto found = byKey.find(key.get<std::string>()); found != byKey.end()) {
                        cards.push_back(found->second);
                    }
                }
            }
        }
        return cards;
    }

    void forgetReceived()
    {
        ASSERT_TRUE(callInPage(webView(), "window.receivedMessages = []; return true;").value.has_value());
    }

    // Posts a message as the page does.
    void post(const nlohmann::json& message)
    {
        const auto result = callInPage(
            webView(), "window.webkit.messageHandlers.review.postMessage(" + message.dump() + "); return true;");
        ASSERT_TRUE(result.value.has_value()) << result.error;
    }

    // Posts a link that always reaches the coordinator and waits for it:
    // every message posted before has been handled by then. Then lets the
    // idle update run and the page take what it was sent.
    void settle()
    {
        const std::size_t before = openedLinks.size();
        post({{"version", 1}, {"type", "openPRLink"}, {"text", "acme/settle#1"}});
        ASSERT_TRUE(runUntil([&] { return openedLinks.size() > before; }));
        openedLinks.pop_back();
        drainMainLoop();
        callInPage(webView(), "return true;");
    }

    // The first received message of a type, if any.
    std::optional<nlohmann::json> firstOfType(const std::string& type)
    {
        for (const auto& message : received()) {
            if (message.value("type", "") == type) {
                return message;
            }
        }
        return std::nullopt;
    }

    // Waits for the reply to a request.
    std::optional<nlohmann::json> waitForReply(const std::string& type, const std::string& requestId)
    {
        std::optional<nlohmann::json> reply;
        runUntil([&] {
            for (const auto& message : received()) {
                if (message.value("type", "") == type && message.value("requestId", "") == requestId) {
                    reply = message;
                    return true;
                }
            }
            return false;
        });
        return reply;
    }

    std::shared_ptr<ReviewPageCoordinator> coordinator;
    std::vector<PRLink> openedLinks;
    std::vector<std::string> openedAddresses;
    std::vector<std::string> consoleMessages;

private:
    // The suite's window, readied for this test; none while another
    // harness shows its page there.
    static RecordedPageWindow* borrowSharedPage()
    {
        static SuiteShared<RecordedPageWindow> shared;
        RecordedPageWindow* page = shared.get();
        if (page != nullptr && page->lent) {
            return nullptr;
        }
        if (page != nullptr && !reuseSharedView(*page->view, *page->window)) {
            shared.drop();
            page = nullptr;
        }
        if (page == nullptr) {
            page = &shared.keep(std::make_unique<RecordedPageWindow>());
        }
        page->lent = true;
        return page;
    }

    std::shared_ptr<ReviewModel> m_model;
    std::unique_ptr<RecordedPageWindow> m_own;
    RecordedPageWindow* m_page = nullptr;
};

} // namespace quillet::test
