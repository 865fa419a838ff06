/*
 * Runs the review's web view against live WebKit pages and checks the bridge in both directions:
 * what the page posts is decoded, filtered and handed to hooks, and what the application pushes is
 * queued, delivered in order and sent again after a failure. WebViewHarness owns or borrows a
 * window with a view, records what the hooks report, and reads the other side by running scripts
 * in the page. Pages load and answer through the main loop, so a test waits for ready before it
 * posts and waits again before it counts. Tests on the shared view start from a reused page; those
 * that need the first load, a killed process or settings read at construction ask for their own.
 * Further tests cover process settings, isolation, and how the real page renders.
 */
#include "window/ReviewWebView.h"
#include "support/RowNames.h"
#include "support/WarningCatcher.h"

#include "window/PagePush.h"

#include "PageCoordinatorHarness.h"
#include "WebViewTestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <sched.h>

using nlohmann::json;
using namespace quillet;

namespace {

// A small stand-in for the diff page: a module script (with an import, so
// module loading through the scheme is exercised) that records every pushed
// message, can be told to refuse the next ones, and announces itself.
constexpr const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test page</title>
<script type="module" src="app.mjs"></script></head>
<body><main>test page</main></body></html>
)HTML";

// Ready is posted last, after nativeReview is in place, so the first push finds its receiver.
// While failNext is above zero, receive() lowers it and throws before recording, so a refused
// message does not appear in `received`.
constexpr const char* kApp = R"JS(import { label } from './lib/label.js';
window.received = [];
window.failNext = 0;
window.nativeReview = {
  receive(message) {
    if (window.failNext > 0) {
      window.failNext -= 1;
      throw new Error('refused ' + message.type);
    }
    window.received.push(message);
    return label;
  },
};
window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'ready' });
)JS";

// The scope the harness reports as displayed; messages that carry another key, such as
// repo:7:older, count as stale.
constexpr const char* kScope = "repo:7:head";

// Which page a view loads: the stand-in above, none (no resource folder),
// or the real page of the build.
enum class PageFiles { test, none, real };

// The stand-in page's files, and a window with a web view on the page chosen.
struct TestPageWindow {
    // The files are written before the view exists, since the view is given the folder and loads
    // from it. With PageFiles::none it gets no folder at all, which makes the load fail.
    explicit TestPageWindow(PageFiles page = PageFiles::test, ReviewWebView::Hooks hooks = {})
    {
        test::ensureGtk();
        files.write("Web/index.html", kIndex);
        files.write("Web/app.mjs", kApp);
        files.write("Web/lib/label.js", "export const label = 'ok';\n");
        files.write("Web/frame.html", "<!doctype html><p>frame</p>");
        files.copyNativeScripts(QUILLET_TEST_RESOURCE_DIR);
        // Lies beside the Web folder, not in it, and the link below leads to it from inside; the
        // test on reading outside the folder asks for it by both ways.
        files.write("secret.json", "{\"secret\":true}");
        files.symlink(files.root() + "/secret.json", "Web/leak.json");
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(800, 600);
        std::optional<std::string> resources;
        if (page == PageFiles::test) {
            resources = files.root();
        } else if (page == PageFiles::real) {
            resources = QUILLET_TEST_RESOURCE_DIR;
        }
        view = std::make_unique<ReviewWebView>(resources, std::move(hooks));
        window->set_child(*view);
        window->present();
    }

    // The view is taken out of the window before it is destroyed, so the window never holds a
    // child that is gone. The drain then lets GTK and WebKit finish what the closing queued,
    // before the next test starts.
    ~TestPageWindow()
    {
        window->unset_child();
        view.reset();
        window->close();
        window.reset();
        test::drainMainLoop();
    }

    TestPageWindow(const TestPageWindow&) = delete;
    TestPageWindow& operator=(const TestPageWindow&) = delete;

    // Members go after the destructor's body, so the folder still exists while the view that reads
    // from it is torn down.
    test::ScratchResources files;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<ReviewWebView> view;
    // Whether a harness shows its page here now.
    bool lent = false;
};

// One web view in a window with a recording coordinator. On the stand-in
// page it is the suite's shared one unless the test asks for its own
// (PageCoordinatorHarness.h says why); the others are always its own.
class WebViewHarness {
public:
    using Page = PageFiles;

    // Borrows the shared page or builds one. A view built here gets its hooks at construction, a
    // borrowed one before the test turns the main loop again, so in both cases the coming ready
    // message is counted. If another harness holds the shared page, borrowing answers null and
    // this harness builds its own.
    explicit WebViewHarness(Page page = Page::test, test::PageView where = test::PageView::shared)
    {
        if (page == Page::test && where == test::PageView::shared) {
            m_page = borrowSharedPage();
        }
        if (m_page != nullptr) {
            m_page->view->setHooks(hooks());
        } else {
            m_own = std::make_unique<TestPageWindow>(page, hooks());
            m_page = m_own.get();
        }
        // Marks the window as taken until the destructor, so that a second harness in the same
        // test cannot replace these hooks.
        m_page->lent = true;
    }

    ~WebViewHarness()
    {
        // The hooks capture this object, and a shared view lives on after it; they must be gone
        // before the drain below runs callbacks that are still queued.
        m_page->view->setHooks({});
        m_page->lent = false;
        m_own.reset();
        test::drainMainLoop();
    }

    // A copy would leave the hooks pointing at the first object.
    WebViewHarness(const WebViewHarness&) = delete;
    WebViewHarness& operator=(const WebViewHarness&) = delete;

