/*
 * Takes review windows and the browser through opening, closing and reopening while one engine
 * serves them. Two things are carried through the steps as evidence: the engine's process id, read
 * early and compared after later closes, and the first review's draft text, which must survive
 * what happens to the second. Steps use members that earlier ones filled, so their order is fixed.
 * The run is handed to runThenStopEngine, which stops the engine before the verdict is written.
 */
#include "selfcheck/WindowsSmokeTest.h"

#include "app/AppDelegate.h"
#include "app/NativeWorkspace.h"
#include "browser/PRCatalog.h"
#include "core/EngineProtocol.h"
#include "core/Errors.h"
#include "core/MainLoop.h"
#include "core/NativeRun.h"
#include "engine/EngineClient.h"
#include "engine/EngineMethods.h"
#include "engine/EngineResults.h"
#include "review/ReviewModel.h"
#include "selfcheck/SelfCheckEnding.h"
#include "selfcheck/SelfCheckOutput.h"
#include "selfcheck/SelfCheckWait.h"
#include "window/ReviewPageCoordinator.h"

#include <gtkmm/window.h>

namespace quillet {

namespace {

constexpr const char* kFailPrefix = "FAIL: multiple PR windows: ";
// At 100 ms a pause this allows 3600 x 0.1 s = 360 s, or six minutes, for one wait.
constexpr int kWindowAttempts = 3600;
// A closed window is let go on a later turn of the main loop; the checks
// after a close look once that has happened.
constexpr int kCloseRounds = 50;
constexpr std::chrono::milliseconds kRepeatPause{200};

constexpr const char* kFirstDraft = "First window draft message";
constexpr const char* kSecondDraft = "Second window draft message";

constexpr const char* kFirstLoaded = "first PR loaded in its review window";
constexpr const char* kSecondOpened = "second PR opened in an independent native window";
constexpr const char* kBrowserBack = "closed PR browser reopened independently of reviews";
constexpr const char* kSecondClosed = "second PR window closed without closing the first";
constexpr const char* kSecondReopened = "closed PR reopened with fresh review state";
constexpr const char* kReopenRestored = "application reopen restored the browser after all windows closed";

// Takes a null pointer as not shown, so callers can pass the result of a lookup or of a weak
// pointer's lock() directly.
bool shown(const std::shared_ptr<Gtk::Window>& window)
{
    return window && window->is_visible();
}

bool loaded(const ReviewModel& model)
{
    return model.live() && !model.busy() && model.rendererReady();
}

// Keeps the first review's model and the engine, but not the coordinator, whose pointer is let go
// when the constructor ends. The run itself is held by runThenStopEngine, so lambdas that capture
// "this" stay valid across the awaits.
class WindowsRun {
public:
    WindowsRun(std::shared_ptr<ReviewPageCoordinator> coordinator, NativeWorkspace& workspace)
        : m_workspace(workspace)
        , m_engine(workspace.engine())
        , m_first(coordinator->model())
    {
    }

    EngineClient& engine() const { return *m_engine; }

    Task<void> run()
    {
        SelfCheckOutput::check("renderer attached to first PR window");
        auto firstLoaded = windowWait(kFirstLoaded, [this] { return loaded(*m_first); });
        co_await std::move(firstLoaded);
        // Comes after the first wait because the number is compared with the pull request number
        // in the first review's snapshot.
        readSecondNumber();
        auto probe = enginePid();
        m_firstPid = co_await std::move(probe);
        auto second = openSecond();
        co_await std::move(second);
        auto repeated = repeatRequest();
        co_await std::move(repeated);
        composers();
        auto browser = closeAndReopenBrowser();
        co_await std::move(browser);
        auto reopened = closeAndReopenSecond();
        co_await std::move(reopened);
        auto closed = closeEverything();
        co_await std::move(closed);
        auto restored = reopenApplication();
        co_await std::move(restored);
    }

private:
    // The polling wait every step of this mode uses: the first review's
    // error ends it early. A wait for the second review also ends at that
    // review's error, so a second pull request that cannot load says why at
    // once instead of after the whole cap.
    enum class Watch { first, second };
    // Prints the label as a PASS line when the condition holds and throws with the same label when
    // the attempts run out, so callers need no check of their own for a time-out.
    Task<void> windowWait(std::string label, std::function<bool()> condition, Watch watch = Watch::first)
    {
        const auto first = m_first;
        std::function<std::optional<std::string>()> failure = [first] {
            return first->error();
        };
        if (watch == Watch::second) {
            failure = [first, this]() -> std::optional<std::string> {
                if (auto error = first->error()) {
                    return error;
                }
                // Looked up again each time the failure is asked, because the second model may not
                // exist yet when the wait begins. A missing or null entry means no error so far,
                // and the wait goes on.
                const auto found = m_workspace.models().find(m_secondKey);
                if (found == m_workspace.models().end() || !found->second) {
                    return std::nullopt;
                }
                return found->second->error();
            };
        }
        auto waiting = SelfCheckWait::pollModel(kWindowAttempts, std::move(condition), std::move(failure));
        if (!co_await std::move(waiting)) {
            throw EngineFailure("Timed out: " + label);
        }
        SelfCheckOutput::pass(label);
    }

