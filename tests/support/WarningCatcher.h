#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace quillet::test {

// Collects the warnings logged (g_warning, default domain) while it lives;
// or the messages of another domain and level ("Gtk", criticals).
struct WarningCatcher {
    std::vector<std::string> messages;
    std::string domain;
    guint handler;

    explicit WarningCatcher(const char* logDomain = nullptr, GLogLevelFlags levels = G_LOG_LEVEL_WARNING)
        : domain(logDomain ? logDomain : "")
    {
        handler = g_log_set_handler(
            logDomain, levels,
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
                static_cast<WarningCatcher*>(data)->messages.emplace_back(message);
            },
            this);
    }
    ~WarningCatcher() { g_log_remove_handler(domain.empty() ? nullptr : domain.c_str(), handler); }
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
