#pragma once

// Small Unicode helpers over UTF-8 texts, on GLib's character tables.

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::unicode {

// White space and line breaks: space separators, tab, the line feeds
// U+000A to U+000D, NEL, and the line and paragraph separators.
inline bool isWhitespaceOrNewline(gunichar c) noexcept
{
    return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

// Letters and numeric characters (decimal digits, letter numbers, other numbers).
inline bool isLetterOrNumber(gunichar c) noexcept
{
    if (g_unichar_isalpha(c)) {
        return true;
    }
    const auto type = g_unichar_type(c);
    return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_OTHER_NUMBER;
}

// The text without white space and line breaks at both ends. Invalid UTF-8
// stops the trimming where it starts.
inline std::string_view trimWhitespaceAndNewlines(std::string_view text) noexcept
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const gunichar c = g_utf8_get_char_validated(text.data() + begin, static_cast<gssize>(text.size() - begin));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !isWhitespaceOrNewline(c)) {
            break;
        }
        begin = static_cast<std::size_t>(g_utf8_next_char(text.data() + begin) - text.data());
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const gunichar c = g_utf8_get_char_validated(text.data() + start, static_cast<gssize>(end - start));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !isWhitespaceOrNewline(c)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The number of user-perceived characters of a valid UTF-8 text, close to
// extended grapheme clusters: combining marks, joiners, variation selectors,
// emoji modifiers and tags extend the character before them, a character
// after a zero-width joiner joins it, CR LF and pairs of regional
// indicators count once.
inline std::size_t userPerceivedLength(std::string_view text) noexcept
{
    std::size_t count = 0;
    gunichar previous = 0;
    bool joinNext = false;
    bool openRegionalPair = false;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const bool regional = c >= 0x1F1E6 && c <= 0x1F1FF;
        const bool extends = g_unichar_ismark(c) || c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F)
            || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
        if (count == 0) {
            count = 1;
        } else if (c == '\n' && previous == '\r') {
            // CR LF is one character.
        } else if (extends || joinNext) {
            // Part of the previous character.
        } else if (regional && openRegionalPair) {
            openRegionalPair = false;
            previous = c;
            continue;
        } else {
            ++count;
        }
        joinNext = c == 0x200D;
        if (regional) {
            openRegionalPair = !openRegionalPair;
        } else if (!extends) {
            openRegionalPair = false;
        }
        previous = c;
    }
    return count;
}

} // namespace quillet::unicode
