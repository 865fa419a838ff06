#include "app/AppDelegate.h"

#include "app/ProcessExit.h"
#include "app/RunMode.h"
#include "app/Watchdog.h"

namespace quillet {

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

} // namespace quillet
