#include "review/CodeReference.h"

#include "core/GLibPointers.h"
#include "core/UnicodeText.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <memory>

namespace quillet {

namespace {

constexpr std::string_view kScheme = "quilref";

// A path (optionally after "/" or "./", through folders, to a name with an
// extension), then ":" or "#L" with a line, then "-" or "–", an optional
// "L" and an end line.
const GRegex* referencePattern()
{
    static const RegexPtr regex(
        g_regex_new("((?:/|\\./)?(?:[\\w@.+-]+/"
                    ")*[\\w@+-][\\w@.+-]*\\.[A-Za-z][A-Za-z0-9]*)(?:(?::|#L)(\\d+)(?:[-\u2013]L?(\\d+))?)?",
                    G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr));
    return regex.get();
}

// The engine's worktree folders; a path inside one names the file below it.
const GRegex* worktreePattern()
{
    static const RegexPtr regex(
        g_regex_new("/worktrees/tessary-[^/]+/", G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr));
    return regex.get();
}

std::atomic<std::size_t> g_patternBytes{0};

bool mayHoldReference(std::string_view part)
{
    for (std::size_t at = part.find('.'); at != std::string_view::npos && at + 1 < part.size();
         at = part.find('.', at + 1)) {
        if (g_ascii_isalpha(part[at + 1])) {
            return true;
        }
    }
    return false;
}

bool isInvalidChar(gunichar c)
{
    return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2);
}

// The start of the character that ends just before `end`.
std::size_t previousCharStart(std::string_view text, std::size_t end)
{
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
        --start;
    }
    return start;
}

gunichar charAt(std::string_view text, std::size_t start, std::size_t end)
{
    return g_utf8_get_char_validated(text.data() + start, static_cast<gssize>(end - start));
}

// Whether the last white-space-separated word before a match (skipping
// white space right before it), followed by the match, holds "://": the
// match is then part of a web address. Matches are asked for in text order;
// the scanner walks the text once for all of them, where walking back from
// each match would cost a long word's length per match.
class AddressScanner {
public:
    explicit AddressScanner(std::string_view text) : m_text(text) {}

