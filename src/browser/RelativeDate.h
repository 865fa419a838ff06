#pragma once

#include <glibmm/datetime.h>

#include <optional>
#include <string>

namespace quillet {

// A pull request's `updatedAt` as an instant, only when it is an internet
// date-time exactly: "YYYY-MM-DDTHH:MM:SS" and "Z" or an offset, without
// fractional seconds. Anything else shows no date.
std::optional<Glib::DateTime> parseInternetDateTime(const std::string& text);

// "5 minutes ago", "in 2 hours", "3 days ago": `then` relative to `now`.
std::string relativeDate(const Glib::DateTime& then, const Glib::DateTime& now);

} // namespace quillet
