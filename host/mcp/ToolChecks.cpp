/*
 * Checks the file, side, lines and text an agent names before a tool acts on them. lines() settles
 * path, side and range from the arguments and the session's scope alone; requireLinesExist() takes
 * its result and has git read the blob to count the lines, so it comes second. The counts are kept
 * in one cache for the whole process, keyed by blob id.
 */
#include "mcp/ToolChecks.h"

#include "core/MarkRuns.h"
#include "git/Git.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include <map>

namespace quillet::host {

namespace {

// Blob ids are content: a count never goes stale. Bounded by clearing.
constexpr std::size_t kCountCacheSize = 4096;

// Shared by all sessions and repositories. The map has no lock, so it is to be used from one
// thread.
std::map<std::string, std::int64_t>& lineCounts()
{
    static std::map<std::string, std::int64_t> counts;
    return counts;
}

// -1 for a binary blob.
Task<std::int64_t> countLines(Git& git, std::string repoPath, std::string blob)
{
    // The lookup ends before the await. Another call may clear the map while git runs, so no
    // iterator is carried across.
    if (const auto found = lineCounts().find(blob); found != lineCounts().end()) {
        co_return found->second;
    }
    std::vector<std::string> args{"cat-file", "blob", blob};
    const std::string text = co_await git.capture(repoPath, std::move(args));
    std::int64_t count = -1;
    // One NUL byte makes the blob binary, which also holds for UTF-16 text with plain ASCII
    // letters in it. The -1 is cached like any count.
    if (text.find('\0') == std::string::npos) {
        count = 0;
        for (const char c : text) {
            count += c == '\n';
        }
        // A last line without a newline counts too: "a\nb" has one newline and two lines, as has
        // "a\nb\n". An empty blob has none.
        if (!text.empty() && text.back() != '\n') {
            ++count;
        }
    }
    if (lineCounts().size() >= kCountCacheSize) {
        lineCounts().clear();
    }
    lineCounts()[blob] = count;
    co_return count;
}

constexpr const char* kSubmoduleMode = "160000";

// A side that does not exist, as for an added or deleted file, has an id of zeros in git. The test
// does not depend on the id's length.
bool isAbsentBlob(const std::string& blob)
{
    return blob.empty() || blob.find_first_not_of('0') == std::string::npos;
}

} // namespace

// The result points into scope.files, so the scope must outlive it.
const GitDiffEntry& ToolChecks::file(const SessionScope& scope, const std::string& path)
{
    // Current paths win over old ones. If a.txt was moved to b.txt and a new a.txt was added,
    // "a.txt" means the new file.
    for (const auto& entry : scope.files) {
        if (entry.path == path) {
            return entry;
        }
    }
    for (const auto& entry : scope.files) {
        if (entry.oldPath && *entry.oldPath == path) {
            return entry;
        }
    }
    refuse("\"" + path + "\" is not a file of this pull request's diff; get_review_context lists them.");
}

ToolChecks::Lines ToolChecks::lines(const SessionScope& scope, const nlohmann::json& args, const char* startKey,
                                    const char* endKey)
{
    Lines lines;
    lines.file = file(scope, requireString(args, "path"));
    lines.side = requireSide(args);
    // Read before the start, which falls back to it.
    lines.end = requireInt(args, endKey, 1, kMaxLine);
    lines.start = optionalInt(args, startKey, 1, kMaxLine).value_or(lines.end);
    if (lines.start > lines.end) {
        refuse(std::string("\"") + startKey + "\" must not come after \"" + endKey + "\".");
    }
    return lines;
}

// Takes scope and lines by value, since the coroutine still needs them after its wait.
Task<void> ToolChecks::requireLinesExist(Git& git, SessionScope scope, Lines lines)
{
    const std::string blob = lines.side == "LEFT" ? lines.file.oldBlob : lines.file.newBlob;
    const std::string& mode = lines.side == "LEFT" ? lines.file.oldMode : lines.file.newMode;
    // A submodule's side names a commit of another repository, not a text.
    if (mode == kSubmoduleMode) {
        refuse(lines.file.path + " is a submodule; it has no lines.");
    }
    if (isAbsentBlob(blob) || !Git::isFullSha(blob)) {
        refuse(lines.file.path + " has no " + (lines.side == "LEFT" ? "old (LEFT)" : "new (RIGHT)")
               + " side in this pull request.");
    }
    const std::int64_t count = co_await countLines(git, scope.repo.path, blob);
    if (count < 0) {
        refuse(lines.file.path + " is a binary file; it has no lines to point at.");
    }
    // The end is enough to test, as lines() has made sure that 1 <= start <= end. In a file of 10
    // lines, 8 to 11 is refused; an empty file refuses every range.
    if (lines.end > count) {
        refuse(lines.file.path + " has " + std::to_string(count) + " lines on the " + lines.side + " side.");
    }
}

std::string ToolChecks::text(const nlohmann::json& args, const char* key, std::size_t maxBytes, bool mayBeBlank)
{
    const std::string value = requireString(args, key);
    if (!mayBeBlank && value.find_first_not_of(" \t\r\n") == std::string::npos) {
        refuse(std::string("\"") + key + "\" is empty.");
    }
    // Counts bytes, not characters: "é" in UTF-8 takes two. It also bounds the text before the
    // scan for marks below.
    if (value.size() > maxBytes) {
        refuse(std::string("\"") + key + "\" is longer than " + std::to_string(maxBytes) + " bytes.");
    }
    if (unicode::holdsMarkFlood(value)) {
        refuse(std::string("\"") + key + "\" holds more than " + std::to_string(unicode::kLongestMarkRun)
               + " combining marks in a row on one character; no real text needs that many.");
    }
    return value;
}

} // namespace quillet::host
