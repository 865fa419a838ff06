// What the reviewer typed into the diff page's composer is what gets saved,
// every character, however the save is started, even while the page is too
// busy to keep up with the keyboard. Keys and clicks come from the X server
// as a user's would, through GTK and WebKit's own event queues.

#include "window/ReviewWebView.h"

#include "PageCoordinatorHarness.h"
#include "support/SuiteShared.h"
#include "RealInput.h"
#include "WebViewTestSupport.h"
#include "support/RowNames.h"
#include "support/Wait.h"
#include "review/ReviewSnapshot.h"
#include "window/PagePush.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <X11/keysym.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

using nlohmann::json;
using namespace quillet;

namespace {

constexpr const char* kTyped = "Click test: this draft has fifty characters in it.";

// Keeps the page's main thread busy for a while on every key it takes, as a
// large diff's rendering does, so that keys queue up behind one another.
// Notes how much of the text the composer held when the first click came.
constexpr const char* kBusyOnEveryKey = R"JS(
window.addEventListener('keydown', () => {
  const end = performance.now() + 40;
  while (performance.now() < end) {}
}, { capture: true });
window.addEventListener('click', () => {
  if (window.typedAtClick === undefined) window.typedAtClick = document.querySelector('.review-composer textarea').value.length;
}, { capture: true });
return true;
)JS";

constexpr const char* kTypedAtClick = "return window.typedAtClick ?? null;";

// Counts the application's calls that tell the page how many keys it was
// handed.
constexpr const char* kCountKeyCounts = R"JS(
const review = window.nativeReview;
const keysSent = review.keysSent;
window.keyCountsHeard = 0;
review.keysSent = (count) => { window.keyCountsHeard += 1; keysSent.call(review, count); };
return true;
)JS";

constexpr const char* kKeyCountsHeard = "return window.keyCountsHeard;";

// The composer's state, its text field given the page's focus first, as
// the reviewer's click into it would.
constexpr const char* kComposerState = R"JS(
const composer = document.querySelector('.review-composer');
if (composer == null) return null;
const area = composer.querySelector('textarea');
if (document.activeElement !== area) area.focus();
const find = (label) => Array.from(composer.querySelectorAll('button')).find((b) => b.textContent.trim() === label);
const box = (element) => { const r = element.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width }; };
return {
  focused: document.activeElement === area,
  value: area.value,
  buttons: Object.fromEntries(['Add draft', 'Save note', 'Ask agent', 'Open in editor'].map((label) => [label, box(find(label))])),
};
)JS";

// How the save starts: a click on the composer's button of that label, or
// Ctrl+Return when `button` is none.
struct SaveRoute {
    const char* name;
    const char* button;
    // The inline action the page asks for, or "editor" for the draft editor.
    const char* action;
};

using quillet::test::PrintTo;

// The real page in a web view inside a window.
struct ComposerWindow {
    ComposerWindow()
    {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1000, 800);
        view = std::make_unique<ReviewWebView>(std::optional<std::string>(QUILLET_TEST_RESOURCE_DIR));
        window->set_child(*view);
        window->present();
    }

    ~ComposerWindow()
    {
        window->unset_child();
        view.reset();
        window->close();
        window.reset();
        test::drainMainLoop();
    }

    ComposerWindow(const ComposerWindow&) = delete;
    ComposerWindow& operator=(const ComposerWindow&) = delete;

    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<ReviewWebView> view;
};

