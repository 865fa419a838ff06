/*
 * Reads a review snapshot from disk or memory, checks it, and answers questions about line ranges
 * in it. load() reads a size-limited regular file and hands the bytes to decode(), which parses
 * them through fromJson() and then enforces the rules that span several fields. Later calls look
 * up a file's text by path and side: accepts() decides whether a selection can be used, and
 * questionContext() quotes its lines. The ordering methods return changed copies and leave the
 * snapshot as it was.
 */
#include "review/ReviewSnapshot.h"

#include "core/JSONValue.h"
#include "core/UnicodeText.h"
#include "review/ChangedFileTree.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <utility>

namespace quillet {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The error code comes in as a value because building the message may itself change errno.
[[noreturn]] void throwFileError(const std::string& path, const char* action, int error)
{
    throw Error("Failed to " + std::string(action) + " file \u201c" + path + "\u201d: " + g_strerror(error));
}

// The pointer leads into the snapshot's own map and is valid only while that entry exists; null
// means no contents are held for the path.
const FileContents* contentsFor(const ReviewSnapshot& snapshot, const std::string& path)
{
    const auto found = snapshot.contents.find(path);
    return found == snapshot.contents.end() ? nullptr : &found->second;
}

const std::optional<std::string>& sideText(const FileContents& contents, LineSelection::Side side)
{
    return side == LineSelection::Side::right ? contents.newText : contents.oldText;
}

bool sideTooLarge(const FileContents& contents, LineSelection::Side side)
{
    return side == LineSelection::Side::right ? contents.newTooLarge : contents.oldTooLarge;
}

} // namespace

ReviewSnapshot ReviewSnapshot::load(const std::string& path)
{
    // Opened without waiting: a named pipe would otherwise hold the open
    // until some writer appears, which may be never.
    const int fd = g_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        throwFileError(path, "open", errno);
    }
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
    if (!file) {
        // A failed fdopen leaves the descriptor open and still ours to close. errno is saved first
        // because close() may overwrite it.
        const int code = errno;
        close(fd);
        throwFileError(path, "open", code);
    }
    // Only a regular file has an end that comes: a pipe, socket or device
    // may block a read forever or never stop giving bytes.
    struct stat status {};
    // The check uses the open descriptor rather than the path, so it describes the very file that
    // is read below. From here on, a throw closes the file through the unique_ptr.
    if (fstat(fd, &status) != 0) {
        throwFileError(path, "read", errno);
    }
    // A directory can be opened read-only without error, so it has to be caught here; EISDIR
    // supplies the system's usual wording.
    if (S_ISDIR(status.st_mode)) {
        throwFileError(path, "read", EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        throw SnapshotError("Only a regular file can be opened as a snapshot; \u201c" + path + "\u201d is not one.");
    }
    // One byte beyond the limit is enough to recognise a larger file.
    constexpr std::size_t limit = kMaximumFileSize + 1;
    std::string bytes;
    char buffer[65536];
    // Reads blocks until the limit or a short count. For a 70,000-byte file the first pass takes
    // 65,536 bytes and the second gets 4,464 of the 65,536 wanted, which ends the loop. A short
    // count can mean end of file or an error, hence the ferror test.
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(sizeof buffer, limit - bytes.size());
        const std::size_t count = std::fread(buffer, 1, wanted, file.get());
        bytes.append(buffer, count);
        if (count < wanted) {
            if (std::ferror(file.get())) {
                throwFileError(path, "read", errno);
            }
            break;
        }
    }
    // A failure while closing changes nothing of what was read.
    file.reset();
    return decode(bytes);
}

// The size is checked before parsing, which also catches the one extra byte load() may have read.
// Every failed check throws, so a caller gets either a snapshot that passed them all or none.
ReviewSnapshot ReviewSnapshot::decode(std::string_view bytes)
{
    if (bytes.size() > kMaximumFileSize) {
        throw SnapshotError("This snapshot exceeds the 100 MB size limit.");
    }
    ReviewSnapshot snapshot = fromJson(JSONValue::parse(bytes).json());

    if (snapshot.scope.key.empty() || snapshot.diff.scopeKey != snapshot.scope.key || snapshot.scope.prNumber < 1) {
        throw SnapshotError("The snapshot needs a valid PR number and matching scope keys.");
    }

    const auto& files = snapshot.diff.files;
    bool filesValid = files.size() <= kMaximumFileCount;
    if (filesValid) {
        // The set holds views of the paths inside files, so that list must not change while the
        // set lives. insert() reports false for a path already seen, which makes a second "a.txt"
        // invalidate the list.
        std::unordered_set<std::string_view> paths;
        for (const auto& file : files) {
            if (!paths.insert(file.path).second || file.path.empty() || file.additions < 0 || file.deletions < 0) {
                filesValid = false;
                break;
            }
        }
    }
    if (!filesValid) {
        throw SnapshotError("The file list has invalid or duplicate paths, or exceeds 5,000 files.");
    }

    // Lookups go by map key, so the key must agree with the path stored in the entry. Contents for
    // a path outside the diff's file list are not rejected.
    for (const auto& [key, contents] : snapshot.contents) {
        if (key != contents.path) {
            throw SnapshotError("File contents do not match their path: " + key + ".");
        }
    }
    return snapshot;
}