    // The lambdas read the harness's fields when they are called, not now, so a test may change
    // scopeKey or fullState at any time and the view sees the new value at its next question.
    // Ready messages are only counted; the rest go to `messages`, so indexes there start at the
    // test's own posts.
    ReviewWebView::Hooks hooks()
    {
        ReviewWebView::Hooks hooks;
        hooks.displayedScopeKey = [this] {
            return scopeKey;
        };
        hooks.messageReceived = [this](const PageMessage& message) {
            if (std::holds_alternative<ReadyMessage>(message)) {
                ++readyCount;
            } else {
                messages.push_back(message);
            }
        };
        hooks.fullState = [this] {
            return fullState;
        };
        hooks.processTerminated = [this] {
            ++terminatedCount;
        };
        hooks.loadFailed = [this](const std::string& text) {
            loadFailures.push_back(text);
        };
        hooks.pushFailed = [this](const std::string& text) {
            pushFailures.push_back(text);
        };
        hooks.consoleMessage = [this](const std::string& text) {
            consoleMessages.push_back(text);
        };
        return hooks;
    }

    ReviewWebView& view() { return *m_page->view; }
    WebKitWebView* webView() { return m_page->view->webView(); }

    // The count is the total since the harness was made, not a number of further ones: after one
    // reload a test waits for 2.
    bool waitForReady(int count = 1)
    {
        return test::runUntil([&] { return readyCount >= count; });
    }

    // What the page has received, read from the page.
    json received()
    {
        // Null when the script could not run, for example while the page is being replaced;
        // callers have to check for an array before they use its size.
        auto result = test::callInPage(webView(), "return window.received;");
        return result.value.value_or(json());
    }

    // Accepts more than `count` messages, so the tests compare the whole list afterwards, which
    // also shows an unexpected extra one.
    bool waitForReceivedCount(std::size_t count)
    {
        return test::runUntil([&] {
            const json list = received();
            return list.is_array() && list.size() >= count;
        });
    }

    // Posts a message as the page would.
    void post(const json& message)
    {
        // The dumped JSON is pasted in as a JavaScript expression. The final return gives the call
        // a value, so a missing value means that the script failed. An ASSERT here leaves only
        // post(), not the test that called it.
        const auto result = test::callInPage(
            webView(), "window.webkit.messageHandlers.review.postMessage(" + message.dump() + "); return true;");
        ASSERT_TRUE(result.value.has_value()) << result.error;
    }

    // Posts a message that always passes and waits for it: everything posted
    // before it has been handled by then.
    void postSentinelAndWait()
    {
        // Taken before posting: together with the size check, it keeps an earlier openPRLink
        // message from being mistaken for the sentinel. The sentinel carries no scope key, so it
        // passes even without a displayed review. It stays in `messages`, so a test that expects
        // two messages of its own finds three.
        const std::size_t before = messages.size();
        post({{"version", 1}, {"type", "openPRLink"}, {"text", "sentinel"}});
        ASSERT_TRUE(test::runUntil(
            [&] { return messages.size() > before && std::holds_alternative<OpenPRLinkMessage>(messages.back()); }));
    }

    std::optional<std::string> scopeKey = kScope;
    std::vector<json> fullState;
    std::vector<PageMessage> messages;
    int readyCount = 0;
    int terminatedCount = 0;
    std::vector<std::string> loadFailures;
    std::vector<std::string> pushFailures;
    std::vector<std::string> consoleMessages;

private:
    // The suite's window on the stand-in page, readied for this test; none
    // while another harness uses it.
    static TestPageWindow* borrowSharedPage()
    {
        // Kept across tests, so the window and its page are built once and then readied again for
        // each borrower.
        static test::SuiteShared<TestPageWindow> shared;
        TestPageWindow* page = shared.get();
        // Null sends the constructor on to build a window of its own.
        if (page != nullptr && page->lent) {
            return nullptr;
        }
        // A view that cannot be readied again is dropped and a new one takes its place, so one
        // test's damage does not reach the next.
        if (page != nullptr && !test::reuseSharedView(*page->view, *page->window)) {
            shared.drop();
            page = nullptr;
        }
        if (page == nullptr) {
            page = &shared.keep(std::make_unique<TestPageWindow>());
        }
        return page;
    }

    std::unique_ptr<TestPageWindow> m_own;
    // Points at m_own or at the shared window; only the first is owned here, and m_own is empty
    // while the page is borrowed.
    TestPageWindow* m_page = nullptr;
};

// The wire form of LineSelection{"a.txt", 2, 3, right}, which the decoding test compares with.
json selectionJson()
{
    return {{"path", "a.txt"}, {"startLine", 2}, {"endLine", 3}, {"side", "RIGHT"}};
}

// Uses its own view so that fullState is in place before the page's first ready message asks for
// it.
TEST(ReviewWebView, LoadsThePageThroughTheSchemeAndSendsTheFullStateAfterReady)
{
    WebViewHarness harness(WebViewHarness::Page::test, test::PageView::own);
    harness.fullState = {
        PagePush::display("split", "light", NativeDiffDisplay{}, false),
        PagePush::fileState(kScope, std::string("a.txt"), {}, {}, true),
    };
    ASSERT_TRUE(harness.waitForReady());
    EXPECT_STREQ(webkit_web_view_get_uri(harness.webView()), "quillet://bundle/index.html");
    EXPECT_TRUE(harness.view().pageReady());
    ASSERT_TRUE(harness.waitForReceivedCount(2));
    // Compares the complete list, so the order counts and a message sent twice would fail.
    EXPECT_EQ(harness.received(), json(harness.fullState));
    EXPECT_TRUE(harness.pushFailures.empty());
    EXPECT_TRUE(harness.loadFailures.empty());
}

