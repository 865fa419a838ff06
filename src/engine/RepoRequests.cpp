/*
 * Gives each clone and pull-request method a typed function: it builds the parameter object, calls
 * the request function and hands the pending task to decodedAnswer, which reads the record once
 * the answer is there. None of these functions is a coroutine, so the parameters are built from
 * the referenced arguments before it returns; as coroutines they could hold those references while
 * suspended.
 */
#include "engine/RepoRequests.h"

namespace quillet::engine {

namespace {

using nlohmann::json;

json repoParams(const std::string& repoId)
{
    return json{{"repoId", repoId}};
}

// Shared by listPRs and reviewStatuses, so both name a selection alike: "r1" and "open" give
// {"repoId": "r1", "state": "open"}.
json repoStateParams(const std::string& repoId, const std::string& state)
{
    return json{{"repoId", repoId}, {"state", state}};
}

} // namespace

Task<EngineEnvironment> checkEnvironment(const EngineRequest& request)
{
    // An explicit empty object, since a default-made json value would be null.
    return decodedAnswer<EngineEnvironment>(request(EngineMethod::checkEnvironment, json::object()));
}

Task<std::vector<EngineRepo>> listRepos(const EngineRequest& request)
{
    return decodedAnswer<std::vector<EngineRepo>>(request(EngineMethod::listRepos, json::object()));
}

Task<EngineRepo> addRepo(const EngineRequest& request, const std::string& path)
{
    return decodedAnswer<EngineRepo>(request(EngineMethod::addRepo, json{{"path", path}}));
}

Task<void> removeRepo(const EngineRequest& request, const std::string& repoId)
{
    // The void form skips decoding but still awaits the call, so a failed request fails this task
    // too.
    return decodedAnswer<void>(request(EngineMethod::removeRepo, repoParams(repoId)));
}

Task<std::vector<EnginePR>> listPRs(const EngineRequest& request, const std::string& repoId, const std::string& state)
{
    return decodedAnswer<std::vector<EnginePR>>(request(EngineMethod::listPRs, repoStateParams(repoId, state)));
}

Task<std::vector<PRReviewStatus>> reviewStatuses(const EngineRequest& request, const std::string& repoId,
                                                 const std::string& state)
{
    return decodedAnswer<std::vector<PRReviewStatus>>(
        request(EngineMethod::reviewStatuses, repoStateParams(repoId, state)));
}

Task<std::vector<PRDraftCount>> draftCounts(const EngineRequest& request, const std::string& repoId)
{
    return decodedAnswer<std::vector<PRDraftCount>>(request(EngineMethod::draftCounts, repoParams(repoId)));
}

Task<EnginePRDetail> openPR(const EngineRequest& request, const std::string& repoId, std::int64_t prNumber)
{
    return decodedAnswer<EnginePRDetail>(
        request(EngineMethod::openPR, json{{"repoId", repoId}, {"prNumber", prNumber}}));
}

} // namespace quillet::engine
