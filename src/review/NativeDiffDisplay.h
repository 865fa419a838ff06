#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillet {

// The diff page's display options, sent to the page in this JSON form as its
// settings. Allowed values are enforced only when read from the settings
// store (`sanitize`); values set at run time are kept as they are.
struct NativeDiffDisplay {
    std::string syntaxTheme = "pierre"; // "pierre", "github", "minimal"
    std::string font = "system";        // "system", "menlo", "monaco"
    int fontSize = 13;                  // points, 10 to 16
    std::string lineSpacing = "normal"; // "compact", "normal", "spacious"
    bool ligatures = false;
    std::string indicators = "classic"; // "classic", "bars", "none"
    std::string inlineDiff = "word";    // "word", "word-alt", "char", "none"
    bool backgrounds = true;
    bool wrap = true;
    bool lineNumbers = true;
    bool minimizeComments = false;

    // Every one of the eleven keys is required.
    static NativeDiffDisplay fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    // Keys in the order of the fields, for the stored text.
    nlohmann::ordered_json toOrderedJson() const;

    void sanitize();

    bool operator==(const NativeDiffDisplay&) const = default;
};

} // namespace quillet