// Nothing has turned the main loop when the two pushes are made, so the view has to queue them.
// Expected are the queued ones in their order, then the full state.
TEST(ReviewWebView, PushesMadeBeforeReadyAreDeliveredAfterItInOrder)
{
    WebViewHarness harness(WebViewHarness::Page::test, test::PageView::own);
    const json first
        = PagePush::openComposer(kScope, LineSelection{"a.txt", 1, 1, LineSelection::Side::right}, "first");
    const json second = PagePush::actionResult("r1", kScope, std::nullopt);
    harness.view().push(first);
    harness.view().push(second);
    harness.fullState = {PagePush::focusFile(kScope, "a.txt", 1)};
    // Checked before the first wait: a page that was already ready would make the queue untested.
    EXPECT_FALSE(harness.view().pageReady());
    ASSERT_TRUE(harness.waitForReady());
    ASSERT_TRUE(harness.waitForReceivedCount(3));
    EXPECT_EQ(harness.received(), json::array({first, second, harness.fullState[0]}));
}

TEST(ReviewWebView, AMessagePostedByThePageReachesTheCoordinatorDecoded)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    harness.post({{"version", 1}, {"type", "selectionChanged"}, {"scopeKey", kScope}, {"selection", selectionJson()}});
    harness.post({{"version", 1}, {"type", "navigateFile"}, {"scopeKey", kScope}, {"path", "a.txt"}});
    harness.postSentinelAndWait();
    // The two messages posted above and the sentinel.
    ASSERT_EQ(harness.messages.size(), 3u);
    const auto* selection = std::get_if<SelectionChangedMessage>(&harness.messages[0]);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->selection, (LineSelection{"a.txt", 2, 3, LineSelection::Side::right}));
    EXPECT_EQ(std::get<NavigateFileMessage>(harness.messages[1]).path, "a.txt");
}

// Posts messages that break a rule next to one that is valid, then a sentinel. As messages are
// handled in order, what is missing when the sentinel arrives was dropped and is not merely late.
TEST(ReviewWebView, MalformedStaleAndRepeatedMessagesAreDropped)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    const json setViewed = {{"version", 1},       {"type", "setViewed"}, {"requestId", "r-1"},
                            {"scopeKey", kScope}, {"path", "a.txt"},     {"viewed", true}};
    // The eight posts from here fail for different reasons: a version given as text, an
    // unsupported version, an unknown type, a value that is no object, a selection without its
    // lines, a selection for an older scope, a file message without a scope, and an overview
    // request for an older scope.
    harness.post({{"version", "1"}, {"type", "navigateFile"}, {"scopeKey", kScope}, {"path", "a.txt"}});
    harness.post({{"version", 2}, {"type", "navigateFile"}, {"scopeKey", kScope}, {"path", "a.txt"}});
    harness.post({{"version", 1}, {"type", "somethingElse"}});
    harness.post(json("just text"));
    harness.post(
        {{"version", 1}, {"type", "selectionChanged"}, {"scopeKey", kScope}, {"selection", {{"path", "a.txt"}}}});
    harness.post(
        {{"version", 1}, {"type", "selectionChanged"}, {"scopeKey", "repo:7:older"}, {"selection", selectionJson()}});
    harness.post({{"version", 1}, {"type", "navigateFile"}, {"path", "a.txt"}});
    harness.post({{"version", 1}, {"type", "generateOverview"}, {"scopeKey", "repo:7:older"}});
    // The same request id twice: the first is accepted and stays active, as nothing answers it
    // here, and the second is dropped as a repeat.
    harness.post(setViewed);
    harness.post(setViewed);
    // A forwarded shortcut counts only while the page has the keyboard focus.
    gtk_root_set_focus(gtk_widget_get_root(GTK_WIDGET(harness.webView())), nullptr);
    harness.post({{"version", 1}, {"type", "reviewShortcut"}, {"scopeKey", kScope}, {"action", "nextFile"}});
    harness.postSentinelAndWait();
    // The first setViewed and the sentinel.
    ASSERT_EQ(harness.messages.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SetViewedMessage>(harness.messages[0]));
    EXPECT_TRUE(harness.view().requests().active().contains("r-1"));

    // Without a displayed review every scoped message is stale.
    harness.scopeKey.reset();
    // Empties the record, so the single message expected below can only be the sentinel, which has
    // no scope to be stale.
    harness.messages.clear();
    harness.post({{"version", 1}, {"type", "navigateFile"}, {"scopeKey", kScope}, {"path", "a.txt"}});
    harness.postSentinelAndWait();
    EXPECT_EQ(harness.messages.size(), 1u);
}

using quillet::test::WarningCatcher;

// Tests both sides of the limit: a message of exactly the limit is delivered, one byte more is
// dropped with a warning that gives its size.
TEST(ReviewWebView, AMessageOverTheSizeLimitIsDroppedUnreadWithAWarning)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    // The page's bridge sends JSON.stringify of the message: these members,
    // in this order, with `padding` characters of text.
    const std::size_t envelope = std::string(R"({"version":1,"type":"openPRLink","text":""})").size();
    // `bytes` is the size of the whole message. The envelope is 43 bytes, so the text gets bytes -
    // 43 characters of one byte each.
    const auto postLink = [&](std::size_t bytes) {
        const auto result = test::callInPage(
            harness.webView(),
            "window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'openPRLink', text: 'x'.repeat("
                + std::to_string(bytes - envelope) + ") }); return true;");
        ASSERT_TRUE(result.value.has_value()) << result.error;
    };
    // Made after the page is ready, so warnings from loading are not counted.
    WarningCatcher warnings;
    postLink(ReviewWebView::kMaximumPageMessageBytes);
    postLink(ReviewWebView::kMaximumPageMessageBytes + 1);
    harness.postSentinelAndWait();
    // The message at the limit and the sentinel; the one above it is missing.
    ASSERT_EQ(harness.messages.size(), 2u);
    EXPECT_EQ(std::get<OpenPRLinkMessage>(harness.messages[0]).text.size(),
              ReviewWebView::kMaximumPageMessageBytes - envelope);
    EXPECT_EQ(std::get<OpenPRLinkMessage>(harness.messages[1]).text, "sentinel");
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find(std::to_string(ReviewWebView::kMaximumPageMessageBytes + 1) + " bytes"),
              std::string::npos)
        << warnings.messages[0];
}

