/*
 * Turns a window key into JSON and back; reading rejects a value that is not an object before it
 * looks up the two members.
 */
#include "review/ReviewWindowKey.h"

#include "core/JsonDecode.h"

namespace quillet {

ReviewWindowKey ReviewWindowKey::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return ReviewWindowKey{required<std::string>(json, "repoId"), required<std::int64_t>(json, "prNumber")};
}

nlohmann::json ReviewWindowKey::toJson() const
{
    return {{"repoId", repoId}, {"prNumber", prNumber}};
}

} // namespace quillet
