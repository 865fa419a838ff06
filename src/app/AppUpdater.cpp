#include "app/AppUpdater.h"

#include "app/AppResources.h"
#include "app/RunMode.h"

namespace quillet {

void AppUpdater::start()
{
    if (m_started) {
        return;
    }
    const auto mode = RunMode::current();
    if (mode.verification || mode.verifyPackage
        || !AppResources::isPackagedLocation(AppResources::applicationLocation())) {
        return;
    }
    m_started = true;
    // An installed tree would hand its flags to an update framework here.
    // None exists on this platform, so the updater stays idle: not
    // available, unable to check, and the reviewer's choices are only kept
    // in memory.
}

void AppUpdater::checkForUpdates()
{
    // Nothing can check for updates here; the package manager does.
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool value)
{
    if (m_automaticChecks == value) {
        return;
    }
    m_automaticChecks = value;
    m_automaticChecksChanged.emit();
}

void AppUpdater::setAutomaticallyDownloadsUpdates(bool value)
{
    if (m_automaticDownloads == value) {
        return;
    }
    m_automaticDownloads = value;
    m_automaticDownloadsChanged.emit();
}

} // namespace quillet
