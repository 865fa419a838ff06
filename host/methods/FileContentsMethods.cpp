#include "EngineContext.h"
#include "git/Git.h"
#include "methods/PullRequestScope.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include "core/DiffRecords.h"

#include <glib.h>

namespace quillet::host {

namespace {

using nlohmann::json;

// Texts larger than this are left out (reported as unknown): the response
// must stay well under the link's limit with both sides present.
constexpr std::size_t kMaxContentsBytes = std::size_t(16) << 20;

bool absentBlob(const std::string& blob)
{
    return blob.empty() || blob.find_first_not_of('0') == std::string::npos;
}

bool isFileMode(const std::string& mode)
{
    return mode == "100644" || mode == "100755" || mode == "120000";
}

// One side's text by blob id: no revision or path reaches the command line.
Task<std::optional<std::string>> readBlob(Git& git, std::string repoPath, std::string blob, std::string mode)
{
    if (absentBlob(blob) || !isFileMode(mode) || !Git::isFullSha(blob))
        co_return std::nullopt;
    std::vector<std::string> args{"cat-file", "blob", "--end-of-options", blob};
    ProcessResult result = co_await git.run(std::move(repoPath), std::move(args), std::nullopt, kMaxContentsBytes);
    if (!result.ok())
        co_return std::nullopt;
    gchar* valid = g_utf8_make_valid(result.out.data(), gssize(result.out.size()));
    std::string text = valid;
    g_free(valid);
    co_return text;
}

Task<json> getFileContents(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const std::string path = requireString(params, "path");
    std::string oldRev = scope.scope.mergeBaseSha;
    std::string newRev = scope.scope.headSha;
    if (const json* range = optionalObject(params, "range")) {
        std::set<std::string> allowed = co_await pullRequestRevisions(context.git, scope);
        oldRev = requireRevision(*range, "oldRev", allowed, scope.scope.key);
        newRev = requireRevision(*range, "newRev", allowed, scope.scope.key);
    }
    std::optional<GitDiffEntry> entry = co_await context.git.diffEntryOf(scope.repo.path, oldRev, newRev, path);
    if (!entry)
        refuse("The file " + path + " is not part of this pull request's changes.");
    FileContents contents;
    contents.path = path;
    contents.oldText = co_await readBlob(context.git, scope.repo.path, entry->oldBlob, entry->oldMode);
    contents.newText = co_await readBlob(context.git, scope.repo.path, entry->newBlob, entry->newMode);
    co_return contents.toJson();
}

const MethodRegistrar registerGetFileContents(EngineMethod::getFileContents, &getFileContents);

} // namespace

} // namespace quillet::host
