#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::host {

// A Node.js release, as `node --version` prints it.
struct NodeVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const NodeVersion&) const = default;
    // "20" for 20.0.0, else all three parts.
    std::string shortText() const;
    std::string text() const;
};

// "v18.20.4" (surrounding blanks allowed); none for anything else.
std::optional<NodeVersion> parseNodeVersion(std::string_view text);

// Whether a package's `engines.node` range holds the version. Reads the
// forms packages put there: comparators (">=20", ">= 18", "<21.0.0-0"),
// bare and partial versions ("20", "18.x"), "^", "~", "A - B", "*" and
// alternatives joined by "||". None for a range in any other form, which
// the caller then cannot judge.
std::optional<bool> nodeRangeHolds(std::string_view range, const NodeVersion& version);

// The lowest version above `version` the range holds: what to move to.
// None when no later version fits, or the range cannot be read.
std::optional<NodeVersion> lowestFittingAbove(std::string_view range, const NodeVersion& version);

} // namespace quillet::host
