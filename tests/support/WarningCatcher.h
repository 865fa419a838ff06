#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace quillet::test {

// Collects the warnings logged (g_warning, default domain) while it lives.
struct WarningCatcher {
    std::vector<std::string> messages;
    guint handler;

    WarningCatcher()
    {
        handler = g_log_set_handler(
            nullptr, G_LOG_LEVEL_WARNING,
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
                static_cast<WarningCatcher*>(data)->messages.emplace_back(message);
            },
            this);
    }
    ~WarningCatcher() { g_log_remove_handler(nullptr, handler); }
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
