#include "EngineContext.h"
#include "git/DiffPayloadBuilder.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> getDiff(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const bool ignoreWhitespace = optionalBool(params, "ignoreWhitespace").value_or(false);
    DiffPayload payload = co_await DiffPayloadBuilder::build(context.git, scope.repo.path, scope.scope.mergeBaseSha,
                                                             scope.scope.headSha, ignoreWhitespace, scope.scope.key);
    co_return payload.toJson();
}

const MethodRegistrar registerGetDiff("get_diff", &getDiff);

} // namespace

} // namespace quillet::host
