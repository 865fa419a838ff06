/*
 * Reads a pull request's threads and checks from the hosting service and posts replies to its
 * threads. The two reads pass the service's JSON on unchanged and need only a repository and a
 * number, while a reply needs a full pull request scope. A reply first fetches the threads to
 * confirm its target, then brackets the write with an outbox entry.
 */
#include "EngineContext.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> getThreads(EngineContext& context, const json& params)
{
    const HostingRepo hosted = requireHostingRepo(context, params);
    const std::int64_t number = requirePrNumber(params);
    json threads = co_await context.hosting.threads(hosted, number);
    co_return threads;
}

Task<json> getChecks(EngineContext& context, const json& params)
{
    const HostingRepo hosted = requireHostingRepo(context, params);
    const std::int64_t number = requirePrNumber(params);
    // The checks are asked for by commit, so the head is fetched first; an empty or shortened SHA
    // stops here, before the checks call.
    HostingPR pr = co_await context.hosting.prDetail(hosted, number);
    if (!Git::isFullSha(pr.headSha))
        throw EngineFailure("GitHub did not report the head commit of pull request #" + std::to_string(number) + ".");
    json checks = co_await context.hosting.checks(hosted, number, pr.headSha);
    co_return checks;
}

Task<json> replyToThread(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const std::string threadId = requireString(params, "threadId");
    const std::string body = requireNonBlankString(params, "body", "Write a reply before sending it.");
    json threads;
    try {
        threads = co_await context.hosting.threads(scope.hostingRepo(), scope.scope.prNumber);
    } catch (const EngineFailure& failure) {
        // Nothing was sent yet: the reviewer may safely try again.
        throw EngineFailure("The thread could not be checked before replying: " + failure.message(), "validation");
    }
    bool known = false;
    // The id must appear in the list just fetched, so a thread id from another pull request is
    // refused before an outbox entry exists.
    for (const auto& thread : threads)
        if (thread.is_object() && thread.value("id", std::string()) == threadId)
            known = true;
    if (!known)
        refuse("This thread is not part of the pull request.");

    // Recorded before the write starts, so a crash mid-way can be traced.
    const std::string outbox = context.store.beginOutbox("reply", scope.scope.key);
    json thread;
    try {
        thread = co_await context.hosting.reply(scope.hostingRepo(), scope.scope.prNumber, threadId, body);
    } catch (const EngineFailure& failure) {
        // The entry is closed with the failure before the exception goes on unchanged, unlike the
        // earlier fetch, whose failure is rethrown as a validation error.
        context.store.finishOutbox(outbox, "failed: " + failure.message());
        throw;
    }
    context.store.finishOutbox(outbox, "ok");
    // Whether the thread that came back is the one answered is the
    // application's check: it then shows the reply as uncertain.
    co_return thread;
}

const MethodRegistrar registerGetThreads(EngineMethod::getThreads, &getThreads);
const MethodRegistrar registerGetChecks(EngineMethod::getChecks, &getChecks);
const MethodRegistrar registerReplyToThread(EngineMethod::replyToThread, &replyToThread);

} // namespace

} // namespace quillet::host
