#pragma once

#include "core/UnicodeText.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::unicode {

// The most characters in a row that may extend the one before them (see
// extendsCharacter). Unicode's stream-safe text format allows 30 combining
// marks in a row, and no real text needs more; a text editor lays out a
// character of tens of thousands of marks whole, for seconds, at each change.
inline constexpr std::size_t kLongestMarkRun = 30;

// Whether `text` holds more than kLongestMarkRun characters in a row that
// extend the one before. Invalid UTF-8 ends the search.
inline bool holdsMarkFlood(std::string_view text) noexcept
{
    std::size_t run = 0;
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p < end; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(end - p));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            return false;
        }
        run = extendsCharacter(c) ? run + 1 : 0;
        if (run > kLongestMarkRun) {
            return true;
        }
    }
    return false;
}

// Valid UTF-8 `text` with each run of characters that extend the one
// before cut to its first kLongestMarkRun.
inline std::string cutMarkFloods(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    std::size_t run = 0;
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p < end;) {
        const char* next = g_utf8_next_char(p);
        run = extendsCharacter(g_utf8_get_char(p)) ? run + 1 : 0;
        if (run <= kLongestMarkRun) {
            kept.append(p, static_cast<std::size_t>(std::min(next, end) - p));
        }
        p = next;
    }
    return kept;
}

} // namespace quillet::unicode
