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

// A side larger than this is reported too large instead of sent: the
// response must stay well under the link's limit with both sides present.
constexpr std::size_t kMaxContentsBytes = std::size_t(16) << 20;
// What one side may take in the response once made valid UTF-8 and
// written as a JSON string: replaced bytes and escaped control characters
// grow it up to sixfold.
constexpr std::size_t kMaxEncodedBytes = std::size_t(56) << 20;

bool absentBlob(const std::string& blob)
{
    return blob.empty() || blob.find_first_not_of('0') == std::string::npos;
}

bool isFileMode(const std::string& mode)
{
    return mode == "100644" || mode == "100755" || mode == "120000";
}

// The bytes `text` takes as a JSON string.
std::size_t encodedBytes(const std::string& text)
{
    std::size_t bytes = text.size() + 2;
    for (const char c : text) {
        switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            bytes += 1;
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                bytes += 5;
        }
    }
    return bytes;
}

struct Side {
    std::optional<std::string> text;
    bool tooLarge = false;
};

// One side's text by blob id: no revision or path reaches the command line.
Task<Side> readBlob(Git& git, std::string repoPath, std::string blob, std::string mode)
{
    if (absentBlob(blob) || !isFileMode(mode) || !Git::isFullSha(blob))
        co_return Side{};
    std::vector<std::string> args{"cat-file", "blob", "--end-of-options", blob};
    ProcessResult result = co_await git.run(std::move(repoPath), std::move(args), std::nullopt, kMaxContentsBytes);
    if (result.outTruncated)
        co_return Side{std::nullopt, true};
    if (!result.ok())
        co_return Side{};
    gchar* valid = g_utf8_make_valid(result.out.data(), gssize(result.out.size()));
    std::string text = valid;
    g_free(valid);
    if (encodedBytes(text) > kMaxEncodedBytes)
        co_return Side{std::nullopt, true};
    co_return Side{std::move(text), false};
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
    Side oldSide = co_await readBlob(context.git, scope.repo.path, entry->oldBlob, entry->oldMode);
    Side newSide = co_await readBlob(context.git, scope.repo.path, entry->newBlob, entry->newMode);
    contents.oldText = std::move(oldSide.text);
    contents.oldTooLarge = oldSide.tooLarge;
    contents.newText = std::move(newSide.text);
    contents.newTooLarge = newSide.tooLarge;
    co_return contents.toJson();
}

const MethodRegistrar registerGetFileContents(EngineMethod::getFileContents, &getFileContents);

} // namespace

} // namespace quillet::host
