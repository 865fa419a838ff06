#pragma once

#include <glib.h>

#include <string>

namespace quillet {

// The current time in UTC, ISO-8601 to the second ("2026-12-14T19:20:00Z"),
// the form every stored and reported time takes.
inline std::string utcTimestampNow()
{
    GDateTime* now = g_date_time_new_now_utc();
    gchar* text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%SZ");
    std::string result(text);
    g_free(text);
    g_date_time_unref(now);
    return result;
}

} // namespace quillet
