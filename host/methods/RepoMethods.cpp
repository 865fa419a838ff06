/*
 * Lists the known repositories, removes one, and counts the drafts of each pull request in one.
 * Removal has a fixed order: the repository's agents are stopped and waited for, and only then are
 * its records deleted.
 */
#include "EngineContext.h"
#include "agent/AgentSessions.h"
#include "methods/MethodSupport.h"
#include "records/WireRecords.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> listRepos(EngineContext& context, const json&)
{
    json out = json::array();
    for (const auto& repo : context.store.listRepos()) {
        out.push_back(encodeRepo(repo));
    }
    co_return out;
}

Task<json> removeRepo(EngineContext& context, const json& params)
{
    // The row is a copy, so its id stays usable after the wait below. An unknown repository is
    // refused before anything is stopped.
    const RepoRow repo = requireKnownRepo(context, params);
    // The engine can run without agents, and then there is nothing to stop.
    if (context.agents != nullptr) {
        // Their worktrees belong to the clone; they go first.
        co_await context.agents->stopRepo(repo.id);
    }
    // One transaction takes the repo with its scopes, drafts, notes, marks
    // and overviews.
    context.store.removeRepo(repo.id);
    co_return true;
}

Task<json> draftCounts(EngineContext& context, const json& params)
{
    const RepoRow repo = requireKnownRepo(context, params);
    json out = json::array();
    for (const auto& [prNumber, count] : context.store.draftCounts(repo.id)) {
        // Each pair becomes an object with named members, so the pull request number stays a
        // number instead of turning into a JSON object key.
        out.push_back({{"prNumber", prNumber}, {"count", count}});
    }
    co_return out;
}

const MethodRegistrar registerListRepos(EngineMethod::listRepos, &listRepos);
const MethodRegistrar registerRemoveRepo(EngineMethod::removeRepo, &removeRepo);
const MethodRegistrar registerDraftCounts(EngineMethod::draftCounts, &draftCounts);

} // namespace

} // namespace quillet::host
