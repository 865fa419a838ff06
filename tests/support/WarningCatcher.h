#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace quillet::test {

// The test main's log writer sees every message GLib logs in a test
// process, whether through g_log or through structured logging (as GTK logs
// its warnings). A critical of any domain, and GTK's warnings that a widget
// is drawn without a current allocation or finalized while it still has
// children (LogFaults.h), fail the running test with their
// message; a message a live WarningCatcher expects is handed to it instead,
// and not printed.
class WarningCatcher;
void addWarningCatcher(WarningCatcher* catcher);
void removeWarningCatcher(WarningCatcher* catcher);

// Collects the warnings logged (g_warning, default domain) while it lives;
// or the messages of another domain and level ("Gtk", criticals), which a
// test provoking them on purpose thereby takes as expected. The newest live
// catcher that matches a message takes it.
class WarningCatcher {
public:
    std::vector<std::string> messages;
    const std::string domain;
    const GLogLevelFlags levels;

    explicit WarningCatcher(const char* logDomain = nullptr, GLogLevelFlags logLevels = G_LOG_LEVEL_WARNING)
        : domain(logDomain ? logDomain : "")
        , levels(logLevels)
    {
        addWarningCatcher(this);
    }
    ~WarningCatcher() { removeWarningCatcher(this); }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    // Whether some collected warning contains `text`.
    bool mention(const std::string& text) const
    {
        for (const auto& message : messages) {
            if (message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

} // namespace quillet::test