// A message far over the bound never reaches this process: the bridge
// keeps it in the page and sends only its size, so the main loop neither
// copies nor measures tens of megabytes.
TEST(ReviewWebView, AHugeMessageStaysInThePage)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    WarningCatcher warnings;
    const auto result = test::callInPage(harness.webView(),
                                         "window.webkit.messageHandlers.review.postMessage({ version: 1, type: "
                                         "'openPRLink', text: 'x'.repeat(64 * 1024 * 1024) });"
                                         " return true;");
    // Checks that the script ran to its end: posting a message this large must not throw in the
    // page.
    ASSERT_TRUE(result.value.has_value()) << result.error;
    harness.postSentinelAndWait();
    ASSERT_EQ(harness.messages.size(), 1u);
    EXPECT_EQ(std::get<OpenPRLinkMessage>(harness.messages[0]).text, "sentinel");
    ASSERT_EQ(warnings.messages.size(), 1u);
    // This wording marks a message that was measured and held back on the page's side.
    EXPECT_NE(warnings.messages[0].find("in the diff page"), std::string::npos) << warnings.messages[0];
    // Although the text stayed behind, the warning gives the exact size: 67108864 characters and
    // 43 bytes of envelope, 67108907 bytes.
    const std::size_t envelope = std::string(R"({"version":1,"type":"openPRLink","text":""})").size();
    EXPECT_NE(warnings.messages[0].find(std::to_string(64 * 1024 * 1024 + envelope) + " bytes"), std::string::npos)
        << warnings.messages[0];
}

using quillet::test::PrintTo;

struct WideTextCase {
    const char* name;
    // A JavaScript string literal of one character, and its UTF-8 length.
    const char* character;
    // How many bytes of the limit one `character` uses up; the test divides by it.
    std::size_t bytes;
};

class WideText : public testing::TestWithParam<WideTextCase> {};

// The bridge counts a message's size in UTF-8 bytes, as this process does:
// a text of characters wider than a byte is taken up to the bound exactly.
TEST_P(WideText, IsMeasuredInUtf8Bytes)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    const std::size_t envelope = std::string(R"({"version":1,"type":"openPRLink","text":""})").size();
    // Fills the text with as many wide characters as fit and makes up the rest with x, so the size
    // is exact whatever the width. For 10 bytes of text and a 4-byte character that is 2 wide ones
    // and 2 x.
    const auto postLink = [&](std::size_t bytes) {
        const std::size_t text = bytes - envelope;
        const std::size_t wide = text / GetParam().bytes;
        const auto result = test::callInPage(
            harness.webView(),
            std::string("window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'openPRLink', text: ")
                + GetParam().character + ".repeat(" + std::to_string(wide) + ") + 'x'.repeat("
                + std::to_string(text - wide * GetParam().bytes) + ") }); return true;");
        ASSERT_TRUE(result.value.has_value()) << result.error;
    };
    WarningCatcher warnings;
    postLink(ReviewWebView::kMaximumPageMessageBytes);
    postLink(ReviewWebView::kMaximumPageMessageBytes + 1);
    harness.postSentinelAndWait();
    ASSERT_EQ(harness.messages.size(), 2u);
    // std::string counts UTF-8 bytes, so the size is the same as for plain x although the text has
    // fewer characters.
    EXPECT_EQ(std::get<OpenPRLinkMessage>(harness.messages[0]).text.size(),
              ReviewWebView::kMaximumPageMessageBytes - envelope);
    EXPECT_EQ(std::get<OpenPRLinkMessage>(harness.messages[1]).text, "sentinel");
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find(std::to_string(ReviewWebView::kMaximumPageMessageBytes + 1)
                                        + " bytes in the diff page"),
              std::string::npos)
        << warnings.messages[0];
}

// The doubled backslashes leave the escape for JavaScript to read. The last case is two UTF-16
// units but 4 bytes, so counting the string's length, or each unit on its own, would give a wrong
// size.
INSTANTIATE_TEST_SUITE_P(Characters, WideText,
                         testing::Values(WideTextCase{"two_bytes", "'\\u00e9'", 2},
                                         WideTextCase{"three_bytes", "'\\u20ac'", 3},
                                         WideTextCase{"surrogate_pair", "'\\ud83d\\ude00'", 4}),
                         test::rowName);

// Binds this thread, which builds the views, to some of the cores it may
// use, for the life of the object; the views read the binding as they are
// made.
class CoreBinding {
public:
    // Takes the first `cores` cores of those allowed now, or all of them for 0 or less. If cores
    // 2, 3 and 5 are allowed, 2 gives cores 2 and 3. When fewer are allowed than asked for, it
    // binds to those and count() tells.
    explicit CoreBinding(int cores)
    {
        CPU_ZERO(&m_original);
        // Read before anything changes, as the destructor restores this set. Process id 0 means
        // the calling thread, so the object has to be destroyed on the thread that made it.
        if (sched_getaffinity(0, sizeof m_original, &m_original) != 0) {
            throw std::runtime_error("the cores this thread may use are unknown");
        }
        CPU_ZERO(&m_bound);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && (cores <= 0 || taken < cores); ++cpu) {
            if (CPU_ISSET(cpu, &m_original)) {
                CPU_SET(cpu, &m_bound);
                ++taken;
            }
        }
        // A constructor that throws gets no destructor call; none is needed, since a failed call
        // leaves the old binding in force.
        if (sched_setaffinity(0, sizeof m_bound, &m_bound) != 0) {
            throw std::runtime_error("this thread could not be bound to fewer cores");
        }
    }
    ~CoreBinding() { sched_setaffinity(0, sizeof m_original, &m_original); }
    CoreBinding(const CoreBinding&) = delete;
    CoreBinding& operator=(const CoreBinding&) = delete;

    // The cores really bound, which can be fewer than were asked for.
    int count() const { return CPU_COUNT(&m_bound); }