class ComposerTyping : public testing::TestWithParam<SaveRoute> {
protected:
    void SetUp() override
    {
        if (!test::realPageIsBuilt()) {
            GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
        }
        test::ensureGtk();
        m_input = std::make_unique<test::RealInput>();
        ASSERT_TRUE(m_input->available()) << m_input->whyUnavailable();

        const ReviewSnapshot sample = ReviewSnapshot::load(QUILLET_TEST_RESOURCE_DIR "/sample-review.json");
        m_scopeKey = sample.scope.key;
        PagePush::SnapshotState state;
        state.diffStyle = "unified";
        state.theme = "light";
        state.wholeFiles = sample.diff.files;
        state.commentMode = "full";
        // As in a live review: a preview's composer disables its buttons,
        // and a click on a disabled button never reaches the page.
        state.canDraft = true;
        m_fullState = {PagePush::snapshot(sample.inFileTreeOrder(), state)};

        ReviewWebView::Hooks hooks;
        hooks.displayedScopeKey = [this] {
            return std::optional<std::string>(m_scopeKey);
        };
        hooks.messageReceived = [this](const PageMessage& message) {
            if (std::holds_alternative<ReadyMessage>(message)) {
                ++m_readyCount;
            } else {
                m_messages.push_back(message);
            }
        };
        hooks.fullState = [this] {
            return m_fullState;
        };
        hooks.consoleMessage = [this](const std::string& text) {
            m_console.push_back(text);
        };

        // The routes share one window and web view, each on its page loaded
        // again: starting a web process costs more than typing.
        static test::SuiteShared<ComposerWindow> shared;
        if (shared.get() != nullptr && !test::reuseSharedView(*shared.get()->view, *shared.get()->window)) {
            shared.drop();
        }
        if (shared.get() == nullptr) {
            shared.keep(std::make_unique<ComposerWindow>());
        }
        m_page = shared.get();
        m_page->view->setHooks(std::move(hooks));
        ASSERT_TRUE(test::waitUntil("the page announced itself", [&] { return m_readyCount > 0; }));
    }

    void TearDown() override
    {
        for (const auto& message : m_console) {
            ADD_FAILURE() << "page error: " << message;
        }
        if (m_page != nullptr) {
            m_page->view->setHooks({});
            test::drainMainLoop();
        }
    }

    json composer() { return test::callInPage(m_page->view->webView(), kComposerState).value.value_or(json()); }

    // Opens the composer on the first line of the added file and gives it
    // the keyboard, as the reviewer's click on the gutter "+" does.
    void openComposerWithTheKeyboard()
    {
        LineSelection lines;
        lines.path = "Sources/Checkpoints.swift";
        lines.startLine = 1;
        lines.endLine = 1;
        lines.side = LineSelection::Side::right;
        m_page->view->push(PagePush::openComposer(m_scopeKey, lines, ""));
        m_input->focus(m_page->window->gobj());
        gtk_widget_grab_focus(GTK_WIDGET(m_page->view->webView()));
        ASSERT_TRUE(test::waitUntil("the web view took the window's focus",
                                    [&] { return gtk_widget_has_focus(GTK_WIDGET(m_page->view->webView())); }));
        // Its buttons stay where they are once the count of drawn lines
        // stops changing.
        json last;
        int steady = 0;
        ASSERT_TRUE(test::waitUntil("the composer holds the page's focus and stopped moving", [&] {
            const json now = composer();
            steady = now.is_object() && now["focused"] == true && now == last ? steady + 1 : 0;
            last = now;
            return steady >= 3;
        })) << last.dump();
        m_shown = last;
    }

    void clickAt(const json& box)
    {
        m_input->click(GTK_WIDGET(m_page->view->webView()), box["x"].get<double>(), box["y"].get<double>());
    }

