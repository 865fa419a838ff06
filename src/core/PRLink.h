#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The hosting service's web host: pull-request links must be on it, and a
// pull request's address must be on it to be offered as its web link.
inline constexpr std::string_view kGitHubWebHost = "github.com";

// The application's URL scheme, which carries a pull-request link in its
// "url" query item ("com.dornfeld.quillet://open?url=...").
inline constexpr std::string_view kPRLinkScheme = "com.dornfeld.quillet";
// An earlier name of that scheme; still accepted, never produced.
inline constexpr std::string_view kPRLinkLegacyScheme = "com.dornfeld.tessary";

// A pull request named by its repository's owner and name and its number.
// Equal when all three are equal, the texts compared exactly. Only parse()
// makes links.
struct PRLink {
    std::string owner;
    std::string name;
    std::int64_t number = 0;

    // The link a text denotes: a pull-request web link on the web host (with
    // or without scheme and "www.", optionally followed by a tail starting
    // with "/", "?" or "#"), the short form "owner/name#number", or either
    // wrapped in the application's scheme. Never fails otherwise.
    static std::optional<PRLink> parse(std::string_view text);

    // The pull request's web page.
    std::string url() const;
    // "owner/name#number".
    std::string shortForm() const;

    // "javascript:location.href='" + scheme + "://open?url='+encodeURIComponent(location.href)".
    static const std::string& bookmarklet();

    bool operator==(const PRLink&) const = default;
};

} // namespace quillet

template <>
struct std::hash<quillet::PRLink> {
    std::size_t operator()(const quillet::PRLink& link) const noexcept
    {
        std::size_t seed = std::hash<std::string>{}(link.owner);
        seed ^= std::hash<std::string>{}(link.name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= std::hash<std::int64_t>{}(link.number) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
