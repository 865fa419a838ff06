#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace quillet::host {

// The overview an agent publishes, in the shape the diff page renders:
//   {summary, sections:[{title, body, files:[{path, startLine?, endLine?}]}],
//    readingOrder:[{path, startLine?, endLine?, why}]}
// `summary` is required, the lists are optional; every path must be a file
// of the pull request's diff and lines run 1 <= start <= end. Members the
// page does not read are dropped. A JSON text holding such an object is
// taken too. Refuses (EngineFailure, kind "validation") with a sentence
// the agent can act on.
nlohmann::json validateOverview(const nlohmann::json& overview, const std::set<std::string>& paths);

// Largest overview accepted, as compact JSON.
inline constexpr std::size_t kMaxOverviewBytes = 1024 * 1024;

} // namespace quillet::host
