#include "core/AgentPermission.h"

#include "core/JsonDecode.h"
#include "core/UnicodeText.h"

#include <algorithm>

namespace quillet {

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
    const std::size_t titleBytes = permission.title.size();
    if (titleBytes > kTitleBytes) {
        permission.title = unicode::boundedText(permission.title, kTitleBytes);
        permission.title += "\n(Cut short: the agent's title is " + std::to_string(titleBytes) + " bytes long.)";
    }
    if (usable > kShownOptions) {
        permission.title += "\n(The agent offered " + std::to_string(usable) + " options; only the first "
            + std::to_string(kShownOptions) + " are shown and can be chosen.)";
    }
    return permission;
}

} // namespace quillet
