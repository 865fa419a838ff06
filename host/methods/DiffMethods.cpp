#include "EngineContext.h"
#include "core/JsonDecode.h"
#include "core/RunInWorker.h"
#include "git/DiffPayloadBuilder.h"
#include "git/SharedResults.h"
#include "methods/PullRequestScope.h"
#include "methods/ReviewSnapshotDump.h"
#include "rpc/JsonLineEncoder.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include <functional>
#include <memory>
#include <utility>

namespace quillet::host {

namespace {

using nlohmann::json;

// The answers being built, by range and options. A request that comes
// while its answer is being built waits for that build instead of making
// another copy of a diff that may be tens of megabytes; nothing is kept
// once the answers are written, so that memory goes back.
SharedResults<EncodedResult>& diffAnswers()
{
    static SharedResults<EncodedResult> answers(0);
    return answers;
}

// The result as JSON text, its members in the order the encoder lists an
// object's, the patch escaped in its own buffer rather than moved into a
// JSON value first.
EncodedResult encodeDiff(DiffPayload payload)
{
    json files = encodeJson(payload.files);
    payload.files = {};
    std::string head = R"({"files":)";
    head.reserve(JsonLineEncoder::estimate(files) + 32);
    JsonLineEncoder::append(head, files);
    files = json();
    head.append(R"(,"patch":)");
    std::string tail = R"(,"scopeKey":)";
    JsonLineEncoder::appendString(tail, payload.scopeKey);
    tail.push_back('}');
    // The patch's buffer becomes the answer's.
    return std::make_shared<std::string>(JsonLineEncoder::wrapString(head, payload.patch.release(), tail));
}

Task<EncodedResult> buildDiffText(EngineContext& context, std::string repoPath, std::string from, std::string to,
                                  bool ignoreWhitespace, std::string scopeKey)
{
    DiffPayload payload
        = co_await DiffPayloadBuilder::build(context.git, repoPath, from, to, ignoreWhitespace, scopeKey);
    // The review snapshot of the pull request opened last takes its diff
    // from here rather than building the range again.
    const bool exporting = !ignoreWhitespace && reviewSnapshotAwaits(scopeKey);
    // Off the main loop, as thousands of files take a while.
    Task<EncodedResult> encoding
        = runInWorker([payload = std::move(payload)]() mutable { return encodeDiff(std::move(payload)); });
    EncodedResult encoded = co_await std::move(encoding);
    if (exporting) {
        // The snapshot is written from the answer's own text, not a second
        // copy of the diff as JSON values.
        exportReviewSnapshot(context, scopeKey, encoded);
    }
    co_return encoded;
}

Task<EncodedResult> getDiffText(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const bool ignoreWhitespace = optionalBool(params, "ignoreWhitespace").value_or(false);
    // NUL parts, as a clone's folder name may hold a line break but no NUL.
    std::string key = scope.repo.path + '\0' + scope.scope.mergeBaseSha + '\0' + scope.scope.headSha + '\0'
        + (ignoreWhitespace ? "w" : "") + '\0' + scope.scope.key;
    const std::function<Task<EncodedResult>()> make = [&context, &scope, ignoreWhitespace] {
        return buildDiffText(context, scope.repo.path, scope.scope.mergeBaseSha, scope.scope.headSha, ignoreWhitespace,
                             scope.scope.key);
    };
    Task<EncodedResult> answer = diffAnswers().get(std::move(key), make);
    co_return co_await std::move(answer);
}

// For callers inside the engine; the engine's reader is answered with the
// text itself.
Task<json> getDiff(EngineContext& context, const json& params)
{
    Task<EncodedResult> answering = getDiffText(context, params);
    EncodedResult text = co_await std::move(answering);
    co_return json::parse(*text);
}

const MethodRegistrar registerGetDiff(EngineMethod::getDiff, &getDiff);
const EncodedMethodRegistrar registerGetDiffText(EngineMethod::getDiff, &getDiffText);

} // namespace

} // namespace quillet::host