private:
    cpu_set_t m_original;
    cpu_set_t m_bound;
};

struct CoresCase {
    const char* name;
    int cores; // the first this many cores the process may use; 0 for all of them
};

// Each row binds the thread to a number of cores and compares that with what the page was told.
class ToldCores : public testing::TestWithParam<CoresCase> {};

// The page sizes its highlighter workers by the cores the application may
// run on, which it hears before any of its scripts runs: bound to fewer
// cores than the machine has (taskset), the application must not have the
// page start a worker for every core of the machine.
TEST_P(ToldCores, AreTheCoresTheApplicationMayUse)
{
    // Declared before the harness, so it is destroyed after it and the binding holds for the
    // view's whole life.
    const CoreBinding binding(GetParam().cores);
    // With fewer cores available than the row needs, the row would only repeat a smaller one. The
    // early return still restores the binding through the destructor.
    if (GetParam().cores > 0 && binding.count() != GetParam().cores) {
        GTEST_SKIP() << "this process may use only " << binding.count() << " cores";
    }
    // Its own view: the view reads the binding as it is made.
    WebViewHarness harness(WebViewHarness::Page::test, test::PageView::own);
    ASSERT_TRUE(harness.waitForReady());
    // An undefined variable becomes null, so a page that was told nothing fails the comparison
    // below with a readable value.
    const auto told = test::callInPage(harness.webView(), "return window.quilletProcessors ?? null;");
    ASSERT_TRUE(told.value.has_value()) << told.error;
    // Compared with the cores bound, not with the parameter, which is 0 in the row for all cores.
    EXPECT_EQ(*told.value, json(binding.count()));
}

INSTANTIATE_TEST_SUITE_P(Binding, ToldCores,
                         testing::Values(CoresCase{"one_core", 1}, CoresCase{"two_cores", 2},
                                         CoresCase{"every_core_allowed", 0}),
                         test::rowName);

// The threads of this process with real-time scheduling.
std::vector<pid_t> realTimeThreads()
{
    // Linux lists each thread of the process as a folder named by its thread id.
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto thread = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        // The kernel may report the reset-on-fork flag together with the policy; unless it is
        // masked out, a real-time thread with that flag would match neither value. A thread that
        // ended since the listing gives -1, which matches neither as well.
        const int policy = sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK;
        if (policy == SCHED_FIFO || policy == SCHED_RR) {
            found.push_back(thread);
        }
    }
    return found;
}

// WebKit raises the threads that take its web process's messages here to
// real time where it may (as root, as the tests run in CI); spinning on a
// lock the main thread holds, they kept the window from drawing for most
// of a second on two cores.
TEST(ReviewWebView, NoThreadOfTheApplicationRunsInRealTimeOnceThePageIsReady)
{
    WebViewHarness harness(WebViewHarness::Page::test, test::PageView::own);
    ASSERT_TRUE(harness.waitForReady());
    // Lets work that was queued around the ready message run before the threads are looked at.
    test::drainMainLoop();
    // Compares whole lists, so a failure prints the ids of the threads concerned.
    EXPECT_EQ(realTimeThreads(), std::vector<pid_t>{});
}

// The message is otherwise valid and only a few kilobytes long, so neither its type nor its size
// can be the reason it is dropped: 1000 nested arrays against the 512 levels named in the warning.
TEST(ReviewWebView, ADeeplyNestedMessageIsDroppedWithAWarning)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    WarningCatcher warnings;
    const auto result = test::callInPage(harness.webView(), R"JS(
      let deep = [];
      for (let level = 0; level < 1000; level += 1) deep = [deep];
      window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'openPRLink', text: 'deep', deep });
      return true;
    )JS");
    ASSERT_TRUE(result.value.has_value()) << result.error;
    harness.postSentinelAndWait();
    ASSERT_EQ(harness.messages.size(), 1u);
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find("more than 512 levels deep"), std::string::npos) << warnings.messages[0];
}

TEST(ReviewWebView, ThePageCannotReadOutsideItsWebFolder)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    // The first address is one that must work, which shows that fetch itself functions here. In
    // the next two the slash is encoded, so the browser does not resolve the dots before asking
    // and the scheme handler gets to see them. Then come the link that leads out of the folder, an
    // empty path and another host. An error status would read "status N", so "refused" means that
    // the request itself failed.
    const auto result = test::callInPage(harness.webView(), R"JS(
      const outcome = async (url) => {
        try { const response = await fetch(url); return response.ok ? await response.text() : 'status ' + response.status; }
        catch (error) { return 'refused'; }
      };
      return [
        await outcome('quillet://bundle/lib/label.js'),
        await outcome('quillet://bundle/..%2Fsecret.json'),
        await outcome('quillet://bundle/%2e%2e%2fsecret.json'),
        await outcome('quillet://bundle/leak.json'),
        await outcome('quillet://bundle/'),
        await outcome('quillet://other/index.html'),
      ];
    )JS");
    ASSERT_TRUE(result.value.has_value()) << result.error;
    EXPECT_EQ(*result.value,
              json::array({"export const label = 'ok';\n", "refused", "refused", "refused", "refused", "refused"}));
}

