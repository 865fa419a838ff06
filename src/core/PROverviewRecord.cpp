/*
 * Converts an agent's overview of a pull request between its JSON object and the record, reading
 * five keys by type and carrying the sixth through uninterpreted.
 */
#include "core/PROverviewRecord.h"

#include "core/JsonDecode.h"

namespace quillet {

PROverviewRecord PROverviewRecord::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // contains() is also true for an explicit null, so only an absent key ends here, as a
    // JsonKeyError rather than the JSON library's own exception from at().
    if (!json.contains("overview")) {
        throw JsonKeyError("overview", JsonKeyError::Problem::missing);
    }
    return PROverviewRecord{
        required<std::string>(json, "repoId"),    required<std::int64_t>(json, "prNumber"),
        required<std::string>(json, "headSha"),   required<std::string>(json, "agent"),
        required<std::string>(json, "createdAt"), JSONValue(json.at("overview")),
    };
}

nlohmann::json PROverviewRecord::toJson() const
{
    return {{"repoId", repoId}, {"prNumber", prNumber},   {"headSha", headSha},
            {"agent", agent},   {"createdAt", createdAt}, {"overview", overview.encoded()}};
}

} // namespace quillet
