#pragma once

#include "app/AppUpdater.h"

namespace quillet {

// What the application does around its life: launch steps and the one
// software updater.
class AppDelegate {
public:
    AppDelegate() = default;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    AppUpdater& updater() noexcept { return m_updater; }

    // Runs once the application has started, before any window shows: the
    // updater starts, the windows self-check gets unbuffered standard output,
    // and a self-check run arms its watchdog last.
    void applicationDidFinishLaunching();

private:
    AppUpdater m_updater;
};

} // namespace quillet
