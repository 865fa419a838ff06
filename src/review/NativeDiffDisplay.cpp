/*
 * Reads and writes the display options as JSON and pulls stored values back into the allowed set.
 * Reading insists that each key is there but accepts values outside the lists, so a caller loading
 * stored settings has to run sanitize afterwards. Both writers share one list of keys; a new
 * option goes into the reader, the ordered writer and, if its values are restricted, sanitize.
 */
#include "review/NativeDiffDisplay.h"

#include "core/JsonDecode.h"

#include <algorithm>
#include <initializer_list>

namespace quillet {

namespace {

// The first entry doubles as the fallback, so the list must not be empty. The match is exact, case
// included: "Menlo" would become "system".
void keepAllowed(std::string& value, std::initializer_list<const char*> allowed)
{
    const bool known
        = std::any_of(allowed.begin(), allowed.end(), [&](const char* candidate) { return value == candidate; });
    if (!known) {
        value = *allowed.begin();
    }
}

} // namespace

NativeDiffDisplay NativeDiffDisplay::fromJson(const nlohmann::json& json)
{
    NativeDiffDisplay display;
    display.syntaxTheme = required<std::string>(json, "syntaxTheme");
    display.font = required<std::string>(json, "font");
    display.fontSize = required<int>(json, "fontSize");
    display.lineSpacing = required<std::string>(json, "lineSpacing");
    display.ligatures = required<bool>(json, "ligatures");
    display.indicators = required<std::string>(json, "indicators");
    display.inlineDiff = required<std::string>(json, "inlineDiff");
    display.backgrounds = required<bool>(json, "backgrounds");
    display.wrap = required<bool>(json, "wrap");
    display.lineNumbers = required<bool>(json, "lineNumbers");
    display.minimizeComments = required<bool>(json, "minimizeComments");
    return display;
}

nlohmann::ordered_json NativeDiffDisplay::toOrderedJson() const
{
    nlohmann::ordered_json json;
    json["syntaxTheme"] = syntaxTheme;
    json["font"] = font;
    json["fontSize"] = fontSize;
    json["lineSpacing"] = lineSpacing;
    json["ligatures"] = ligatures;
    json["indicators"] = indicators;
    json["inlineDiff"] = inlineDiff;
    json["backgrounds"] = backgrounds;
    json["wrap"] = wrap;
    json["lineNumbers"] = lineNumbers;
    json["minimizeComments"] = minimizeComments;
    return json;
}

nlohmann::json NativeDiffDisplay::toJson() const
{
    // The plain json type sorts its keys, so the field order is lost in this conversion.
    return nlohmann::json(toOrderedJson());
}

void NativeDiffDisplay::sanitize()
{
    // The first allowed value of each list is its default.
    keepAllowed(syntaxTheme, {"pierre", "github", "minimal"});
    keepAllowed(font, {"system", "menlo", "monaco"});
    // A size out of range moves to the nearest bound, not to the default: 8 becomes 10 and 40
    // becomes 16.
    fontSize = std::clamp(fontSize, 10, 16);
    keepAllowed(lineSpacing, {"normal", "compact", "spacious"});
    keepAllowed(indicators, {"classic", "bars", "none"});
    keepAllowed(inlineDiff, {"word", "word-alt", "char", "none"});
}

} // namespace quillet