    // Gives the main loop its turns until a closed window has been let go.
    static Task<void> afterClosing(std::function<bool()> settled)
    {
        auto settling = SelfCheckWait::settle(kCloseRounds, std::move(settled));
        co_await std::move(settling);
    }

    void readSecondNumber()
    {
        const auto text = NativeRun::valueAfter(NativeRun::arguments(), "--second-pr");
        const auto number = text ? parsePRNumber(*text) : std::nullopt;
        // An absent flag and a text that is no number both leave the optional empty, which is
        // tested before it is dereferenced. The first review's own number is refused, as both keys
        // would then be the same.
        if (!number || *number == m_first->snapshot().scope.prNumber) {
            throw EngineFailure("Window check needs --second-pr with a different PR number");
        }
        m_secondNumber = *number;
    }

    // The process id of the engine that answers "hello" now.
    Task<std::int64_t> enginePid()
    {
        auto connecting = m_engine->connect();
        co_await std::move(connecting);
        auto hello = m_engine->call<SelfCheckHello>(EngineMethod::hello, {{"protocolVersion", engineProtocolVersion}},
                                                    engineTimeout(EngineRequestPath::selfCheck, EngineMethod::hello));
        const SelfCheckHello answer = co_await std::move(hello);
        co_return answer.pid;
    }

    Task<void> openSecond()
    {
        const auto browser = m_workspace.browserWindow();
        if (!shown(browser)) {
            throw EngineFailure("The PR browser disappeared after opening a review");
        }
        // Both keys take the repository from the first review, so the number given with
        // --second-pr is looked for in that same repository.
        const auto& scope = m_first->snapshot().scope;
        m_firstKey = ReviewWindowKey{scope.repoId, scope.prNumber};
        m_secondKey = ReviewWindowKey{scope.repoId, m_secondNumber};
        m_firstWindow = m_workspace.window(m_firstKey);
        if (m_firstWindow.expired()) {
            throw EngineFailure("Missing first review window");
        }
        // As the browser's number field and its Open button would.
        m_workspace.browser()->setNumber(std::to_string(m_secondNumber));
        m_workspace.browser()->openNumberButtonTapped();

        auto opened = windowWait(
            kSecondOpened,
            [this] {
                const auto model = m_workspace.loadedModel(m_secondKey);
                return model && loaded(*model) && shown(m_workspace.windowOf(*model));
            },
            Watch::second);
        co_await std::move(opened);
        // The model is held strongly and the window weakly: the model must outlast its window for
        // a later comparison, while the window must be able to go once it is closed.
        m_second = m_workspace.loadedModel(m_secondKey);
        m_secondWindow = m_workspace.window(m_secondKey);
        if (!m_second || m_secondWindow.expired() || !m_second->renderer()) {
            throw EngineFailure("Missing second review window");
        }
        const std::size_t count = m_workspace.openWindowCount();
        const std::int64_t secondPR = m_second->snapshot().scope.prNumber;
        // Independence needs three things at once: a different model object, the number that was
        // asked for, and exactly two review windows. The message reports all three, so one FAIL
        // line shows which of them broke.
        if (m_second == m_first || secondPR != m_secondNumber || count != 2) {
            throw EngineFailure(std::string("Review windows were not independent: sameModel=")
                                + (m_second == m_first ? "true" : "false") + ", secondPR=" + std::to_string(secondPR)
                                + ", count=" + std::to_string(count));
        }
    }

    // Asks for a key that is already open, then pauses 200 ms so that a duplicate window would
    // have time to appear. The count must stay 2 and the key must still lead to the same window
    // object, so a replaced window fails as well.
    Task<void> repeatRequest()
    {
        m_workspace.requestOpen(m_secondKey);
        auto pause = sleepFor(kRepeatPause);
        co_await std::move(pause);
        const auto window = m_workspace.window(m_secondKey);
        if (m_workspace.openWindowCount() != 2 || !window || window != m_secondWindow.lock()) {
            throw EngineFailure("Opening an existing PR duplicated its window");
        }
        SelfCheckOutput::pass("existing PR focused without duplicating its window");
    }

    void composers()
    {
        // Two different texts are written one after the other, so with shared state the second
        // would overwrite the first and the comparison would find them equal. The first draft is
        // compared again after the second review closes and reopens.
        m_first->setQuestion(kFirstDraft);
        m_second->setQuestion(kSecondDraft);
        if (m_first->question() == m_second->question()) {
            throw EngineFailure("Composers shared state");
        }
    }

