#include "EngineContext.h"
#include "core/JsonDecode.h"
#include "core/RunInWorker.h"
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
    // Built here rather than by toJson() so the patch moves instead of
    // being copied once more; off the main loop, as thousands of files take
    // a while.
    Task<json> encoding = runInWorker([payload = std::move(payload)]() mutable {
        return json{{"scopeKey", std::move(payload.scopeKey)},
                    {"patch", std::move(payload.patch)},
                    {"files", encodeJson(payload.files)}};
    });
    co_return co_await std::move(encoding);
}

const MethodRegistrar registerGetDiff(EngineMethod::getDiff, &getDiff);

} // namespace

} // namespace quillet::host
