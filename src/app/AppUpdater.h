#pragma once

#include <sigc++/sigc++.h>

namespace quillet {

// The application's software updater. There is no update framework on this
// platform (updates arrive with installed release packages through the
// package manager), so the updater keeps its interface but stays idle: it
// never becomes available, cannot check, and downloads or runs nothing.
class AppUpdater : public sigc::trackable {
public:
    // What the update command and the preferences say while the updater is
    // idle: this build does not update itself.
    static constexpr const char* kNoSelfUpdate = "Quillet App does not update itself.";
    static constexpr const char* kHowToUpdate = "Install a newer release to update.";

    AppUpdater() = default;
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    // Sets the updater up when the run allows it. Called once at launch;
    // later calls do nothing.
    void start();
    // Asks for an update check on the user's behalf; nothing to ask here.
    void checkForUpdates();

    bool canCheckForUpdates() const noexcept { return m_canCheckForUpdates; }
    // True once the updater has been set up in this run.
    bool available() const noexcept { return m_available; }
    bool automaticallyChecksForUpdates() const noexcept { return m_automaticChecks; }
    bool automaticallyDownloadsUpdates() const noexcept { return m_automaticDownloads; }
    void setAutomaticallyChecksForUpdates(bool value);
    void setAutomaticallyDownloadsUpdates(bool value);

    // Each emitted after its value changed.
    sigc::signal<void()>& signalCanCheckForUpdatesChanged() noexcept { return m_canCheckChanged; }
    sigc::signal<void()>& signalAvailableChanged() noexcept { return m_availableChanged; }
    sigc::signal<void()>& signalAutomaticChecksChanged() noexcept { return m_automaticChecksChanged; }
    sigc::signal<void()>& signalAutomaticDownloadsChanged() noexcept { return m_automaticDownloadsChanged; }

private:
    bool m_canCheckForUpdates = false;
    bool m_available = false;
    bool m_automaticChecks = true;
    bool m_automaticDownloads = false;
    // start() ran to its end; a second call must not set anything up again.
    bool m_started = false;
    sigc::signal<void()> m_canCheckChanged;
    sigc::signal<void()> m_availableChanged;
    sigc::signal<void()> m_automaticChecksChanged;
    sigc::signal<void()> m_automaticDownloadsChanged;
};

} // namespace quillet
