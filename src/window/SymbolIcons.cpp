/*
 * Looks symbols up in one fixed table, which also supplies the list of known symbols, so the two
 * can't disagree. Adding a row means raising the array's size too.
 */
#include "window/SymbolIcons.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillet {

namespace {

// Each picked from the Adwaita theme's symbolic set, by meaning.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kSymbolIcons{{
    {"clock", "alarm-symbolic"},
    {"xmark.circle.fill", "dialog-error-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"minus.circle", "list-remove-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"checklist", "view-list-bullet-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"sparkles", "starred-symbolic"},
    {"note.text", "text-x-generic-symbolic"},
}};

constexpr std::string_view kUnknownSymbolIcon = "image-missing-symbolic";

} // namespace

// Matching is exact and case-sensitive: "pencil" gives "document-edit-symbolic", while "Pencil" or
// an empty symbol gets the fallback icon.
std::string iconNameForSymbol(std::string_view symbol)
{
    const auto found = std::find_if(kSymbolIcons.begin(), kSymbolIcons.end(),
                                    [symbol](const auto& entry) { return entry.first == symbol; });
    return std::string(found == kSymbolIcons.end() ? kUnknownSymbolIcon : found->second);
}

std::vector<std::string_view> knownSymbols()
{
    // Symbols come out in table order. The views point at string literals, so they stay valid
    // after the vector is gone.
    std::vector<std::string_view> symbols;
    symbols.reserve(kSymbolIcons.size());
    for (const auto& [symbol, icon] : kSymbolIcons) {
        symbols.push_back(symbol);
    }
    return symbols;
}

} // namespace quillet