// Only reads the structure; the rules across fields are left to decode(). Missing threads or
// checks become empty lists, while scope, diff and contents are required.
ReviewSnapshot ReviewSnapshot::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    ReviewSnapshot snapshot;
    snapshot.scope = required<ReviewScope>(json, "scope");
    snapshot.diff = required<DiffPayload>(json, "diff");
    snapshot.contents = required<std::map<std::string, FileContents>>(json, "contents");
    snapshot.threads = optional<std::vector<ReviewThread>>(json, "threads").value_or(std::vector<ReviewThread>{});
    snapshot.checks = optional<std::vector<ReviewCheck>>(json, "checks").value_or(std::vector<ReviewCheck>{});
    return snapshot;
}

nlohmann::json ReviewSnapshot::toJson() const
{
    return {
        {"scope", scope.toJson()},        {"diff", diff.toJson()},        {"contents", encodeJson(contents)},
        {"threads", encodeJson(threads)}, {"checks", encodeJson(checks)},
    };
}

// Checks the range first, then that the diff lists the path as neither binary nor too large, and
// last the line count. Without a contents entry the count is unknown and the selection is
// accepted, but an entry lacking text for the chosen side refuses it.
bool ReviewSnapshot::accepts(const LineSelection& selection) const
{
    if (selection.startLine < 1 || selection.startLine > selection.endLine || selection.endLine > kMaximumLine) {
        return false;
    }
    bool inDiff = false;
    for (const auto& file : diff.files) {
        if (file.path == selection.path && !file.binary && !file.tooLarge) {
            inDiff = true;
            break;
        }
    }
    if (!inDiff) {
        return false;
    }
    const FileContents* contents = contentsFor(*this, selection.path);
    // A side too large to load has lines all the same; they are not counted.
    if (contents == nullptr || sideTooLarge(*contents, selection.side)) {
        return true;
    }
    const auto& text = sideText(*contents, selection.side);
    return text && lineCount(*text) >= selection.endLine;
}

std::int64_t ReviewSnapshot::lineCount(std::string_view text) noexcept
{
    // Counts pieces between newlines, then drops the empty piece after a final newline: "a\nb" and
    // "a\nb\n" both give 2. Empty text counts as 1.
    std::int64_t pieces = 1;
    for (const char c : text) {
        if (c == '\n') {
            ++pieces;
        }
    }
    if (!text.empty() && text.back() == '\n') {
        --pieces;
    }
    return pieces;
}

// Builds the trimmed question, the selection's label, the commit and the quoted lines, in that
// order. The selection is not checked here; lines past the end of the text are simply not quoted.
std::string ReviewSnapshot::questionContext(const LineSelection& selection, std::string_view question) const
{
    std::string excerpt;
    const FileContents* contents = contentsFor(*this, selection.path);
    const std::optional<std::string>* text = contents != nullptr ? &sideText(*contents, selection.side) : nullptr;
    // Tested before the missing text, so that an oversized side is reported with its real reason.
    if (contents != nullptr && sideTooLarge(*contents, selection.side)) {
        excerpt = "This side of the file is too large to load, so its lines are not quoted.";
    } else if (text == nullptr || !text->has_value()) {
        excerpt = "Full file contents are unavailable in this snapshot.";
    } else {
        const std::string_view full(**text);
        std::int64_t number = 1;
        std::size_t begin = 0;
        bool first = true;
        while (number <= selection.endLine) {
            const auto end = full.find('\n', begin);
            const auto piece = full.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
            if (number >= selection.startLine) {
                if (!first) {
                    excerpt += '\n';
                }
                first = false;
                excerpt += std::to_string(number);
                excerpt += ": ";
                excerpt += piece;
            }
            if (end == std::string_view::npos) {
                break;
            }
            begin = end + 1;
            ++number;
        }
    }
    // The right side shows the new text and so belongs to the head commit; the left side belongs
    // to the merge base.
    const std::string& commit = selection.side == LineSelection::Side::right ? scope.headSha : scope.mergeBaseSha;
    std::string result(unicode::trimWhitespaceAndNewlines(question));
    result += "\n\n";
    result += selection.label();
    result += "\nCommit: ";
    result += commit;
    result += "\n\n";
    result += excerpt;
    return result;
}

ReviewSnapshot ReviewSnapshot::inFileTreeOrder() const
{
    ReviewSnapshot copy = *this;
    copy.diff.files = ChangedFileTree(diff.files).orderedFiles();
    return copy;
}

ReviewSnapshot ReviewSnapshot::inFileTreeOrder(const std::vector<std::string>& orderedPaths) const
{
    ReviewSnapshot copy = *this;
    // Takes the order from the caller instead of constructing a tree here. The list moved out
    // belongs to the copy, so this snapshot keeps its own.
    copy.diff.files = ChangedFileTree::inTreeOrder(std::move(copy.diff.files), orderedPaths);
    return copy;
}

} // namespace quillet
