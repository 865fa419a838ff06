#include "EngineContext.h"
#include "core/JsonDecode.h"
#include "core/RunInWorker.h"
#include "git/DiffPayloadBuilder.h"
#include "methods/PullRequestScope.h"
#include "methods/ReviewSnapshotDump.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include <memory>
#include <utility>

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> getDiff(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const bool ignoreWhitespace = optionalBool(params, "ignoreWhitespace").value_or(false);
    DiffPayload payload = co_await DiffPayloadBuilder::build(context.git, scope.repo.path, scope.scope.mergeBaseSha,
                                                             scope.scope.headSha, ignoreWhitespace, scope.scope.key);
    // The review snapshot of the pull request opened last takes its diff
    // from here rather than building the range again.
    const bool exporting = !ignoreWhitespace && reviewSnapshotAwaits(scope.scope.key);
    using Encoded = std::pair<json, std::shared_ptr<const json>>;
    // Built here rather than by toJson() so the patch moves instead of
    // being copied once more; off the main loop, as thousands of files take
    // a while, and so is the snapshot's copy.
    Task<Encoded> encoding = runInWorker([payload = std::move(payload), exporting]() mutable {
        json diff{{"scopeKey", std::move(payload.scopeKey)},
                  {"patch", std::move(payload.patch)},
                  {"files", encodeJson(payload.files)}};
        std::shared_ptr<const json> snapshotDiff = exporting ? std::make_shared<const json>(diff) : nullptr;
        return Encoded{std::move(diff), std::move(snapshotDiff)};
    });
    Encoded encoded = co_await std::move(encoding);
    if (encoded.second)
        exportReviewSnapshot(context, scope.scope.key, std::move(encoded.second));
    co_return std::move(encoded.first);
}

const MethodRegistrar registerGetDiff(EngineMethod::getDiff, &getDiff);

} // namespace

} // namespace quillet::host