// Follows a crash through to recovery: the view reports the end, stops being ready, loads the page
// again and answers its second ready message with the queue and the full state.
TEST(ReviewWebView, AKilledWebProcessReloadsThePageAndGetsItsFullStateBack)
{
    WebViewHarness harness(WebViewHarness::Page::test, test::PageView::own);
    harness.fullState = {PagePush::display("unified", "dark", NativeDiffDisplay{}, true)};
    ASSERT_TRUE(harness.waitForReady());
    ASSERT_TRUE(harness.waitForReceivedCount(1));

    // Added after the first delivery, so it can reach the page only if the view asks for the full
    // state again after the reload.
    harness.fullState.push_back(PagePush::focusFile(kScope, "b.txt", 4));
    webkit_web_view_terminate_web_process(harness.webView());
    ASSERT_TRUE(test::runUntil([&] { return harness.terminatedCount == 1; }));
    // Must be false already here, or the push below would go to a page that no longer exists.
    EXPECT_FALSE(harness.view().pageReady());
    // Pushed while no page is there: delivered to the reloaded page first.
    const json queued = PagePush::actionResult("r9", kScope, std::string("late"));
    harness.view().push(queued);

    ASSERT_TRUE(harness.waitForReady(2));
    ASSERT_TRUE(harness.waitForReceivedCount(3));
    // The reloaded page starts with an empty list, so the display message from before the crash
    // appears once, not twice.
    EXPECT_EQ(harness.received(), json::array({queued, harness.fullState[0], harness.fullState[1]}));
}

TEST(ReviewWebView, APageThatReloadsItselfIsNotReadyUntilItAnnouncesItselfAgain)
{
    WebViewHarness harness(WebViewHarness::Page::test, test::PageView::own);
    harness.fullState = {PagePush::display("split", "system", NativeDiffDisplay{}, false)};
    ASSERT_TRUE(harness.waitForReady());
    ASSERT_TRUE(harness.waitForReceivedCount(1));
    // The timer lets this call return its value before the page it runs in goes away.
    test::callInPage(harness.webView(), "setTimeout(() => location.reload(), 0); return true;");
    // The time without a ready page can be too short for the polling to see, so a second ready
    // message is accepted as proof of the reload too.
    ASSERT_TRUE(test::runUntil([&] { return !harness.view().pageReady() || harness.readyCount == 2; }));
    ASSERT_TRUE(harness.waitForReady(2));
    // The list begins again with the new page; one message in it is the full state sent a second
    // time.
    ASSERT_TRUE(harness.waitForReceivedCount(1));
    EXPECT_EQ(harness.received(), json(harness.fullState));
    // A reload by the page must not be taken for the end of its process.
    EXPECT_EQ(harness.terminatedCount, 0);
}

// The page refuses one message, which the view keeps and sends ahead of the next push, so the page
// ends with both in their first order.
TEST(ReviewWebView, AFailedPushIsSentAgainWithTheNextPush)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    // Refuses exactly one message; the second attempt gets through.
    ASSERT_TRUE(test::callInPage(harness.webView(), "window.failNext = 1; return true;").value.has_value());

    const json display = PagePush::display("split", "dark", NativeDiffDisplay{}, false);
    harness.view().push(display);
    ASSERT_TRUE(test::runUntil([&] { return !harness.pushFailures.empty(); }));
    // rfind with position 0 tests how the text starts. The page's own error text has to be part of
    // it, which the next line checks.
    EXPECT_EQ(harness.pushFailures[0].rfind("Couldn't update the diff: ", 0), 0u) << harness.pushFailures[0];
    EXPECT_NE(harness.pushFailures[0].find("refused display"), std::string::npos) << harness.pushFailures[0];

    const json fileState = PagePush::fileState(kScope, std::nullopt, {"a.txt"}, {}, true);
    harness.view().push(fileState);
    ASSERT_TRUE(harness.waitForReceivedCount(2));
    EXPECT_EQ(harness.received(), json::array({display, fileState}));
}

// A failed snapshot differs from other failed pushes: after it the page also gets again the latest
// message of other kinds, even one it had already taken. Here the display message was delivered
// before the snapshot and is expected once more after it.
TEST(ReviewWebView, AFailedSnapshotIsSentAgainFollowedByTheLatestOfEveryKind)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    const json display = PagePush::display("split", "dark", NativeDiffDisplay{}, false);
    harness.view().push(display);
    ASSERT_TRUE(harness.waitForReceivedCount(1));
    // Also empties the list, so the display message found later is the one sent again, not the
    // first.
    ASSERT_TRUE(test::callInPage(harness.webView(), "window.failNext = 1; window.received = []; return true;")
                    .value.has_value());

    const json snapshot = {{"version", 1}, {"type", "snapshot"}, {"scope", {{"key", kScope}}}, {"theme", "light"}};
    harness.view().push(snapshot);
    ASSERT_TRUE(test::runUntil([&] { return !harness.pushFailures.empty(); }));

    const json focus = PagePush::focusFile(kScope, "a.txt", 1);
    // The push that sets the second attempt off; it comes last, behind the snapshot and the
    // display message.
    harness.view().push(focus);
    ASSERT_TRUE(harness.waitForReceivedCount(3));
    EXPECT_EQ(harness.received(), json::array({snapshot, display, focus}));

    // Once delivered, nothing is sent twice.
    harness.view().resendFailedPushes();
    // A round trip to the page, so that a message sent by the call above could arrive before the
    // count.
    test::callInPage(harness.webView(), "return true;");
    EXPECT_EQ(harness.received().size(), 3u);
}

// Records the address of every navigation the web views are asked to decide.
struct DecisionLog {
    std::vector<std::string> navigations;
    int newWindows = 0;
    gulong hook = 0;
    guint signal = 0;

