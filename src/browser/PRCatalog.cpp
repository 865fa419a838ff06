/*
 * Decides which pull-request rows the browser window shows, in what order, and what its filter
 * controls offer. For the rows, the search text is split into terms once, each row is tested
 * against the terms and then the filters, and copies of those kept are sorted. The author and
 * label choices are gathered in a set and ordered by their normalized form. The functions share no
 * state and work only on the arguments they are given; the value "all" stands for an unset filter
 * throughout.
 */
#include "browser/PRCatalog.h"

#include "core/UnicodeText.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <set>

namespace quillet {

namespace {

// Both the search text and the row text pass through here, which is what makes the search ignore
// case. The result may differ in byte length from the input.
std::string lowercased(const std::string& text)
{
    gchar* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = lower != nullptr ? lower : text;
    g_free(lower);
    return result;
}

// Plain string order: code points of the NFC forms, one after another. On
// UTF-8 bytes that is the byte order.
std::string nfc(const std::string& text)
{
    // GLib returns null for text that is not valid UTF-8; the raw bytes then serve as the key, so
    // such a value still gets a place in the order.
    gchar* normal = g_utf8_normalize(text.c_str(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
    std::string result = normal != nullptr ? normal : text;
    g_free(normal);
    return result;
}

// Splits at whitespace of any length: "Fix  Login" gives "fix" and "login". An empty or blank
// search gives no terms, which passes() takes as no restriction.
std::vector<std::string> searchTerms(const std::string& search)
{
    std::vector<std::string> terms;
    const std::string lower = lowercased(search);
    std::string current;
    const char* cursor = lower.c_str();
    const char* end = cursor + lower.size();
    while (cursor < end) {
        // GLib returns null once the end is reached, so the last character takes `end` as its
        // boundary.
        const char* next = g_utf8_find_next_char(cursor, end);
        if (next == nullptr) {
            next = end;
        }
        // The two excluded values mark invalid and incomplete sequences. Such bytes stay in the
        // current term instead of being looked up as a character.
        const gunichar c = g_utf8_get_char_validated(cursor, next - cursor);
        if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && unicode::isWhitespaceOrNewline(c)) {
            if (!current.empty()) {
                terms.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // term is collected.
                current.clear();
            }
        } else {
            current.append(cursor, next);
        }
        cursor = next;
    }
    if (!current.empty()) {
        terms.push_back(std::move(current));
    }
    return terms;
}

// A term matches as part of the text or as the start of the number. For number 123, both "12" and
// "#12" match, while "23" matches only if the text contains it.
bool termMatches(const std::string& haystack, const std::string& term, std::int64_t number)
{
    if (haystack.find(term) != std::string::npos) {
        return true;
    }
    std::string_view digits = term;
    if (!digits.empty() && digits.front() == '#') {
        digits.remove_prefix(1);
    }
    // The empty check matters for a lone "#": all_of is true for no characters, and an empty
    // prefix would then match every number.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return std::to_string(number).rfind(digits, 0) == 0;
}

// An unknown filter value lets no row through.
bool passesReview(const PRCatalogRow& row, const std::string& filter)
{
    if (filter == "all") {
        return true;
    }
    if (filter == "needs-you") {
        return row.signal.has_value();
    }
    if (filter == "requested") {
        // Found in both "Review requested" and "Re-review requested", but not in the signal for
        // new commits. Rewording those constants changes what this filter keeps.
        return row.signal && row.signal->find("requested") != std::string::npos;
    }
    if (filter == "updated") {
        return row.signal == kSignalUpdatedSinceReview;
    }
    return false;
}

// Every term must match, though different terms may match different fields. Terms hold no
// whitespace, so the spaces between the fields keep one term from matching across two of them,
// while "owner/name" can be found as a whole.
bool passes(const PRCatalogRow& row, const CatalogFilters& filters, const std::vector<std::string>& terms)
{
    if (!terms.empty()) {
        const std::string haystack = lowercased(row.repo.owner + "/" + row.repo.name + " " + row.pr.title + " "
                                                + row.pr.author + " " + row.pr.headRefName + " " + row.pr.baseRefName);
        for (const auto& term : terms) {
            if (!termMatches(haystack, term, row.pr.number)) {
                return false;
            }
        }
    }
    if (!passesReview(row, filters.reviewFilter)) {
        return false;
    }
    // Author and label are compared exactly, including case, unlike the search.
    if (filters.author != "all" && row.pr.author != filters.author) {
        return false;
    }
    if (filters.label != "all"
        && std::find(row.pr.labels.begin(), row.pr.labels.end(), filters.label) == row.pr.labels.end()) {
        return false;
    }
    if (filters.draftFilter == "all") {
        return true;
    }
    // Any value other than "all" and "draft" counts as "ready".
    return filters.draftFilter == "draft" ? row.pr.isDraft : !row.pr.isDraft;
}

// Sorts by normalized key first and raw value second. A composed and a decomposed spelling of one
// name therefore stand next to each other, yet both stay, because filtering compares the raw
// values.
std::vector<std::string> sortedOptions(std::set<std::string> values)
{
    std::vector<std::pair<std::string, std::string>> keyed;
    for (auto& value : values) {
        keyed.emplace_back(nfc(value), value);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> options;
    for (auto& [key, value] : keyed) {
        if (options.empty() || options.back() != value) {
            options.push_back(std::move(value));
        }
    }
    return options;
}

// The filename variant of the collation key orders digit runs by value, so "Fix 2" comes before
// "Fix 10". The keys are made for plain byte comparison.
std::string titleKey(const std::string& title)
{
    gchar* key = g_utf8_collate_key_for_filename(title.c_str(), static_cast<gssize>(title.size()));
    std::string result = key != nullptr ? key : title;
    g_free(key);
    return result;
}

} // namespace

std::optional<std::string> reviewSignal(const PRReviewStatus& status)
{
    if (status.reviewRequested) {
        return std::string(status.yourReview ? kSignalReReviewRequested : kSignalReviewRequested);
    }
    // Without an earlier review there is nothing to be newer than, and a review of the current
    // head commit is still up to date.
    if (!status.yourReview || status.yourReview->commitSha == status.headSha) {
        return std::nullopt;
    }
    return std::string(kSignalUpdatedSinceReview);
}

std::vector<PRCatalogRow> visibleRows(const std::vector<PRCatalogRow>& rows, const CatalogFilters& filters)
{
    const auto terms = searchTerms(filters.search);
    std::vector<PRCatalogRow> kept;
    for (const auto& row : rows) {
        if (passes(row, filters, terms)) {
            kept.push_back(row);
        }
    }
    if (filters.sort == "title") {
        // Keys once per row: the collation key is the costly part.
        std::vector<std::pair<std::string, std::size_t>> keys;
        keys.reserve(kept.size());
        for (std::size_t index = 0; index < kept.size(); ++index) {
            keys.emplace_back(titleKey(kept[index].pr.title), index);
        }
        // Compares titles only, leaving the index out, so that rows with equal keys keep their
        // input order.
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<PRCatalogRow> sorted;
        sorted.reserve(kept.size());
        for (const auto& [key, index] : keys) {
            // Each index occurs once in `keys`, so no row is read after it has been moved from.
            sorted.push_back(std::move(kept[index]));
        }
        return sorted;
    }
    if (filters.sort == "oldest") {
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.pr.updatedAt < b.pr.updatedAt; });
    } else {
        // Newest first, also for an unknown sort value. Swapping the operands keeps the comparison
        // strict, as the sort requires, and leaves ties in input order.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return b.pr.updatedAt < a.pr.updatedAt; });
    }
    return kept;
}

// The current choice is added even when no row carries it any more, so the control can still show
// it.
std::vector<std::string> authorOptions(const std::vector<PRCatalogRow>& rows, const std::string& current)
{
    std::set<std::string> values;
    for (const auto& row : rows) {
        values.insert(row.pr.author);
    }
    if (current != "all") {
        values.insert(current);
    }
    return sortedOptions(std::move(values));
}

std::vector<std::string> labelOptions(const std::vector<PRCatalogRow>& rows, const std::string& current)
{
    std::set<std::string> values;
    for (const auto& row : rows) {
        values.insert(row.pr.labels.begin(), row.pr.labels.end());
    }
    if (current != "all") {
        values.insert(current);
    }
    return sortedOptions(std::move(values));
}

// Chips come in a fixed order: author, label, type, review. Search and sort produce none.
std::vector<ActiveFilter> activeFilters(const CatalogFilters& filters)
{
    using Filter = ActiveFilter::Filter;
    std::vector<ActiveFilter> chips;
    if (filters.author != "all") {
        chips.push_back({Filter::author, "By " + filters.author});
    }
    if (filters.label != "all") {
        chips.push_back({Filter::label, filters.label});
    }
    if (filters.draftFilter != "all") {
        chips.push_back({Filter::type, filters.draftFilter == "draft" ? "Draft" : "Ready for review"});
    }
    if (filters.reviewFilter != "all") {
        // A value without a wording below is shown as it is.
        std::string title = filters.reviewFilter;
        if (title == "needs-you") {
            title = "Needs you";
        } else if (title == "requested") {
            title = "Review requested";
        } else if (title == "updated") {
            title = "Updated since review";
        }
        chips.push_back({Filter::review, title});
    }
    return chips;
}

// The sign is taken off by hand because from_chars does not accept a leading "+". "+7" and "007"
// give 7; "-5", "0" and "7a" give nothing.
std::optional<std::int64_t> parsePRNumber(const std::string& text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 64 bits, such as 9223372036854775808, sets `error` and is refused, not cut
    // short.
    if (error != std::errc() || end != digits.data() + digits.size() || negative || value < 1) {
        return std::nullopt;
    }
    return value;
}

} // namespace quillet
