#include "EngineContext.h"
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

const MethodRegistrar registerGetOverview(EngineMethod::getOverview, &getOverview);

} // namespace

} // namespace quillet::host