    // Expects a web view to have been made before: a signal has an id only once its class is
    // loaded. The hook keeps a pointer to this object, so the object must stay where it is until
    // the destructor removes the hook.
    DecisionLog()
    {
        signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        // An emission hook sees the signal on every web view and takes no part in the answer, so
        // the view's own handler still decides. Value 0 is the view itself, which is why the
        // decision and its type are read from 1 and 2.
        hook = g_signal_add_emission_hook(
            signal, 0,
            [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
                auto* log = static_cast<DecisionLog*>(data);
                auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&values[1]));
                const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
                if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                    ++log->newWindows;
                } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    log->navigations.emplace_back(
                        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                }
                // Keeps the hook installed; FALSE would remove it after the first signal.
                return TRUE;
            },
            this, nullptr);
    }
    ~DecisionLog() { g_signal_remove_emission_hook(signal, hook); }

    // Says only that WebKit asked about the address, not that the load was allowed.
    bool decided(const std::string& uri) const
    {
        return std::find(navigations.begin(), navigations.end(), uri) != navigations.end();
    }
};

// Tries a popup and a link to another site, then shows in several ways that the page is still the
// same one: its marker, its address, no load started and no second ready message.
TEST(ReviewWebView, ThePageStaysOnItsOriginAndOpensNoWindows)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    DecisionLog log;
    std::vector<std::string> loadsStarted;
    g_signal_connect(harness.webView(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_STARTED) {
                             static_cast<std::vector<std::string>*>(data)->emplace_back(webkit_web_view_get_uri(view));
                         }
                     }),
                     &loadsStarted);
    // Lives in the page's window object, so it would be lost with any navigation or reload.
    ASSERT_TRUE(test::callInPage(harness.webView(), "window.marker = 42; return true;").value.has_value());
    const auto opened = test::callInPage(harness.webView(), R"JS(
      const popup = window.open('quillet://bundle/index.html');
      const link = document.createElement('a');
      link.href = 'https://example.com/page';
      document.body.appendChild(link);
      link.click();
      return popup === null;
    )JS");
    ASSERT_TRUE(opened.value.has_value()) << opened.error;
    EXPECT_EQ(*opened.value, true);
    // The click is decided after the script has returned; without this wait the checks below could
    // pass before anything was tried.
    ASSERT_TRUE(test::runUntil([&] { return log.decided("https://example.com/page"); }, 20))
        << log.navigations.size() << " " << log.newWindows;
    // Another round trip, to give a load that was wrongly allowed time to begin.
    test::callInPage(harness.webView(), "return true;");

    const auto marker = test::callInPage(harness.webView(), "return window.marker;");
    ASSERT_TRUE(marker.value.has_value()) << marker.error;
    EXPECT_EQ(*marker.value, 42);
    EXPECT_STREQ(webkit_web_view_get_uri(harness.webView()), "quillet://bundle/index.html");
    EXPECT_TRUE(loadsStarted.empty());
    EXPECT_TRUE(harness.loadFailures.empty());
    EXPECT_EQ(harness.readyCount, 1);
    // The handler points at a local vector while the shared view goes on living, so it must be
    // disconnected before the test ends.
    g_signal_handlers_disconnect_by_data(harness.webView(), &loadsStarted);
}

TEST(ReviewWebView, SubframesHaveNoBridge)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    // The frame comes from the page's own origin, so its window can be inspected, and it is looked
    // at only after its load event. The second value shows that the bridge does exist in the main
    // page.
    const auto result = test::callInPage(harness.webView(), R"JS(
      const frame = document.createElement('iframe');
      frame.src = 'frame.html';
      await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
      return [typeof frame.contentWindow.webkit, typeof window.webkit.messageHandlers.review.postMessage];
    )JS");
    ASSERT_TRUE(result.value.has_value()) << result.error;
    EXPECT_EQ(*result.value, json::array({"undefined", "function"}));
}

