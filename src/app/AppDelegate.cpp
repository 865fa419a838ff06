/*
 * Answers the application's life-cycle requests by combining the workspace's state with a small
 * quit rule. A request to quit is granted at once, refused with an alert, or left open until an
 * alert is answered; closing a review window is similar but looks only at pending writes. Alerts
 * do not block, so where the reviewer must confirm, the caller gets its reply first and its
 * callback runs later, if at all. On termination the engine is stopped and waited for.
 */
#include "app/AppDelegate.h"

#include "app/Alert.h"
#include "app/NativeWorkspace.h"
#include "app/ProcessExit.h"
#include "app/RunMode.h"
#include "app/Watchdog.h"
#include "core/NativeRun.h"

namespace quillet {

AppDelegate::AppDelegate(NativeWorkspace* workspace) : m_workspace(workspace)
{
}

NativeWorkspace& AppDelegate::workspace()
{
    // Looked up on each call, so a delegate built without a workspace does not touch the shared
    // one until it needs it.
    return m_workspace != nullptr ? *m_workspace : NativeWorkspace::shared();
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_updater.start();
    const auto mode = RunMode::current();
    if (mode.windowsSmokeTest) {
        ProcessExit::makeStandardOutputUnbuffered();
    }
    if (const auto limit = mode.watchdogLimitSeconds()) {
        Watchdog::start(*limit);
    }
}

// The order of the tests is the rule: a verification run is not held up, and a write in flight
// outranks open work. With a pending write and transient work both true, the answer is refuse, not
// ask.
AppDelegate::QuitDecision AppDelegate::quitDecision(bool verificationRun, bool pendingReviewWrites,
                                                    bool transientReviewWork)
{
    if (verificationRun) {
        return QuitDecision::quitNow;
    }
    if (pendingReviewWrites) {
        return QuitDecision::refuse;
    }
    return transientReviewWork ? QuitDecision::ask : QuitDecision::quitNow;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate(std::function<void()> terminate,
                                                                    Gtk::Window* parent)
{
    auto& ws = workspace();
    const bool verification = NativeRun::isVerification();
    // The questions are only asked when the answer matters.
    const bool pending = !verification && ws.hasPendingReviewWrites();
    // Not asked when a write is pending, since refuse is then already settled.
    const bool transient = !verification && !pending && ws.hasTransientReviewWork();
    switch (quitDecision(verification, pending, transient)) {
    case QuitDecision::quitNow:
        if (terminate) {
            terminate();
        }
        return TerminateReply::now;
    case QuitDecision::refuse: {
        Alert alert;
        alert.message = kWriteInFlightMessage;
        alert.informativeText = kWriteInFlightText;
        alert.buttons = {kKeepReviewing};
        alert.show(parent);
        return TerminateReply::cancel;
    }
    case QuitDecision::ask: {
        Alert alert;
        alert.message = kConfirmMessage;
        alert.informativeText = kConfirmText;
        alert.buttons = {kKeepReviewing, kQuit};
        alert.defaultButton = 0;
        alert.show(parent, [terminate](int chosen) {
            // Index 1 is kQuit in the list above; closing the alert reports the default, 0, and
            // the application keeps running.
            if (chosen == 1 && terminate) {
                terminate();
            }
        });
        return TerminateReply::later;
    }
    }
    return TerminateReply::cancel;
}

bool AppDelegate::reviewWindowShouldClose(const ReviewModel& model, Gtk::Window& window, std::function<void()> close)
{
    if (NativeRun::isVerification() || !NativeWorkspace::hasPendingWrites(model)) {
        return true;
    }
    Alert alert;
    alert.message = kWriteInFlightMessage;
    alert.informativeText = kCloseWhileWritingText;
    alert.buttons = {kKeepReviewing, kCloseWindow};
    alert.defaultButton = 0;
    alert.show(&window, [close](int chosen) {
        if (chosen == 1 && close) {
            close();
        }
    });
    // Holds the window open for now. `close` has to get past this check itself, as the write may
    // still be in flight when it runs.
    return false;
}

void AppDelegate::applicationWillTerminate()
{
    auto engine = workspace().engine();
    engine->stop(false);
    // The process must not end before the engine has: it gets its grace
    // period, then it is terminated.
    blockOn(engine->whenStopped());
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows) {
        workspace().requestBrowser();
    }
    return hasVisibleWindows;
}

void AppDelegate::applicationOpenURLs(const std::vector<std::string>& urls)
{
    workspace().requestOpenLaunchLinks(urls);
}

} // namespace quillet
