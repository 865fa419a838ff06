/*
 * Turns pasted text into a pull request's owner, repository name and number, and writes those out
 * again as a web address or in short form. Parsing checks encoding and length, trims, unwraps a
 * link in the application's scheme, then tries the web pattern and after it the short one; number
 * and names are checked last. A step that refuses the text ends the parse with std::nullopt. The
 * patterns are compiled on first use and kept for later calls.
 */
#include "core/PRLink.h"

#include "core/GLibPointers.h"
#include "core/UnicodeText.h"

#include <glib.h>

#include <memory>
#include <vector>

namespace quillet {

namespace {

// Longer texts (whatever a clipboard may hold) are refused before any
// trimming or matching.
constexpr std::size_t kMaximumLength = 16384;
constexpr std::int64_t kMaximumNumber = 4294967295;

std::string escapedHost()
{
    std::string escaped;
    for (const char c : kGitHubWebHost) {
        // A bare dot in a pattern matches any character, so without the backslash a host with
        // another character in its place would match too.
        if (c == '.') {
            escaped += "\\.";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// A pattern that fails to compile matches nothing.
RegexPtr compile(const std::string& pattern)
{
    return RegexPtr(g_regex_new(pattern.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr));
}

const GRegex* webLinkPattern()
{
    static const RegexPtr regex = compile("(?i)^(?:https?://)?(?:www\\.)?" + escapedHost()
                                          + "/([\\w.-]+)/([\\w.-]+)/pull/(\\d+)(?:[/?#][^\\s]*)?$");
    return regex.get();
}

const GRegex* shortFormPattern()
{
    static const RegexPtr regex = compile("^([\\w.-]+)/([\\w.-]+)#(\\d+)$");
    return regex.get();
}

const GRegex* gitSuffixPattern()
{
    static const RegexPtr regex = compile("(?i)\\.git$");
    return regex.get();
}

// The capture groups 1 to 3 that took part in a whole-text match; empty
// when the pattern does not match.
std::vector<std::string> captures(const GRegex* regex, const std::string& text)
{
    std::vector<std::string> values;
    if (regex == nullptr) {
        return values;
    }
    // GLib sets the match info even when nothing matched, so it is given an owner before the
    // result is looked at.
    GMatchInfo* raw = nullptr;
    const bool matched = g_regex_match(regex, text.c_str(), G_REGEX_MATCH_DEFAULT, &raw);
    std::unique_ptr<GMatchInfo, MatchDeleter> match(raw);
    if (!matched) {
        return values;
    }
    for (int group = 1; group <= 3; ++group) {
        int start = -1;
        int end = -1;
        // Positions are byte offsets, as substr needs them; a group that took no part has -1.
        if (g_match_info_fetch_pos(match.get(), group, &start, &end) && start >= 0) {
            values.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
    }
    return values;
}

// A decimal number of ASCII digits that fits a signed 64-bit integer.
std::optional<std::int64_t> decimal(const std::string& digits)
{
    if (digits.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Checked before multiplying, as signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits and an 8 is refused.
        if (value > (INT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool isRepositoryName(std::string_view part)
{
    return !part.empty() && part != "." && part != "..";
}

// Unwraps a link in the application's own scheme (or the legacy one) to the
// link it carries: its first "url" query item, or else its host and path.
// Other texts come back unchanged; nothing means the text is no link.
std::optional<std::string> unwrapAppScheme(const std::string& candidate)
{
    // The query stays percent-encoded until it is split into items; decoding "%26" sooner would
    // cut the carried link at that "&".
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(
        candidate.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_NON_DNS), nullptr));
    // Text without a scheme, such as "owner/name#12", is no absolute URI and goes on to the
    // patterns as it stands.
    if (!uri) {
        return candidate;
    }
    const GText scheme(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
    if (scheme.get() != kPRLinkScheme && scheme.get() != kPRLinkLegacyScheme) {
        return candidate;
    }
    if (const char* query = g_uri_get_query(uri.get())) {
        const std::string_view items(query);
        std::size_t begin = 0;
        // The last item sets begin to one past the size, which ends the loop; an empty query is
        // looked at once as one empty item.
        while (begin <= items.size()) {
            auto end = items.find('&', begin);
            if (end == std::string_view::npos) {
                end = items.size();
            }
            const auto item = items.substr(begin, end - begin);
            const auto equals = item.find('=');
            const std::string rawName(item.substr(0, equals));
            const GText name(g_uri_unescape_string(rawName.c_str(), nullptr));
            if (name && std::string_view(name.get()) == "url") {
                // A bare "url" without "=" carries nothing, so the search stops there and host and
                // path are used instead.
                if (equals != std::string_view::npos) {
                    const std::string rawValue(item.substr(equals + 1));
                    const GText value(g_uri_unescape_string(rawValue.c_str(), nullptr));
                    // A malformed escape or an escaped NUL gives null, which refuses the whole
                    // text rather than falling back to host and path.
                    if (!value) {
                        return std::nullopt;
                    }
                    return std::string(unicode::trimWhitespaceAndNewlines(value.get()));
                }
                break;
            }
            begin = end + 1;
        }
    }
    const char* host = g_uri_get_host(uri.get());
    std::string hostAndPath = host != nullptr ? host : "";
    hostAndPath += g_uri_get_path(uri.get());
    return std::string(unicode::trimWhitespaceAndNewlines(hostAndPath));
}

} // namespace

std::optional<PRLink> PRLink::parse(std::string_view text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::nullopt;
    }
    // Every character takes at least one byte, so short texts need no count.
    if (text.size() > kMaximumLength && unicode::userPerceivedLength(text) > kMaximumLength) {
        return std::nullopt;
    }
    const auto unwrapped = unwrapAppScheme(std::string(unicode::trimWhitespaceAndNewlines(text)));
    // The regex functions get a C string and would see only the part before a NUL.
    if (!unwrapped || unwrapped->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    auto values = captures(webLinkPattern(), *unwrapped);
    if (values.empty()) {
        values = captures(shortFormPattern(), *unwrapped);
    }
    // Both patterns have three groups that must take part, so fewer values means neither matched.
    if (values.size() < 3) {
        return std::nullopt;
    }
    const auto number = decimal(values[2]);
    if (!number || *number < 1 || *number > kMaximumNumber) {
        return std::nullopt;
    }
    std::string name = values[1];
    if (const GRegex* suffix = gitSuffixPattern()) {
        // Removes one suffix, in any letter case: "tool.git" becomes "tool". This comes before the
        // name check so that ".git", now empty, and "..git", now ".", are refused.
        const GText stripped(g_regex_replace_literal(suffix, name.c_str(), -1, 0, "", G_REGEX_MATCH_DEFAULT, nullptr));
        if (stripped) {
            name = stripped.get();
        }
    }
    // "." and ".." are path steps, not names, and ".git" alone names nothing.
    if (!isRepositoryName(values[0]) || !isRepositoryName(name)) {
        return std::nullopt;
    }
    return PRLink{values[0], std::move(name), *number};
}

std::string PRLink::url() const
{
    // Built from the three parts alone, so a "/files" or a query in the pasted link doesn't come
    // back.
    return "https://" + std::string(kGitHubWebHost) + "/" + owner + "/" + name + "/pull/" + std::to_string(number);
}

std::string PRLink::shortForm() const
{
    return owner + "/" + name + "#" + std::to_string(number);
}

const std::string& PRLink::bookmarklet()
{
    // encodeURIComponent escapes "&", "=" and "#" in the page's address, so unwrapAppScheme finds
    // it whole in the one "url" item. The "open" host is then not looked at.
    static const std::string text
        = "javascript:location.href='" + std::string(kPRLinkScheme) + "://open?url='+encodeURIComponent(location.href)";
    return text;
}

} // namespace quillet
