#pragma once

// Small Unicode helpers over UTF-8 texts, on GLib's character tables.

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// `text` as valid UTF-8 of at most `limit` bytes: invalid sequences (and
// NUL bytes) become U+FFFD, and a longer text is cut at a character
// boundary and ends with an ellipsis, within the limit. For texts from
// outside that reach a label, where neither size nor encoding can be trusted.
inline std::string boundedText(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit && g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        return std::string(text);
    }
    constexpr std::string_view ellipsis = "\u2026";
    // Only the first `limit` bytes can show; a character cut in two there
    // would only become replacement characters.
    std::size_t head = std::min(text.size(), limit);
    for (int step = 0;
         step < 3 && head > 0 && head < text.size() && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80;
         ++step) {
        --head;
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(head));
    std::string result = valid;
    g_free(valid);
    if (head == text.size() && result.size() <= limit) {
        return result;
    }
    // Replacement characters take three bytes each, so the valid text may be
    // longer than what it replaced: cut it to leave room for the ellipsis.
    std::size_t keep = std::min(result.size(), limit > ellipsis.size() ? limit - ellipsis.size() : 0);
    while (keep > 0 && (static_cast<unsigned char>(result[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    result.resize(keep);
    result += ellipsis;
    return result;
}

// Whether `c` belongs to the character before it: combining marks, joiners,
// variation selectors, emoji modifiers and tags (as userPerceivedLength
// counts them).
inline bool extendsCharacter(gunichar c) noexcept
{
    return g_unichar_ismark(c) || c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F)
        || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// Where valid UTF-8 `text` may be cut at or before `at` and after `lowest`
// without splitting a user-perceived character (see userPerceivedLength):
// not before a combining mark, a joiner or a character joined to the one
// before, not between CR and LF or the two regional indicators of a flag.
// Where every start after `lowest` is inside one such character (thousands
// of combining marks), at a character's start; `lowest` when even that is
// none.
inline std::size_t clusterBoundary(std::string_view text, std::size_t at, std::size_t lowest) noexcept
{
    const auto characterStart = [&](std::size_t position) {
        while (position > lowest && position < text.size()
               && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
            --position;
        }
        return position;
    };
    const auto before = [&](std::size_t position) {
        return characterStart(position - 1);
    };
    const std::size_t start = characterStart(std::min(at, text.size()));
    for (std::size_t cut = start; cut > lowest; cut = before(cut)) {
        if (cut >= text.size()) {
            return cut;
        }
        const gunichar c = g_utf8_get_char(text.data() + cut);
        const gunichar previous = g_utf8_get_char(text.data() + before(cut));
        if (extendsCharacter(c) || previous == 0x200D || (c == '\n' && previous == '\r')) {
            continue;
        }
        const bool regional = c >= 0x1F1E6 && c <= 0x1F1FF;
        if (regional) {
            // The regional indicators before it pair from their first.
            std::size_t run = 0;
            for (std::size_t p = cut; p > lowest;) {
                p = before(p);
                const gunichar r = g_utf8_get_char(text.data() + p);
                if (r < 0x1F1E6 || r > 0x1F1FF) {
                    break;
                }
                ++run;
            }
            if (run % 2 == 1) {
                continue;
            }
        }
        return cut;
    }
    return start;
}

// Where user-perceived characters start, close to extended grapheme
// clusters: combining marks, joiners, variation selectors, emoji modifiers
// and tags extend the character before them, a character after a
// zero-width joiner joins it, CR LF and pairs of regional indicators are
// one character. Fed the characters of a text in order.
class CharacterStarts {
public:
    // Whether `c`, the next character of the text, starts a new one.
    bool starts(gunichar c) noexcept
    {
        const bool regional = c >= 0x1F1E6 && c <= 0x1F1FF;
        const bool extends = extendsCharacter(c);
        bool result = true;
        if (m_first) {
            m_first = false;
        } else if (c == '\n' && m_previous == '\r') {
            result = false;
        } else if (extends || m_joinNext) {
            result = false;
        } else if (regional && m_openRegionalPair) {
            // The second of a pair: the next indicator starts a new flag.
            m_openRegionalPair = false;
            m_previous = c;
            return false;
        }
        m_joinNext = c == 0x200D;
        if (regional) {
            m_openRegionalPair = !m_openRegionalPair;
        } else if (!extends) {
            m_openRegionalPair = false;
        }
        m_previous = c;
        return result;
    }

private:
    gunichar m_previous = 0;
    bool m_first = true;
    // The character before was a zero-width joiner.
    bool m_joinNext = false;
    // A regional indicator waits for the second of its pair.
    bool m_openRegionalPair = false;
};

// The number of user-perceived characters of a valid UTF-8 text (see
// CharacterStarts).
inline std::size_t userPerceivedLength(std::string_view text) noexcept
{
    std::size_t count = 0;
    CharacterStarts starts;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        count += starts.starts(g_utf8_get_char(p)) ? 1 : 0;
    }
    return count;
}

// `text` as one line of at most `characters` user-perceived characters, for
// a label, title or tooltip showing a text from outside (a hosting service's
// titles, names and labels) that may be of any size: invalid UTF-8 becomes
// U+FFFD, line breaks and other control characters become spaces (CR LF one
// space), and a longer text is cut before a character with an ellipsis as
// its last character. A character of endless combining marks counts its
// bytes too. Reads only the part of `text` it shows, so a megabyte costs no
// more than a line: laying out a whole megabyte held the main loop for
// seconds, and a window title of one ended the X connection. A bidi
// embedding, override or isolate the shown text opens and does not close is
// left out: an author "mal" U+202E "lory" reversed the rest of the line it
// was shown in, the header's and the window title's.
inline std::string displayLine(std::string_view text, std::size_t characters)
{
    constexpr std::string_view ellipsis = "\u2026";
    constexpr std::size_t kBytesPerCharacter = 32;
    constexpr auto invalid = static_cast<gunichar>(-1);
    constexpr auto partial = static_cast<gunichar>(-2);
    std::string shown;
    if (characters == 0) {
        return shown;
    }
    const std::size_t byteLimit = characters * kBytesPerCharacter;
    shown.reserve(std::min(text.size(), byteLimit) + ellipsis.size());
    CharacterStarts starts;
    std::size_t count = 0;
    // Where the character being read starts in `shown`.
    std::size_t characterStart = 0;
    // The character before, as the text has it.
    gunichar previous = 0;
    // The bidi embeddings and overrides ('e') and isolates ('i') open, with
    // where each starts in `shown`; those still open where the shown text
    // ends are taken out of it (each is three bytes).
    std::vector<std::pair<char, std::size_t>> open;
    const auto dropUnclosed = [&] {
        for (auto control = open.rbegin(); control != open.rend(); ++control) {
            if (control->second < shown.size()) {
                shown.erase(control->second, 3);
            }
        }
    };
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p < end;) {
        // GLib takes a NUL byte for a broken character; here it is one of
        // the control characters.
        const gunichar raw = *p == '\0' ? 0 : g_utf8_get_char_validated(p, static_cast<gssize>(end - p));
        const bool valid = raw != invalid && raw != partial;
        gunichar c = valid ? raw : 0xFFFD;
        const char* next = valid ? g_utf8_next_char(p) : p + 1;
        if (starts.starts(c)) {
            if (count == characters) {
                // The last character kept gives its place to the ellipsis.
                shown.resize(characterStart);
                dropUnclosed();
                shown += ellipsis;
                return shown;
            }
            ++count;
            characterStart = shown.size();
        }
        if (g_unichar_type(c) == G_UNICODE_CONTROL || c == 0x2028 || c == 0x2029) {
            c = c == '\n' && previous == '\r' ? 0 : ' ';
        }
        previous = raw;
        if (c != 0) {
            char bytes[6];
            const auto length = static_cast<std::size_t>(g_unichar_to_utf8(c, bytes));
            if (shown.size() + length > byteLimit) {
                shown.resize(characterStart);
                dropUnclosed();
                shown += ellipsis;
                return shown;
            }
            if ((c >= 0x202A && c <= 0x202B) || (c >= 0x202D && c <= 0x202E)) {
                open.emplace_back('e', shown.size());
            } else if (c >= 0x2066 && c <= 0x2068) {
                open.emplace_back('i', shown.size());
            } else if (c == 0x202C && !open.empty() && open.back().first == 'e') {
                open.pop_back();
            } else if (c == 0x2069 && std::any_of(open.begin(), open.end(), [](const auto& control) {
                           return control.first == 'i';
                       })) {
                // An isolate's end closes what opened within it too.
                while (open.back().first != 'i') {
                    open.pop_back();
                }
                open.pop_back();
            }
            shown.append(bytes, length);
        }
        p = next;
    }
    dropUnclosed();
    return shown;
}

} // namespace quillet::unicode