TEST(ReviewWebView, ConsoleErrorsUncaughtErrorsAndRejectionsAreForwarded)
{
    WebViewHarness harness;
    ASSERT_TRUE(harness.waitForReady());
    // Produces the three kinds at once. The throw sits in a timer so that it becomes an uncaught
    // error of the page and not a failure of this call.
    test::callInPage(harness.webView(), R"JS(
      console.error('boom', { code: 7 });
      setTimeout(() => { throw new Error('uncaught failure'); }, 0);
      Promise.reject(new Error('rejected failure'));
      return true;
    )JS");
    ASSERT_TRUE(test::runUntil([&] { return harness.consoleMessages.size() >= 3; }));
    // console.error runs first and at once, so it has a fixed place: its arguments are joined with
    // a space and the object is written as JSON. The other two are searched for, as their order is
    // not relied on.
    EXPECT_EQ(harness.consoleMessages[0], "boom {\"code\":7}");
    const auto contains = [&](const std::string& text) {
        for (const auto& message : harness.consoleMessages) {
            if (message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(contains("uncaught failure"));
    EXPECT_TRUE(contains("Unhandled rejection: Error: rejected failure"));
    // Page errors go to the console hook alone and do not count as messages.
    EXPECT_TRUE(harness.messages.empty());
}

TEST(ReviewWebView, WithoutResourcesTheLoadFailureNamesTheMissingRenderer)
{
    WebViewHarness harness(WebViewHarness::Page::none);
    ASSERT_TRUE(test::runUntil([&] { return !harness.loadFailures.empty(); }));
    EXPECT_EQ(harness.loadFailures[0],
              "Couldn't load the bundled review page. Run scripts/build.sh to rebuild it. The bundled diff renderer is "
              "missing.");
    // No page was loaded, so none can have announced itself.
    EXPECT_EQ(harness.readyCount, 0);
}

TEST(ReviewWebView, AViewGoneBeforeItsPageStartedLoadingLeavesNothingBehind)
{
    test::ensureGtk();
    int failures = 0;
    {
        // A view without resources would report a load failure once the loop runs, so the counter
        // shows whether a start left over from the destroyed view still happens.
        ReviewWebView::Hooks hooks;
        hooks.loadFailed = [&](const std::string&) {
            ++failures;
        };
        ReviewWebView view(std::nullopt, std::move(hooks));
        // The page starts loading on the next turn; the view goes first.
        EXPECT_EQ(webkit_web_view_get_uri(view.webView()), nullptr);
    }
    // Runs whatever the view had queued; a callback that was not cancelled would act on the
    // destroyed view here.
    test::drainMainLoop();
    EXPECT_EQ(failures, 0);
}

// Both pages have the same origin, so only separate network sessions can keep their localStorage
// apart.
TEST(ReviewWebView, TwoViewsDoNotShareStorage)
{
    WebViewHarness first(WebViewHarness::Page::test, test::PageView::own);
    WebViewHarness second(WebViewHarness::Page::test, test::PageView::own);
    ASSERT_TRUE(first.waitForReady());
    ASSERT_TRUE(second.waitForReady());
    test::callInPage(first.webView(), "localStorage.setItem('shared', 'yes'); return true;");
    const auto seen = test::callInPage(second.webView(), "return localStorage.getItem('shared');");
    ASSERT_TRUE(seen.value.has_value()) << seen.error;
    // getItem answers null for a key that was never set, which reaches this side as JSON null.
    EXPECT_TRUE(seen.value->is_null());
    EXPECT_TRUE(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(first.webView())));
    EXPECT_NE(webkit_web_view_get_network_session(first.webView()),
              webkit_web_view_get_network_session(second.webView()));
}

} // namespace

namespace {

// What the real page shows of the code, read through its shadow roots.
constexpr const char* kRenderedCode = R"JS(
  const all = (selector, root = document) => {
    const out = [...root.querySelectorAll(selector)];
    for (const element of root.querySelectorAll('*')) {
      if (element.shadowRoot) out.push(...all(selector, element.shadowRoot));
    }
    return out;
  };
  const spans = all('[data-line] span').filter((s) => s.style.color !== '');
  const lines = all('[data-line]');
  const background = (type) => lines.filter((l) => l.getAttribute('data-line-type') === type).map((l) => getComputedStyle(l).backgroundColor)[0] ?? null;
  return {
    scopeKey: document.querySelector('main')?.dataset.scopeKey ?? null,
    lines: lines.length,
    tokens: spans.length,
    colours: [...new Set(spans.map((s) => getComputedStyle(s).color))],
    added: background('change-addition'),
    context: background('context'),
  };
)JS";

// Pushes the sample review into the built page and reads the result from its shadow roots.
// Highlighting goes on after the message is received, so the test polls until the rendered code
// stops changing before it judges colours.
TEST(ReviewWebView, TheRealPageRendersTheSampleReviewWithHighlightedCode)
{
    if (!test::realPageIsBuilt()) {
        GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
    }
    const ReviewSnapshot sample = ReviewSnapshot::load(QUILLET_TEST_RESOURCE_DIR "/sample-review.json");
    PagePush::SnapshotState state;
    state.diffStyle = "split";
    state.theme = "light";
    state.wholeFiles = sample.diff.files;
    state.commentMode = "full";

    WebViewHarness harness(WebViewHarness::Page::real);
    harness.fullState = {PagePush::snapshot(sample.inFileTreeOrder(), state)};
    ASSERT_TRUE(harness.waitForReady());
    // Stays in scope to the end of the test, so it covers all of the polling below.
    const test::WindowKeptInUse inUse(harness.webView());
    ASSERT_TRUE(inUse.held()) << "the page's window never took the focus";

    // Wait until the count of highlighted tokens stops changing.
    json shown;
    // Counts polls in a row with unchanged figures. Token counts of 0, 40, 90, 90, 90, 90 with
    // steady lines give 0, 0, 0, 1, 2, 3 and end the wait at the last one.
    int stableRounds = 0;
    ASSERT_TRUE(test::runUntil(
        [&] {
            const auto result = test::callInPage(harness.webView(), kRenderedCode);
            // A call without a result leaves the previous figures and the count as they are.
            if (!result.value) {
                return false;
            }
            const bool same = shown.is_object() && (*result.value)["tokens"] == shown["tokens"]
                && (*result.value)["lines"] == shown["lines"];
            shown = *result.value;
            // Unchanged figures with no tokens do not count, or the wait could end before
            // highlighting has begun.
            stableRounds = same && shown["tokens"].get<int>() > 0 ? stableRounds + 1 : 0;
            return stableRounds >= 3;
        },
        120))
        << shown.dump();
    EXPECT_EQ(shown["scopeKey"], sample.scope.key);
    // Plain text would have no coloured tokens or a single colour; several show that the code was
    // really highlighted.
    EXPECT_GE(shown["colours"].size(), 3u) << shown.dump();
    // Null means that no added line was found, which would make the comparison below pass for the
    // wrong reason.
    EXPECT_FALSE(shown["added"].is_null()) << shown.dump();
    EXPECT_NE(shown["added"], shown["context"]) << shown.dump();
    EXPECT_TRUE(harness.pushFailures.empty());
    EXPECT_TRUE(harness.loadFailures.empty());
    // Reports each console message as a failure of its own, so a page that renders but logs errors
    // does not pass.
    for (const auto& message : harness.consoleMessages) {
        ADD_FAILURE() << "page error: " << message;
    }
}

} // namespace
