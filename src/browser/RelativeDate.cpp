#include "browser/RelativeDate.h"

#include <glibmm/regex.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace quillet {

std::optional<Glib::DateTime> parseInternetDateTime(const std::string& text)
{
    // GLib alone also takes fractional seconds, week dates and more.
    static const auto strict
        = Glib::Regex::create("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$");
    if (!strict->match(Glib::ustring(text))) {
        return std::nullopt;
    }
    auto parsed = Glib::DateTime::create_from_iso8601(text);
    if (!parsed) {
        return std::nullopt;
    }
    return parsed;
}

std::string relativeDate(const Glib::DateTime& then, const Glib::DateTime& now)
{
    const std::int64_t seconds = now.difference(then) / G_TIME_SPAN_SECOND;
    const std::int64_t span = std::llabs(seconds);
    struct Unit {
        std::int64_t seconds;
        const char* one;
        const char* many;
    };
    // Whole words for every unit, so that one list never shows "1 yr ago"
    // beside "11 months ago".
    static constexpr Unit units[] = {
        {365 * 86400, "year", "years"}, {30 * 86400, "month", "months"}, {7 * 86400, "week", "weeks"},
        {86400, "day", "days"},         {3600, "hour", "hours"},         {60, "minute", "minutes"},
    };
    std::string amount = "now";
    // Twelve of the thirty-day months fall five days short of a year: they
    // read as the year they nearly are, not "12 months" beside "1 year".
    constexpr std::int64_t yearFrom = 12 * 30 * 86400;
    for (const auto& unit : units) {
        if (span >= unit.seconds || (unit.seconds == units[0].seconds && span >= yearFrom)) {
            const std::int64_t count = std::max<std::int64_t>(1, span / unit.seconds);
            amount = std::to_string(count) + " " + (count == 1 ? unit.one : unit.many);
            break;
        }
    }
    if (amount == "now") {
        return "now";
    }
    return seconds >= 0 ? amount + " ago" : "in " + amount;
}

} // namespace quillet