    Task<void> closeAndReopenBrowser()
    {
        std::weak_ptr<Gtk::Window> browser = m_workspace.browserWindow();
        // The strong pointer lasts only for this block. Held any longer, it would keep the closed
        // window alive and the wait below could not see it expire.
        if (const auto window = browser.lock()) {
            window->close();
        }
        auto closing = afterClosing([browser] { return browser.expired(); });
        co_await std::move(closing);
        // A browser window that still exists but is hidden passes too; what matters is that it is
        // not shown and that neither review is closing. The settling above takes at most 50 x 100
        // ms = 5 s.
        if (shown(browser.lock()) || m_workspace.openWindowCount() != 2 || m_first->windowIsClosing()
            || m_second->windowIsClosing()) {
            throw EngineFailure("Closing the browser disrupted reviews");
        }
        m_workspace.requestBrowser();
        auto back = windowWait(kBrowserBack, [this] { return shown(m_workspace.browserWindow()); });
        co_await std::move(back);
        if (m_workspace.openWindowCount() != 2) {
            throw EngineFailure("Browser reopened as a review");
        }
    }

    Task<void> closeAndReopenSecond()
    {
        if (const auto window = m_secondWindow.lock()) {
            window->close();
        }
        auto closed = windowWait(kSecondClosed,
                                 [this] { return m_workspace.openWindowCount() == 1 && !m_first->windowIsClosing(); });
        co_await std::move(closed);
        // The engine is asked again after the close: the same process id as at the start shows
        // that it was not restarted along with the window.
        auto probe = enginePid();
        const std::int64_t pid = co_await std::move(probe);
        if (pid != m_firstPid || m_first->question() != kFirstDraft) {
            throw EngineFailure("Closing a PR disrupted the shared engine or first window");
        }
        SelfCheckOutput::pass("both PR windows used engine PID " + std::to_string(m_firstPid)
                              + "; closing one preserved the other");

        m_workspace.requestOpen(m_secondKey);
        auto reopened = windowWait(
            kSecondReopened,
            [this] {
                const auto model = m_workspace.loadedModel(m_secondKey);
                // Comparing the pointers is reliable only because m_second still owns the old
                // model, so a new one cannot be placed at the same address.
                return model && model != m_second && loaded(*model) && m_workspace.openWindowCount() == 2;
            },
            Watch::second);
        co_await std::move(reopened);
        if (m_first->question() != kFirstDraft) {
            throw EngineFailure("Reopening a PR changed another review");
        }
    }

    Task<void> closeEverything()
    {
        std::weak_ptr<Gtk::Window> browser = m_workspace.browserWindow();
        // The list holds strong pointers to the windows only until the loop ends, so it does not
        // delay their release during the wait below. Windows already gone come back as null and
        // are passed over.
        for (const auto& window : {m_workspace.window(m_secondKey), m_firstWindow.lock(), browser.lock()}) {
            if (window) {
                window->close();
            }
        }
        auto closing
            = afterClosing([this, browser] { return m_workspace.openWindowCount() == 0 && browser.expired(); });
        co_await std::move(closing);
        if (m_workspace.openWindowCount() != 0 || shown(browser.lock())) {
            throw EngineFailure("Last window close did not leave the app running");
        }
    }

    // What a launch with nothing to open asks the running application.
    Task<void> reopenApplication()
    {
        AppDelegate delegate(&m_workspace);
        delegate.applicationShouldHandleReopen(false);
        // The number of review windows must still be 0 when the browser shows, so a reopen that
        // brought back a review would not pass.
        auto restored = windowWait(kReopenRestored, [this] {
            return shown(m_workspace.browserWindow()) && m_workspace.openWindowCount() == 0;
        });
        co_await std::move(restored);
        // The last comparison comes after a moment with no review window and no visible browser,
        // so it covers the engine's survival of that state too.
        auto probe = enginePid();
        const std::int64_t pid = co_await std::move(probe);
        if (pid != m_firstPid) {
            throw EngineFailure("Browser/window lifecycle restarted the engine");
        }
        SelfCheckOutput::pass("browser and review close/reopen lifecycle preserved engine PID " + std::to_string(pid));
    }

    NativeWorkspace& m_workspace;
    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<ReviewModel> m_first;
    std::int64_t m_secondNumber = 0;
    std::int64_t m_firstPid = 0;
    ReviewWindowKey m_firstKey;
    ReviewWindowKey m_secondKey;
    // Windows are held weakly, as the workspace holds them: a closed
    // window must be free to go.
    std::weak_ptr<Gtk::Window> m_firstWindow;
    std::weak_ptr<Gtk::Window> m_secondWindow;
    // Kept so that the reopened window's model is told apart from it.
    std::shared_ptr<ReviewModel> m_second;
};

} // namespace

// Not a coroutine: the run object is built at the call, so the first model is taken from the
// coordinator before the task starts.
Task<void> runWindowsSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator, NativeWorkspace& workspace)
{
    return SelfCheckEnding::runThenStopEngine(std::make_shared<WindowsRun>(std::move(coordinator), workspace),
                                              kFailPrefix, "native multiple PR windows smoke test");
}

} // namespace quillet
