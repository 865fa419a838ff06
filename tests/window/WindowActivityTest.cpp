// The diff page hears whether its window is the one in use, so that it
// leaves its work ahead of need to the window the reviewer is using.

#include "window/ReviewWebView.h"

#include "WebViewTestSupport.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <memory>

using namespace quillet;

namespace {

constexpr const char* kActivityIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>activity test page</title>
<script type="module" src="activity.mjs"></script></head>
<body><main>activity test page</main></body></html>
)HTML";

// Records what the page is told, in order.
constexpr const char* kActivityApp = R"JS(window.activity = [];
window.nativeReview = {
  receive() {},
  keysSent() {},
  windowActive(active) { window.activity.push(active); },
};
window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'ready' });
)JS";

class ActivityPage {
public:
    // With `application`, the page's window is one of its windows.
    explicit ActivityPage(const Glib::RefPtr<Gtk::Application>& application = {})
    {
        test::ensureGtk();
        m_files.write("Web/index.html", kActivityIndex);
        m_files.write("Web/activity.mjs", kActivityApp);
        m_files.copyNativeScripts(QUILLET_TEST_RESOURCE_DIR);
        ReviewWebView::Hooks hooks;
        hooks.messageReceived = [this](const PageMessage& message) {
            m_ready = m_ready || std::holds_alternative<ReadyMessage>(message);
        };
        m_view = std::make_unique<ReviewWebView>(m_files.root(), std::move(hooks));
        m_window = std::make_unique<Gtk::Window>();
        m_window->set_default_size(600, 400);
        m_window->set_child(*m_view);
        if (application) {
            application->add_window(*m_window);
        }
        m_window->present();
    }

    ~ActivityPage()
    {
        m_window->unset_child();
        m_view.reset();
        m_window->close();
        m_window.reset();
        test::drainMainLoop();
    }

    Gtk::Window& window() { return *m_window; }

    bool ready() const { return m_ready; }

    void reload()
    {
        m_ready = false;
        webkit_web_view_reload(m_view->webView());
    }

    // What the page has been told so far.
    std::vector<bool> heard()
    {
        const auto result = test::callInPage(m_view->webView(), "return window.activity ?? [];");
        std::vector<bool> values;
        if (result.value && result.value->is_array()) {
            for (const auto& value : *result.value) {
                values.push_back(value.get<bool>());
            }
        }
        return values;
    }

private:
    test::ScratchResources m_files;
    std::unique_ptr<Gtk::Window> m_window; // made once GTK has started
    std::unique_ptr<ReviewWebView> m_view;
    bool m_ready = false;
};

bool isActive(Gtk::Window& window)
{
    return gtk_window_is_active(window.gobj()) != FALSE;
}

bool bringToFront(Gtk::Window& window)
{
    return test::bringToFront(window.gobj());
}

// Whether `heard` holds `wanted` in this order, other values between.
bool heardInOrder(const std::vector<bool>& heard, const std::vector<bool>& wanted)
{
    std::size_t next = 0;
    for (const bool value : heard) {
        if (next < wanted.size() && value == wanted[next]) {
            ++next;
        }
    }
    return next == wanted.size();
}

} // namespace

TEST(WindowActivity, ThePageHearsWhenAnotherWindowIsInUseAndWhenItsOwnIsAgain)
{
    ActivityPage page;
    ASSERT_TRUE(test::waitUntil("the page announced itself", [&] { return page.ready(); }));
    Gtk::Window other;
    other.set_default_size(300, 200);

    ASSERT_TRUE(bringToFront(other)) << "the other window never took the focus";
    ASSERT_TRUE(test::waitUntil("the page heard that its window is not in use",
                                [&] { return heardInOrder(page.heard(), {false}); }));
    ASSERT_TRUE(bringToFront(page.window())) << "the page's window never took the focus back";
    ASSERT_TRUE(test::waitUntil("the page heard that its window is in use again", [&] {
        return heardInOrder(page.heard(), {false, true});
    }));
    // What it heard last is how its window is now, whatever other windows
    // of the display did meanwhile.
    ASSERT_TRUE(test::waitUntil("the page's last word matches its window", [&] {
        const auto heard = page.heard();
        return !heard.empty() && heard.back() == isActive(page.window());
    }));
    other.close();
}

TEST(WindowActivity, APageLoadedAgainWhileItsWindowIsNotInUseHearsItAtOnce)
{
    ActivityPage page;
    ASSERT_TRUE(test::waitUntil("the page announced itself", [&] { return page.ready(); }));
    Gtk::Window other;
    other.set_default_size(300, 200);
    ASSERT_TRUE(bringToFront(other)) << "the other window never took the focus";
    ASSERT_TRUE(test::waitUntil("the page heard that its window is not in use",
                                [&] { return heardInOrder(page.heard(), {false}); }));

    // A new document knows nothing of what the one before was told, and no
    // change of focus comes to tell it.
    page.reload();
    ASSERT_TRUE(test::waitUntil("the reloaded page announced itself", [&] { return page.ready(); }));
    ASSERT_TRUE(test::waitUntil("the reloaded page heard that its window is not in use",
                                [&] { return !page.heard().empty(); }));
    EXPECT_FALSE(page.heard().front());
    other.close();
}

// Moving to another program keeps the application's last window in use: the
// page goes on with its work. Another of the application's windows takes it.
TEST(WindowActivity, AnotherProgramsWindowLeavesThePageInUseAndTheApplicationsOwnDoNot)
{
    test::ensureGtk();
    auto application
        = Gtk::Application::create("com.dornfeld.quillet.activitytest", Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(application->register_application());
    ActivityPage page(application);
    ASSERT_TRUE(test::waitUntil("the page announced itself", [&] { return page.ready(); }));
    ASSERT_TRUE(bringToFront(page.window())) << "the page's window never took the focus";
    // A page takes its window as in use until told otherwise: one whose
    // window had the focus before it was ready hears nothing.
    ASSERT_TRUE(test::waitUntil("the page takes its window as in use", [&] {
        const auto heard = page.heard();
        return heard.empty() || heard.back();
    }));

    // A window of no application stands for another program's.
    Gtk::Window elsewhere;
    elsewhere.set_default_size(300, 200);
    ASSERT_TRUE(bringToFront(elsewhere)) << "the other program's window never took the focus";
    ASSERT_TRUE(test::waitUntil("the page's window lost the focus", [&] { return !isActive(page.window()); }));
    // The page's window has heard that it lost the focus once the call
    // below answers: the page saw every call made before it.
    const auto afterFocusMoved = page.heard();
    EXPECT_TRUE(afterFocusMoved.empty() || afterFocusMoved.back()) << "another program's window held the page back";

    Gtk::Window sibling;
    sibling.set_default_size(300, 200);
    application->add_window(sibling);
    ASSERT_TRUE(bringToFront(sibling)) << "the application's other window never took the focus";
    ASSERT_TRUE(test::waitUntil("the page heard that another of the application's windows is in use",
                                [&] { return !page.heard().empty() && !page.heard().back(); }));
    application->remove_window(sibling);
    sibling.close();
    elsewhere.close();
}
