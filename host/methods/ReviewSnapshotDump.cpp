#include "methods/ReviewSnapshotDump.h"

#include "EngineContext.h"
#include "core/Errors.h"
#include "core/JsonDecode.h"
#include "core/RunInWorker.h"
#include "rpc/JsonLineEncoder.h"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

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

// The export waiting for its review's diff: the pull request opened last.
struct PendingExport {
    std::uint64_t order = 0;
    PullRequestScope scope;
    std::string path;
};

std::optional<PendingExport> snapshotPending;
// The order of the pull request opened last; read by the workers that
// write, so an export overtaken while it ran is left out.
std::atomic<std::uint64_t> snapshotLastOpened{0};
// One snapshot is written at a time, so the check above and the rename
// that follows it are one step.
std::mutex snapshotWriting;

Task<void> dump(EngineContext& context, PendingExport job, std::shared_ptr<const std::string> diffText)
{
    const std::string path = job.path;
    try {
        const PullRequestScope& scope = job.scope;
        const HostingRepo hosted = scope.hostingRepo();
        const std::string noHead;
        json threads = co_await hostingList(context, hosted, scope.scope.prNumber, noHead, false);
        json checks = co_await hostingList(context, hosted, scope.scope.prNumber, scope.scope.headSha, true);
        json snapshot = {{"scope", scope.toJson()},
                         {"contents", json::object()},
                         {"threads", std::move(threads)},
                         {"checks", std::move(checks)}};
        // Encoded and written off the main loop: a diff may be megabytes.
        Task<bool> writingTask = runInWorker([snapshot = std::move(snapshot), diffText = std::move(diffText), path,
                                              order = job.order, number = scope.scope.prNumber]() mutable {
            // The diff goes in as the answer's text, after the other members:
            // a diff of tens of megabytes is not made into JSON values again.
            std::string text = JsonLineEncoder::encode(snapshot);
            snapshot = json();
            text.pop_back();
            text.reserve(text.size() + diffText->size() + 16);
            text.append(R"(,"diff":)");
            text.append(*diffText);
            text.push_back('}');
            diffText.reset();
            const std::lock_guard<std::mutex> lock(snapshotWriting);
            if (order != snapshotLastOpened.load()) {
                g_message("the review snapshot of pull request #%lld is left out: another one was opened since",
                          static_cast<long long>(number));
                return false;
            }
            writeOwnerOnly(path, text);
            return true;
        });
        co_await std::move(writingTask);
    } catch (const std::exception& error) {
        g_warning("the review snapshot could not be written to %s: %s", path.c_str(), error.what());
    }
}

} // namespace

void dumpReviewSnapshot(EngineContext&, PullRequestScope scope)
{
    const char* path = g_getenv("TESSARY_DUMP");
    if (path == nullptr || *path == '\0') {
        return;
    }
    snapshotPending = PendingExport{++snapshotLastOpened, std::move(scope), path};
}

bool reviewSnapshotAwaits(const std::string& scopeKey)
{
    return snapshotPending && snapshotPending->scope.scope.key == scopeKey;
}

void exportReviewSnapshot(EngineContext& context, const std::string& scopeKey,
                          std::shared_ptr<const std::string> diffText)
{
    if (!reviewSnapshotAwaits(scopeKey)) {
        return;
    }
    PendingExport job = std::move(*snapshotPending);
    snapshotPending.reset();
    spawn(dump(context, std::move(job), std::move(diffText)));
}

} // namespace quillet::host
