/*
 * Converts review preferences between the in-memory struct and JSON. Each enum has one text form,
 * written by toString and read back by the matching parser, so both directions must use the same
 * words. Reading throws on a missing required key or an unknown enum word but lets other strings
 * through; ReviewPreferences calls sanitize() after it to repair prState and display.
 */
#include "review/ReviewPreferenceValues.h"

#include "core/JsonDecode.h"

namespace quillet {

const char* toString(DiffStyle style)
{
    return style == DiffStyle::unified ? "unified" : "split";
}

const char* toString(Theme theme)
{
    // system leaves the switch and shares the final return, which also gives a value outside the
    // enumerators a text.
    switch (theme) {
    case Theme::light:
        return "light";
    case Theme::dark:
        return "dark";
    case Theme::system:
        break;
    }
    return "system";
}

std::optional<DiffStyle> diffStyleFromString(const std::string& text)
{
    if (text == "split") {
        return DiffStyle::split;
    }
    if (text == "unified") {
        return DiffStyle::unified;
    }
    return std::nullopt;
}

std::optional<Theme> themeFromString(const std::string& text)
{
    if (text == "system") {
        return Theme::system;
    }
    if (text == "light") {
        return Theme::light;
    }
    if (text == "dark") {
        return Theme::dark;
    }
    return std::nullopt;
}

ReviewPreferenceValues ReviewPreferenceValues::fromJson(const nlohmann::json& json)
{
    ReviewPreferenceValues values;
    const auto style = required<std::string>(json, "diffStyle");
    const auto parsedStyle = diffStyleFromString(style);
    if (!parsedStyle) {
        throw JsonKeyError("diffStyle", JsonKeyError::Problem::invalid, "is not a known diff style");
    }
    values.diffStyle = *parsedStyle;
    const auto theme = required<std::string>(json, "theme");
    const auto parsedTheme = themeFromString(theme);
    if (!parsedTheme) {
        throw JsonKeyError("theme", JsonKeyError::Problem::invalid, "is not a known theme");
    }
    values.theme = *parsedTheme;
    values.display = required<NativeDiffDisplay>(json, "display");
    values.hideWhitespace = required<bool>(json, "hideWhitespace");
    values.agentID = required<std::string>(json, "agentID");
    values.repositoryID = optional<std::string>(json, "repositoryID");
    // Any string passes here: "draft" is read without error, and sanitize() later turns it into
    // "open".
    values.prState = required<std::string>(json, "prState");
    return values;
}

nlohmann::ordered_json ReviewPreferenceValues::toOrderedJson() const
{
    nlohmann::ordered_json json;
    // Key names must match those in fromJson(), or a stored value could not be read back.
    json["diffStyle"] = toString(diffStyle);
    json["theme"] = toString(theme);
    json["display"] = display.toOrderedJson();
    json["hideWhitespace"] = hideWhitespace;
    json["agentID"] = agentID;
    if (repositoryID) {
        json["repositoryID"] = *repositoryID;
    }
    json["prState"] = prState;
    return json;
}

nlohmann::json ReviewPreferenceValues::toJson() const
{
    // nlohmann::json sorts its keys, so the field order is lost here and agentID comes first.
    return nlohmann::json(toOrderedJson());
}

void ReviewPreferenceValues::sanitize()
{
    display.sanitize();
    if (prState != "open" && prState != "closed" && prState != "merged" && prState != "all") {
        prState = "open";
    }
}

} // namespace quillet
