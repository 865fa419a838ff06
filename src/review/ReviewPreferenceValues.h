#pragma once

#include "review/NativeDiffDisplay.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillet {

// Side-by-side or unified diff.
enum class DiffStyle { split, unified };
// Colour scheme of the review window and the diff page.
enum class Theme { system, light, dark };

const char* toString(DiffStyle style);
const char* toString(Theme theme);
// Exactly the raw values; any other text yields no value.
std::optional<DiffStyle> diffStyleFromString(const std::string& text);
std::optional<Theme> themeFromString(const std::string& text);

// The user's preferences, kept across launches as one JSON value.
struct ReviewPreferenceValues {
    DiffStyle diffStyle = DiffStyle::split;
    Theme theme = Theme::system;
    NativeDiffDisplay display;
    bool hideWhitespace = false;
    // Written by the agent model: the agent chosen last.
    std::string agentID;
    // Written by the pull-request browser: its last repository and filter.
    std::optional<std::string> repositoryID;
    std::string prState = "open"; // "open", "closed", "merged", "all"

    // Every field but `repositoryID` is required; unknown keys (such as the
    // browser's sort, which earlier builds stored) are ignored; an unknown diff style or
    // theme fails the whole value.
    static ReviewPreferenceValues fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    // Keys in the order of the fields, `repositoryID` omitted when absent.
    nlohmann::ordered_json toOrderedJson() const;

    // Replaces values outside their allowed sets by the defaults and clamps
    // the font size; ids are kept whatever they hold.
    void sanitize();

    bool operator==(const ReviewPreferenceValues&) const = default;
};

} // namespace quillet
