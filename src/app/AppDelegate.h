#pragma once

#include "app/AppUpdater.h"

#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
} // namespace Gtk

namespace quillet {

class NativeWorkspace;
class ReviewModel;

// What the application does around its life: the launch steps, the one
// decision every request to quit goes through, termination, reopening and
// links handed over by the desktop.
class AppDelegate {
public:
    static constexpr const char* kWriteInFlightMessage = "A review is still being saved";
    static constexpr const char* kWriteInFlightText
        = "Wait for the current operation to finish before quitting or restarting to update.";
    static constexpr const char* kConfirmMessage = "Quit and close open reviews?";
    static constexpr const char* kConfirmText
        = "Agent sessions will end. Unsent text and chat history will be cleared; saved drafts and notes will remain.";
    static constexpr const char* kKeepReviewing = "Keep Reviewing";
    static constexpr const char* kQuit = "Quit";
    static constexpr const char* kCloseWhileWritingText
        = "Closing this window does not stop it, but you will not see whether it succeeded.";
    static constexpr const char* kCloseWindow = "Close";

    // What the quit rule does with a request to quit.
    enum class QuitDecision {
        quitNow, // quit without asking
        refuse,  // a review write is in flight: say so and keep running
        ask,     // reviews are open or an agent session runs: confirm first
    };
    static QuitDecision quitDecision(bool verificationRun, bool pendingReviewWrites, bool transientReviewWork);

    // How a request to quit was answered.
    enum class TerminateReply {
        now,    // `terminate` has been called
        cancel, // the application keeps running
        later,  // an alert is asking; `terminate` runs if "Quit" is chosen
    };

    // Without a workspace, the shared one.
    explicit AppDelegate(NativeWorkspace* workspace = nullptr);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    AppUpdater& updater() noexcept { return m_updater; }

    // Runs once the application has started, before any window shows: the
    // updater starts, the windows self-check gets unbuffered standard output,
    // and a self-check run arms its watchdog last.
    void applicationDidFinishLaunching();

    // The quit rule, for every request to quit (menu, session end). The
    // alerts are modal over `parent` (or the active window).
    TerminateReply applicationShouldTerminate(std::function<void()> terminate, Gtk::Window* parent = nullptr);

    // The engine is stopped without telling anyone: its input is closed,
    // it gets a few seconds to exit and is terminated otherwise. Returns
    // once it is gone.
    void applicationWillTerminate();

    // The close rule of a review window, asked when it is about to close:
    // while one of its model's writes is in flight (and not in a
    // verification run) the reviewer is asked first over the window. True
    // when the window may close now; otherwise `close` runs once "Close" is
    // chosen, and the window stays for any other answer.
    static bool reviewWindowShouldClose(const ReviewModel& model, Gtk::Window& window, std::function<void()> close);

    // Closing the last window never quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // A launch with nothing to open while the application runs: with no
    // visible window the browser comes back.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Links handed over by the desktop, in order; they only ever open
    // windows, a few of one launch.
    void applicationOpenURLs(const std::vector<std::string>& urls);

private:
    NativeWorkspace& workspace();

    NativeWorkspace* m_workspace;
    AppUpdater m_updater;
};

} // namespace quillet
