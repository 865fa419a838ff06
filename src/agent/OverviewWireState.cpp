/*
 * Turns the overview's state into JSON for the diff page, the status nested under "state" and the
 * saved record, when there is one, beside it.
 */
#include "agent/OverviewWireState.h"

namespace quillet {

nlohmann::json OverviewWireState::State::toJson() const
{
    nlohmann::json json = {{"status", status}, {"stale", stale}, {"canGenerate", canGenerate}};
    if (error) {
        json["error"] = *error;
    }
    return json;
}

nlohmann::json OverviewWireState::toJson() const
{
    nlohmann::json json = {{"visible", visible}, {"state", state.toJson()}};
    if (record) {
        json["record"] = record->toJson();
    }
    return json;
}

} // namespace quillet
