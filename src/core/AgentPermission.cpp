/*
 * Converts an agent's permission request to and from JSON and cuts an oversized one down to what a
 * panel can show. `bounded` ends the title with notes on what was lost, and `noteBytes` later
 * finds those notes by their opening words alone. The two share the note constants and must change
 * together.
 */
#include "core/AgentPermission.h"

#include "core/JsonDecode.h"
#include "core/UnicodeText.h"

#include <algorithm>
#include <string_view>

namespace quillet {

namespace {

// How the notes of what was cut begin; they end the title, the first one first.
constexpr std::string_view kTitleCutNote = "\n(Cut short: ";
constexpr std::string_view kOptionsLeftNote = "\n(The agent offered ";
// The notes together are shorter than this.
constexpr std::size_t kNotesBytes = 256;

} // namespace

AgentPermission::Choice AgentPermission::Choice::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return Choice{required<std::string>(json, "id"), required<std::string>(json, "label")};
}

nlohmann::json AgentPermission::Choice::toJson() const
{
    return {{"id", id}, {"label", label}};
}

AgentPermission AgentPermission::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return AgentPermission{required<std::string>(json, "requestId"), required<std::string>(json, "title"),
                           required<std::string>(json, "kind"), required<std::vector<Choice>>(json, "options")};
}

nlohmann::json AgentPermission::toJson() const
{
    return {{"requestId", requestId}, {"title", title}, {"kind", kind}, {"options", encodeJson(options)}};
}

AgentPermission AgentPermission::bounded(AgentPermission permission)
{
    // Unusable options go before the count is taken, so they neither fill one of the shown places
    // nor appear in the note. Of 12 options with 2 empty ids, 10 are usable, 8 are kept and the
    // note says 10.
    std::erase_if(permission.options, [](const Choice& option) {
        return option.id.empty() || option.id.size() > kOptionIdBytes || option.label.empty();
    });
    const std::size_t usable = permission.options.size();
    if (usable > kShownOptions) {
        permission.options.resize(kShownOptions);
    }
    for (Choice& option : permission.options) {
        if (option.label.size() > kLabelBytes) {
            option.label = unicode::boundedText(option.label, kLabelBytes);
        }
    }
    if (permission.kind.size() > kLabelBytes) {
        permission.kind = unicode::boundedText(permission.kind, kLabelBytes);
    }
    const std::size_t titleBytes = permission.title.size();
    if (titleBytes > kTitleBytes) {
        // Only the agent's text is held to the bound. The notes are added after the cut, so they
        // survive it whole.
        permission.title = unicode::boundedText(permission.title, kTitleBytes);
        permission.title
            += std::string(kTitleCutNote) + "the agent's title is " + std::to_string(titleBytes) + " bytes long.)";
    }
    if (usable > kShownOptions) {
        permission.title += std::string(kOptionsLeftNote) + std::to_string(usable) + " options; only the first "
            + std::to_string(kShownOptions) + " are shown and can be chosen.)";
    }
    return permission;
}

std::size_t AgentPermission::noteBytes() const
{
    // Searching just the last kNotesBytes keeps the same words earlier in a long title from
    // counting as a note: a title of 1000 bytes is searched from byte 744. The cut note is tried
    // first because it stands before the other, so the result covers both.
    const std::size_t tail = title.size() > kNotesBytes ? title.size() - kNotesBytes : 0;
    for (const std::string_view note : {kTitleCutNote, kOptionsLeftNote}) {
        if (const std::size_t at = title.find(note, tail); at != std::string::npos) {
            return title.size() - at;
        }
    }
    return 0;
}

} // namespace quillet
