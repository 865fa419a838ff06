/*
 * Tests Node versions against ranges written in npm's syntax, and finds the lowest version above a
 * given one that fits. A range is split at "||" into alternatives, and each is reduced to a set of
 * plain comparisons, so carets, tildes, wildcards and hyphen forms are gone once parsing ends.
 * Both range queries parse the text anew and then work on those sets alone. One unreadable piece
 * makes the whole range unreadable, which is reported as no value.
 */
#include "methods/NodeRange.h"

#include <algorithm>
#include <vector>

namespace quillet::host {

namespace {

enum class Op { Less, LessOrEqual, Greater, GreaterOrEqual };

struct Comparator {
    Op op;
    NodeVersion version;
};

// The comparators of one alternative, all of which must hold.
using ComparatorSet = std::vector<Comparator>;

// A version as a range writes it: `parts` counts the numbers given before
// the first wildcard or the end ("18.x" has one, "*" none).
struct Partial {
    NodeVersion version;
    int parts = 0;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// At most nine digits, so the sum cannot overflow a 32-bit int. Signs and blanks are refused with
// everything else that is not a digit.
std::optional<int> parseNumber(std::string_view text)
{
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<Partial> parsePartial(std::string_view text)
{
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
        text.remove_prefix(1);
    }
    // Node releases carry no pre-release or build tags, so a bound's tag
    // ("<21.0.0-0") changes nothing for them.
    text = text.substr(0, std::min(text.find('-'), text.find('+')));
    if (text.empty()) {
        return std::nullopt;
    }
    Partial partial;
    int* fields[] = {&partial.version.major, &partial.version.minor, &partial.version.patch};
    bool wild = false;
    int field = 0;
    // The bound is <= so that a trailing dot is seen: "18." gives a last, empty part, which is
    // refused.
    for (std::size_t start = 0; start <= text.size(); ++field) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        start = dot + 1;
        // A fourth part is refused here, before it could index past the three fields.
        if (field == 3) {
            return std::nullopt;
        }
        // After a wildcard only wildcards may follow: "18.x.x" keeps one part, while "18.x.1" is
        // refused.
        if (part == "x" || part == "X" || part == "*") {
            wild = true;
        } else if (const auto number = parseNumber(part); number && !wild) {
            *fields[field] = *number;
            partial.parts = field + 1;
        } else {
            return std::nullopt;
        }
    }
    return partial;
}

// The first version past every one the partial names: 18 → 19.0.0,
// 18.19 → 18.20.0, 18.19.1 → 18.19.2.
NodeVersion pastPartial(const Partial& partial)
{
    const NodeVersion& v = partial.version;
    // A partial with no parts never arrives here, as addComparators deals with it first.
    switch (partial.parts) {
    case 1:
        return {v.major + 1, 0, 0};
    case 2:
        return {v.major, v.minor + 1, 0};
    default:
        return {v.major, v.minor, v.patch + 1};
    }
}

// Adds what `op` applied to the partial version means to the set, as npm
// reads it; false for an operator it does not know.
bool addComparators(std::string_view op, const Partial& partial, ComparatorSet& set)
{
    const NodeVersion& v = partial.version;
    if (partial.parts == 0) {
        // "*", ">=*" and the like hold every version; "<*" and ">*" none.
        if (op == "<" || op == ">") {
            // No version is below 0.0.0, so this comparator alone makes the set fail. The other
            // operators add nothing, and a set without comparators holds every version.
            set.push_back({Op::Less, {}});
        }
        return op.empty() || op == "=" || op == ">=" || op == "<=" || op == "^" || op == "~" || op == "<" || op == ">";
    }
    const bool exact = partial.parts == 3;
    if (op.empty() || op == "=") {
        set.push_back({Op::GreaterOrEqual, v});
        // "18" becomes >=18.0.0 <19.0.0, while "18.19.1" is held to itself from both ends.
        set.push_back(exact ? Comparator{Op::LessOrEqual, v} : Comparator{Op::Less, pastPartial(partial)});
    } else if (op == ">=") {
        set.push_back({Op::GreaterOrEqual, v});
    } else if (op == ">") {
        // ">18" starts at 19.0.0, not at 18.0.1, because the partial stands for all of 18.
        set.push_back(exact ? Comparator{Op::Greater, v} : Comparator{Op::GreaterOrEqual, pastPartial(partial)});
    } else if (op == "<") {
        set.push_back({Op::Less, v});
    } else if (op == "<=") {
        set.push_back(exact ? Comparator{Op::LessOrEqual, v} : Comparator{Op::Less, pastPartial(partial)});
    } else if (op == "~") {
        set.push_back({Op::GreaterOrEqual, v});
        // "~18" ends before 19.0.0; "~18.19" and "~18.19.1" both end before 18.20.0.
        set.push_back({Op::Less, partial.parts == 1 ? NodeVersion{v.major + 1} : NodeVersion{v.major, v.minor + 1}});
    } else if (op == "^") {
        set.push_back({Op::GreaterOrEqual, v});
        // The bound steps past the first number that is not zero: ^18.19.1 ends before 19.0.0,
        // ^0.3.1 before 0.4.0, ^0.0.5 before 0.0.6. If all given numbers are zero, the last one
        // given is stepped: ^0 ends before 1.0.0 and ^0.0 before 0.1.0.
        NodeVersion upper{v.major, v.minor, v.patch + 1};
        if (v.major > 0 || partial.parts == 1) {
            upper = {v.major + 1};
        } else if (v.minor > 0 || partial.parts == 2) {
            upper = {0, v.minor + 1};
        }
        set.push_back({Op::Less, upper});
    } else {
        return false;
    }
    return true;
}

std::string_view leadingOperator(std::string_view token)
{
    // The two-character operators come first; otherwise ">=18" would match ">" and leave "=18",
    // which is no version.
    for (std::string_view op : {">=", "<=", ">", "<", "=", "^", "~"}) {
        if (token.substr(0, op.size()) == op) {
            return op;
        }
    }
    return {};
}

std::optional<ComparatorSet> parseSet(std::string_view text)
{
    ComparatorSet set;
    // The blanks tell this form from a tag such as "-0". "18 - 20" becomes >=18.0.0 <21.0.0.
    if (const auto hyphen = text.find(" - "); hyphen != std::string_view::npos) {
        const auto from = parsePartial(trim(text.substr(0, hyphen)));
        const auto to = parsePartial(trim(text.substr(hyphen + 3)));
        if (!from || !to || !addComparators(">=", *from, set) || !addComparators("<=", *to, set)) {
            return std::nullopt;
        }
        return set;
    }
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0; start < text.size();) {
        if (isBlank(text[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
        tokens.push_back(text.substr(start, end - start));
        start = end;
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view op = leadingOperator(tokens[i]);
        std::string_view version = tokens[i].substr(op.size());
        // ">= 18": an operator written apart from its version.
        if (version.empty() && !op.empty() && i + 1 < tokens.size()) {
            version = tokens[++i];
        }
        // An operator with nothing after it leaves an empty version, which is refused here.
        const auto partial = parsePartial(version);
        if (!partial || !addComparators(op, *partial, set)) {
            return std::nullopt;
        }
    }
    // Blank text has no tokens and returns an empty set, so an empty range or alternative holds
    // every version.
    return set;
}

std::optional<std::vector<ComparatorSet>> parseRange(std::string_view range)
{
    std::vector<ComparatorSet> sets;
    for (std::size_t start = 0;;) {
        const std::size_t bar = range.find("||", start);
        // `start` is at most the size of the range, even after a closing "||", so substr does not
        // throw.
        auto set = parseSet(trim(range.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (!set) {
            return std::nullopt;
        }
        sets.push_back(std::move(*set));
        if (bar == std::string_view::npos) {
            return sets;
        }
        start = bar + 2;
    }
}

bool setHolds(const ComparatorSet& set, const NodeVersion& v)
{
    return std::all_of(set.begin(), set.end(), [&v](const Comparator& c) {
        switch (c.op) {
        case Op::Less:
            return v < c.version;
        case Op::LessOrEqual:
            return v <= c.version;
        case Op::Greater:
            return v > c.version;
        case Op::GreaterOrEqual:
            return v >= c.version;
        }
        return false;
    });
}

} // namespace

std::string NodeVersion::shortText() const
{
    // 20.0.0 is written "20", but 20.1.0 stays "20.1.0".
    return minor == 0 && patch == 0 ? std::to_string(major) : text();
}

std::string NodeVersion::text() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<NodeVersion> parseNodeVersion(std::string_view text)
{
    text = trim(text);
    if (text.empty() || text.front() != 'v') {
        return std::nullopt;
    }
    const auto partial = parsePartial(text);
    // parsePartial drops tags without a word, so they are looked for in the full text: "v18.19.1"
    // is read, "v18.19" and "v21.0.0-rc.1" are not.
    if (!partial || partial->parts != 3 || text.find_first_of("-+xX*") != std::string_view::npos) {
        return std::nullopt;
    }
    return partial->version;
}

// No value means the range could not be read, which callers must keep apart from false.
std::optional<bool> nodeRangeHolds(std::string_view range, const NodeVersion& version)
{
    const auto sets = parseRange(range);
    if (!sets) {
        return std::nullopt;
    }
    return std::any_of(sets->begin(), sets->end(), [&version](const auto& set) { return setHolds(set, version); });
}

// No value stands both for an unreadable range and for one with nothing above `version`. The
// result is computed from the range alone, not looked up among releases.
std::optional<NodeVersion> lowestFittingAbove(std::string_view range, const NodeVersion& version)
{
    const auto sets = parseRange(range);
    if (!sets) {
        return std::nullopt;
    }
    std::optional<NodeVersion> lowest;
    for (const auto& set : *sets) {
        // An alternative's versions form one interval: its lowest one above
        // `version` sits on its highest lower bound, or just past `version`.
        NodeVersion candidate{version.major, version.minor, version.patch + 1};
        for (const auto& c : set) {
            if (c.op == Op::GreaterOrEqual) {
                candidate = std::max(candidate, c.version);
            } else if (c.op == Op::Greater) {
                candidate = std::max(candidate, NodeVersion{c.version.major, c.version.minor, c.version.patch + 1});
            }
        }
        // Upper bounds are only checked here. For "^18.19 || >=20.5" and 19.0.0, the first
        // alternative offers 19.0.1 and fails, the second gives 20.5.0. From 18.2.0 the answer is
        // 18.19.0.
        if (setHolds(set, candidate) && (!lowest || candidate < *lowest)) {
            lowest = candidate;
        }
    }
    return lowest;
}

} // namespace quillet::host