    // The first message that carries the composer's text: its body and
    // its action ("editor" for the draft editor's).
    std::optional<std::pair<std::string, std::string>> saved() const
    {
        for (const auto& message : m_messages) {
            if (const auto* action = std::get_if<InlineActionMessage>(&message)) {
                return std::pair(action->body.value_or(""),
                                 std::string(action->action ? rawValue(*action->action) : ""));
            }
            if (const auto* compose = std::get_if<ComposeDraftMessage>(&message)) {
                return std::pair(compose->body, std::string("editor"));
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<test::RealInput> m_input;
    std::string m_scopeKey;
    std::vector<json> m_fullState;
    int m_readyCount = 0;
    std::vector<PageMessage> m_messages;
    std::vector<std::string> m_console;
    ComposerWindow* m_page = nullptr;
    json m_shown;
};

TEST_P(ComposerTyping, EveryCharacterTypedBeforeTheSaveStartsIsSaved)
{
    openComposerWithTheKeyboard();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test::callInPage(m_page->view->webView(), kBusyOnEveryKey).value.has_value());

    // Everything leaves the X server at once; the page takes the keys one
    // by one, long after the save was started.
    m_input->type(kTyped);
    if (GetParam().button != nullptr) {
        // WebKit hands the page the first key at once and the others one
        // by one, the click at once: it lands on a composer that holds only
        // the first few characters. (One ahead of every key, on an empty
        // composer, takes an input method that holds keys back; the page's
        // own tests cover it.)
        clickAt(m_shown["buttons"][GetParam().button]);
    } else {
        m_input->controlChord(XK_Return);
    }

    ASSERT_TRUE(test::waitUntil("the page asked to save the composer's text", [&] { return saved().has_value(); }));
    EXPECT_EQ(saved()->first, kTyped);
    EXPECT_EQ(saved()->second, GetParam().action);
    const json after = composer();
    EXPECT_EQ(after.value("value", std::string()), kTyped) << "the keys went into the composer";
    if (GetParam().button != nullptr) {
        // A click that came after every key would save the whole text
        // however the page ordered them: the row would prove nothing.
        const json typedAtClick = test::callInPage(m_page->view->webView(), kTypedAtClick).value.value_or(json());
        ASSERT_TRUE(typedAtClick.is_number()) << "the click never reached the page";
        EXPECT_LT(typedAtClick.get<int>(), static_cast<int>(std::string_view(kTyped).size()))
            << "the click came after every key";
    }
}

// Each key handed to the page in a call of its own cost both processes more
// than the key: the count is told only once a press could start a save, and
// that save still waits for every key typed before it.
class KeyCountToThePage : public ComposerTyping {};

TEST_P(KeyCountToThePage, KeysAloneCallNothingInThePageAndTheSaveStillWaitsForThem)
{
    openComposerWithTheKeyboard();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(test::callInPage(m_page->view->webView(), kCountKeyCounts).value, json(true));

    const std::string first = "Typed while nothing waits. ";
    m_input->type(first);
    ASSERT_TRUE(test::waitUntil("the keys reached the composer",
                                [&] { return composer().value("value", std::string()) == first; }));
    EXPECT_EQ(test::callInPage(m_page->view->webView(), kKeyCountsHeard).value, json(0))
        << "the application called into the page for keys no save waits for";

    ASSERT_TRUE(test::callInPage(m_page->view->webView(), kBusyOnEveryKey).value.has_value());
    m_input->type(kTyped);
    clickAt(m_shown["buttons"][GetParam().button]);
    ASSERT_TRUE(test::waitUntil("the page asked to save the composer's text", [&] { return saved().has_value(); }));
    EXPECT_EQ(saved()->first, first + kTyped);
    const json typedAtClick = test::callInPage(m_page->view->webView(), kTypedAtClick).value.value_or(json());
    ASSERT_TRUE(typedAtClick.is_number()) << "the click never reached the page";
    EXPECT_LT(typedAtClick.get<int>(), static_cast<int>(first.size() + std::string_view(kTyped).size()))
        << "the click came after every key";
    EXPECT_EQ(test::callInPage(m_page->view->webView(), kKeyCountsHeard).value, json(1));
}

INSTANTIATE_TEST_SUITE_P(Routes, ComposerTyping,
                         testing::Values(SaveRoute{"ControlReturn", nullptr, "draft"},
                                         SaveRoute{"AddDraftClick", "Add draft", "draft"},
                                         SaveRoute{"SaveNoteClick", "Save note", "note"},
                                         SaveRoute{"AskAgentClick", "Ask agent", "ask"},
                                         SaveRoute{"OpenInEditorClick", "Open in editor", "editor"}),
                         test::rowName);

INSTANTIATE_TEST_SUITE_P(Click, KeyCountToThePage, testing::Values(SaveRoute{"AddDraftClick", "Add draft", "draft"}),
                         test::rowName);

} // namespace
