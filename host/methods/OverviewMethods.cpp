#include "EngineContext.h"
#include "agent/AgentPromptMethod.h"
#include "methods/MethodSupport.h"
#include "records/WireRecords.h"
#include "rpc/MethodRegistry.h"
#include "store/Store.h"

namespace quillet::host {

namespace {

using nlohmann::json;

// The latest overview of the scope's pull request, whatever head it was
// written for: the application marks an older one as stale itself.
Task<json> getOverview(EngineContext& context, const json& params)
{
    const ScopeRow scope = requireScope(context, params);
    const auto overview = context.store.latestOverview(scope.repoId, scope.prNumber);
    if (!overview) {
        co_return nullptr;
    }
    co_return encodeOverview(*overview);
}

// The agent writes the overview with the review tool publish_overview;
// "overview://changed" follows once it is stored.
Task<json> generateOverview(EngineContext& context, const json& params)
{
    co_return queueAgentPrompt(context, params, EngineMethod::generateOverview);
}

// What changed since the reviewer's last review, from the commits and the
// diffstat since its commit.
Task<json> summarizeRereview(EngineContext& context, const json& params)
{
    co_return queueAgentPrompt(context, params, EngineMethod::summarizeRereview);
}

const MethodRegistrar registerGetOverview(EngineMethod::getOverview, &getOverview);
const MethodRegistrar registerGenerateOverview(EngineMethod::generateOverview, &generateOverview);
const MethodRegistrar registerSummarizeRereview(EngineMethod::summarizeRereview, &summarizeRereview);

} // namespace

} // namespace quillet::host
