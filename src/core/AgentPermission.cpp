#include "core/AgentPermission.h"

#include "core/JsonDecode.h"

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

} // namespace quillet
