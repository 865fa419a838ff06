#include "methods/ReviewSnapshotDump.h"

#include "EngineContext.h"
#include "core/Errors.h"
#include "core/JsonDecode.h"
#include "core/RunInWorker.h"
#include "git/DiffPayloadBuilder.h"
#include "rpc/JsonLineEncoder.h"

#include <glib.h>

namespace quillet::host {

namespace {

using nlohmann::json;

// The snapshot holds what the review holds, so it is the user's alone.
constexpr int kOwnerOnly = 0600;

// Threads and checks come from the hosting service, which may be out of
// reach: the snapshot then carries the diff alone.
Task<json> hostingList(EngineContext& context, HostingRepo repo, std::int64_t number, std::string headSha, bool checks)
{
    try {
        // Named, not temporaries in the await: GCC 12 destroys such a
        // temporary twice.
        Task<json> asking
            = checks ? context.hosting.checks(repo, number, std::move(headSha)) : context.hosting.threads(repo, number);
        json list = co_await std::move(asking);
        if (list.is_array()) {
            co_return list;
        }
    } catch (const Error& error) {
        g_message("the review snapshot goes without %s: %s", checks ? "checks" : "threads", error.message().c_str());
    }
    co_return json::array();
}

void writeOwnerOnly(const std::string& path, const std::string& text)
{
    GError* error = nullptr;
    // A temporary file beside it, renamed over it once written and synced.
    if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                  kOwnerOnly, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw Error(message);
    }
}

Task<void> dump(EngineContext& context, PullRequestScope scope, std::string path)
{
    try {
        DiffPayload diff = co_await DiffPayloadBuilder::build(context.git, scope.repo.path, scope.scope.mergeBaseSha,
                                                              scope.scope.headSha, false, scope.scope.key);
        const HostingRepo hosted = scope.hostingRepo();
        const std::string noHead;
        json threads = co_await hostingList(context, hosted, scope.scope.prNumber, noHead, false);
        json checks = co_await hostingList(context, hosted, scope.scope.prNumber, scope.scope.headSha, true);
        json snapshot = {{"scope", scope.toJson()},
                         {"contents", json::object()},
                         {"threads", std::move(threads)},
                         {"checks", std::move(checks)}};
        // Encoded and written off the main loop: a diff may be megabytes.
        Task<bool> writing = runInWorker([snapshot = std::move(snapshot), diff = std::move(diff), path]() mutable {
            snapshot["diff"] = json{{"scopeKey", std::move(diff.scopeKey)},
                                    {"patch", std::move(diff.patch)},
                                    {"files", encodeJson(diff.files)}};
            writeOwnerOnly(path, JsonLineEncoder::encode(snapshot));
            return true;
        });
        co_await std::move(writing);
    } catch (const std::exception& error) {
        g_warning("the review snapshot could not be written to %s: %s", path.c_str(), error.what());
    }
}

} // namespace

void dumpReviewSnapshot(EngineContext& context, PullRequestScope scope)
{
    const char* path = g_getenv("TESSARY_DUMP");
    if (path == nullptr || *path == '\0') {
        return;
    }
    spawn(dump(context, std::move(scope), path));
}

} // namespace quillet::host
