#pragma once

// The engine's clone and pull-request requests, typed. Each sends its method
// through a request function at once, with the parameters named as they
// travel, and reads the answer into its record; it fails as the request
// function does (EngineFailure, the decoder's error, a CancellationError).

#include "core/EngineRecords.h"
#include "engine/EngineRequest.h"
#include "engine/EngineResults.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::engine {

Task<EngineEnvironment> checkEnvironment(const EngineRequest& request);
Task<std::vector<EngineRepo>> listRepos(const EngineRequest& request);
// `path`: the clone's folder as the reviewer chose it.
Task<EngineRepo> addRepo(const EngineRequest& request, const std::string& path);
// Any answer means removed.
Task<void> removeRepo(const EngineRequest& request, const std::string& repoId);
// `state`: "open", "closed" or "all".
Task<std::vector<EnginePR>> listPRs(const EngineRequest& request, const std::string& repoId, const std::string& state);
Task<std::vector<PRReviewStatus>> reviewStatuses(const EngineRequest& request, const std::string& repoId,
                                                 const std::string& state);
Task<std::vector<PRDraftCount>> draftCounts(const EngineRequest& request, const std::string& repoId);
Task<EnginePRDetail> openPR(const EngineRequest& request, const std::string& repoId, std::int64_t prNumber);

} // namespace quillet::engine