    bool partOfAddress(std::size_t begin, std::size_t end)
    {
        advanceTo(begin);
        const std::string_view match = m_text.substr(begin, end - begin);
        if (match.find("://") != std::string_view::npos) {
            return true;
        }
        if (m_wordEnd == m_wordStart) {
            return false;
        }
        if (m_separator != std::string_view::npos && m_separator >= m_wordStart && m_separator + 3 <= m_wordEnd) {
            return true;
        }
        // Across the joint of the word and the match.
        const std::size_t tail = std::min<std::size_t>(2, m_wordEnd - m_wordStart);
        std::string joint(m_text.substr(m_wordEnd - tail, tail));
        joint += match.substr(0, 2);
        return joint.find("://") != std::string::npos;
    }

private:
    void advanceTo(std::size_t position)
    {
        while (m_at < position) {
            const char* from = m_text.data() + m_at;
            const std::size_t next = static_cast<std::size_t>(g_utf8_next_char(from) - m_text.data());
            const gunichar c = g_utf8_get_char_validated(from, static_cast<gssize>(m_text.size() - m_at));
            if (isInvalidChar(c) || !unicode::isWhitespaceOrNewline(c)) {
                if (m_at != m_wordEnd) {
                    // A new word starts after white space.
                    m_wordStart = m_at;
                }
                m_wordEnd = next;
                if (m_text.compare(m_at, 3, "://") == 0) {
                    m_separator = m_at;
                }
            }
            m_at = std::min(next, m_text.size());
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    // The last word before m_at.
    std::size_t m_wordStart = 0;
    std::size_t m_wordEnd = 0;
    // The last "://" starting before m_at.
    std::size_t m_separator = std::string_view::npos;
};

// Whether the character before `end` (its base, past combining marks) is a
// letter or a numeric character.
bool gluedToWord(std::string_view text, std::size_t end)
{
    while (end > 0) {
        const std::size_t start = previousCharStart(text, end);
        const gunichar c = charAt(text, start, end);
        if (isInvalidChar(c)) {
            return false;
        }
        if (!g_unichar_ismark(c)) {
            return unicode::isLetterOrNumber(c);
        }
        end = start;
    }
    return false;
}

// ASCII digits only, within a signed 64-bit integer; a sign is allowed only
// where the caller says so.
std::optional<std::int64_t> integer(std::string_view text, bool allowSign)
{
    bool negative = false;
    if (allowSign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        return value == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(value);
    }
    return static_cast<std::int64_t>(value);
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

// The query's items in order, percent-decoded; nothing when an item does not
// decode.
std::optional<std::vector<QueryItem>> queryItems(std::string_view query)
{
    std::vector<QueryItem> items;
    std::size_t begin = 0;
    while (begin <= query.size()) {
        auto end = query.find('&', begin);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const auto item = query.substr(begin, end - begin);
        const auto equals = item.find('=');
        const std::string rawName(item.substr(0, equals));
        GText name(g_uri_unescape_string(rawName.c_str(), nullptr));
        if (!name) {
            return std::nullopt;
        }
        QueryItem decoded{name.get(), std::nullopt};
        if (equals != std::string_view::npos) {
            const std::string rawValue(item.substr(equals + 1));
            GText value(g_uri_unescape_string(rawValue.c_str(), nullptr));
            if (!value) {
                return std::nullopt;
            }
            decoded.value = value.get();
        }
        items.push_back(std::move(decoded));
        begin = end + 1;
    }
    return items;
}

const QueryItem* firstItem(const std::vector<QueryItem>& items, std::string_view name)
{
    for (const auto& item : items) {
        if (item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

std::optional<std::int64_t> lineItem(const std::vector<QueryItem>& items, std::string_view name)
{
    const QueryItem* item = firstItem(items, name);
    if (item == nullptr || !item->value || item->value->empty()) {
        return std::nullopt;
    }
    return integer(*item->value, true);
}

} // namespace

std::vector<std::pair<CodeReference::Range, CodeReference>>
CodeReference::matches(std::string_view text, const std::vector<std::string>& files)
{
    std::vector<std::pair<Range, CodeReference>> result;
    forEachMatch(text, files,
                 [&](Range range, CodeReference&& reference) { result.emplace_back(range, std::move(reference)); });
    return result;
}

std::size_t CodeReference::patternBytes() noexcept
{
    return g_patternBytes.load(std::memory_order_relaxed);
}

void CodeReference::forEachMatch(std::string_view text, const std::vector<std::string>& files,
                                 const std::function<void(Range, CodeReference&&)>& found)
{
    const GRegex* regex = referencePattern();
    if (regex == nullptr || files.empty() || text.empty()
        || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return;
    }
    AddressScanner addresses(text);
    // GLib hands PCRE the whole subject at every match, which checks it is
    // UTF-8 each time: over a long answer naming files often, the square of
    // its length. A reference holds no character outside its pattern's
    // (letters, digits and "@._+-/:#" and the en dash), so the text is
    // matched in segments cut after such a character, each checked once.
    const auto segmentEnd = [&](std::size_t from) {
        constexpr std::size_t kSegment = 4096;
        if (text.size() - from <= kSegment) {
            return text.size();
        }
        for (std::size_t at = from + kSegment; at < text.size(); ++at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c < 0x80 && !g_ascii_isalnum(static_cast<gchar>(c))
                && std::string_view("@._+-/:#").find(static_cast<char>(c)) == std::string_view::npos) {
                return at + 1;
            }
        }
        return text.size();
    };
    for (std::size_t segment = 0; segment < text.size();) {
        const std::size_t segmentStart = segment;
        const std::size_t segmentStop = segmentEnd(segment);
        const std::string_view part = text.substr(segment, segmentStop - segment);
        segment = segmentStop;
        // Every reference holds a "." before an ASCII letter (its file's
        // extension). A part without one is not handed to the matcher,
        // whose work is not linear: on one long word of path characters
        // (a pasted blob) it took seconds a MiB, on short paragraphs most
        // of the parse's time.
        if (!mayHoldReference(part)) {
            continue;
        }
        g_patternBytes.fetch_add(part.size(), std::memory_order_relaxed);
        GMatchInfo* raw = nullptr;
        g_regex_match_full(regex, part.data(), static_cast<gssize>(part.size()), 0, G_REGEX_MATCH_DEFAULT, &raw,
                           nullptr);
        std::unique_ptr<GMatchInfo, MatchDeleter> match(raw);
        const auto group = [&](int number) -> std::optional<std::string_view> {
            int start = -1;
            int end = -1;
            if (!g_match_info_fetch_pos(match.get(), number, &start, &end) || start < 0) {
                return std::nullopt;
            }
            return part.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        };
        for (; match && g_match_info_matches(match.get()); g_match_info_next(match.get(), nullptr)) {
            int matchStart = -1;
            int matchEnd = -1;
            if (!g_match_info_fetch_pos(match.get(), 0, &matchStart, &matchEnd) || matchStart < 0) {
                continue;
            }
            const auto begin = segmentStart + static_cast<std::size_t>(matchStart);
            const auto end = segmentStart + static_cast<std::size_t>(matchEnd);
            const auto path = group(1);
            const auto resolved = path ? resolve(*path, files) : std::nullopt;
            if (!resolved) {
                continue;
            }
            // Part of a web address.
            if (addresses.partOfAddress(begin, end)) {
                continue;
            }
            if (gluedToWord(text, begin)) {
                continue;
            }
            const auto startGroup = group(2);
            const auto endGroup = group(3);
            const auto startLine = startGroup ? integer(*startGroup, false) : std::nullopt;
            auto endLine = endGroup ? integer(*endGroup, false) : std::nullopt;
            if (!endLine) {
                endLine = startLine;
            }
            CodeReference reference{*resolved, std::nullopt, std::nullopt};
            if (startLine) {
                if (*startLine < 1) {
                    continue;
                }
                reference.startLine = startLine;
                reference.endLine = std::max(*endLine, *startLine);
            }
            found(Range{begin, end}, std::move(reference));
        }
    }
}

std::optional<std::string> CodeReference::resolve(std::string_view path, const std::vector<std::string>& files)
{
    std::string candidate(path);
    if (candidate.rfind("./", 0) == 0) {
        candidate.erase(0, 2);
    }
    if (const GRegex* worktree = worktreePattern()) {
        GMatchInfo* raw = nullptr;
        const bool found = g_regex_match_full(worktree, candidate.data(), static_cast<gssize>(candidate.size()), 0,
                                              G_REGEX_MATCH_DEFAULT, &raw, nullptr);
        std::unique_ptr<GMatchInfo, MatchDeleter> match(raw);
        int start = -1;
        int end = -1;
        if (found && g_match_info_fetch_pos(match.get(), 0, &start, &end) && end >= 0) {
            candidate.erase(0, static_cast<std::size_t>(end));
        }
    }
    for (const auto& file : files) {
        if (file == candidate) {
            return file;
        }
    }
    const auto firstKept = candidate.find_first_not_of('/');
    const std::string rest = firstKept == std::string::npos ? std::string() : candidate.substr(firstKept);
    for (const auto& file : files) {
        if (file == rest) {
            return file;
        }
    }
    const std::string suffix = "/" + rest;
    const std::string* only = nullptr;
    for (const auto& file : files) {
        if (file.size() >= suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            if (only != nullptr) {
                return std::nullopt;
            }
            only = &file;
        }
    }
    if (only == nullptr) {
        return std::nullopt;
    }
    return *only;
}

std::optional<std::string> CodeReference::url() const
{
    // "/", ":" and "@" may stand in a query value; "&", "=", "#", "+", "%"
    // and everything outside ASCII are escaped.
    GText escapedPath(g_uri_escape_string(path.c_str(), "/:@", FALSE));
    if (!escapedPath) {
        return std::nullopt;
    }
    const auto item = [](const char* name, const std::optional<std::int64_t>& line) {
        return line ? std::string(name) + "=" + std::to_string(*line) : std::string(name);
    };
    return std::string(kScheme) + "://show?path=" + escapedPath.get() + "&" + item("start", startLine) + "&"
        + item("end", endLine);
}

std::optional<CodeReference> CodeReference::from(std::string_view url, const std::vector<std::string>& files)
{
    const std::string address(url);
    std::unique_ptr<GUri, UriDeleter> uri(
        g_uri_parse(address.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_NON_DNS), nullptr));
    if (!uri || std::string_view(g_uri_get_scheme(uri.get())) != kScheme) {
        return std::nullopt;
    }
    const char* query = g_uri_get_query(uri.get());
    if (query == nullptr) {
        return std::nullopt;
    }
    const auto items = queryItems(query);
    if (!items) {
        return std::nullopt;
    }
    const QueryItem* pathItem = firstItem(*items, "path");
    if (pathItem == nullptr || !pathItem->value) {
        return std::nullopt;
    }
    auto resolved = resolve(*pathItem->value, files);
    if (!resolved) {
        return std::nullopt;
    }
    const auto startLine = lineItem(*items, "start");
    auto endLine = lineItem(*items, "end");
    if (!endLine) {
        endLine = startLine;
    }
    if (!startLine) {
        return CodeReference{std::move(*resolved), std::nullopt, endLine};
    }
    if (*startLine < 1 || *endLine < *startLine) {
        return std::nullopt;
    }
    return CodeReference{std::move(*resolved), startLine, endLine};
}

} // namespace quillet
