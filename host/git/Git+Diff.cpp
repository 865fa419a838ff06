// Diffs: the files two revisions differ in, their counts and patch, and
// the tree a merge of two commits makes.

#include "git/Git.h"
#include "git/SplitText.h"

#include "core/Errors.h"
#include "core/OneShot.h"
#include "core/WhenAll.h"
#include "git/PathNames.h"

#include <functional>
#include <memory>
#include <tuple>

namespace quillet {

namespace {

std::vector<std::string_view> splitNul(const std::string& text)
{
    return splitAt(text, '\0');
}

std::int64_t parseCount(std::string_view text)
{
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Whether `path` has the form of a path inside a tree, as git writes them
// in a diff: relative, no empty, "." or ".." part.
bool isTreePath(std::string_view path)
{
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The entries of `git diff --raw -z`, each joined with its `--numstat -z`
// counts when those follow, under the names requests use.
std::vector<GitDiffEntry> parseDiffEntries(const std::string& out)
{
    std::vector<GitDiffEntry> entries;
    auto parts = splitNul(out);
    std::size_t numstatIndex = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (!part.empty() && part[0] == ':') {
            // ":oldmode newmode oldsha newsha STATUS[score]" then one or two paths
            GitDiffEntry entry;
            std::vector<std::string_view> fields;
            std::size_t start = 1;
            while (start <= part.size()) {
                auto end = part.find(' ', start);
                if (end == std::string_view::npos)
                    end = part.size();
                fields.push_back(part.substr(start, end - start));
                start = end + 1;
            }
            if (fields.size() < 5)
                throw EngineFailure("git reported a diff the engine cannot read.");
            entry.oldMode = fields[0];
            entry.newMode = fields[1];
            entry.oldBlob = fields[2];
            entry.newBlob = fields[3];
            entry.status = fields[4].empty() ? 'M' : fields[4][0];
            bool twoPaths = entry.status == 'R' || entry.status == 'C';
            if (i + 1 >= parts.size())
                throw EngineFailure("git reported a diff the engine cannot read.");
            if (twoPaths) {
                if (i + 2 >= parts.size())
                    throw EngineFailure("git reported a diff the engine cannot read.");
                entry.oldPath = std::string(parts[i + 1]);
                entry.path = std::string(parts[i + 2]);
                i += 2;
            } else {
                entry.path = std::string(parts[i + 1]);
                i += 1;
            }
            entries.push_back(std::move(entry));
            continue;
        }
        // numstat: "added\tdeleted\tpath" or "added\tdeleted\t" + old + new
        auto tab1 = part.find('\t');
        auto tab2 = tab1 == std::string_view::npos ? tab1 : part.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            continue;
        std::string_view added = part.substr(0, tab1);
        std::string_view deleted = part.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string_view path = part.substr(tab2 + 1);
        if (path.empty() && i + 2 < parts.size()) {
            path = parts[i + 2]; // rename: old and new path follow
            i += 2;
        }
        // Numstat lists the raw entries in the same order; the path check
        // keeps the two aligned should one list skip a file.
        std::size_t match = numstatIndex;
        while (match < entries.size() && entries[match].path != path)
            ++match;
        if (match < entries.size()) {
            GitDiffEntry& entry = entries[match];
            entry.binary = added == "-" && deleted == "-";
            entry.additions = parseCount(added);
            entry.deletions = parseCount(deleted);
            numstatIndex = match + 1;
        }
    }
    PathNames::nameEntries(entries);
    return entries;
}

// A diff of two revisions with `options`, whitespace ignored on request;
// the revisions can never be read as options.
std::vector<std::string> diffArgs(std::vector<std::string> options, std::string from, std::string to,
                                  bool ignoreWhitespace)
{
    options.insert(options.begin(), "diff");
    if (ignoreWhitespace)
        options.push_back("-w");
    options.push_back("--end-of-options");
    options.push_back(std::move(from));
    options.push_back(std::move(to));
    options.push_back("--");
    return options;
}

// Where the raw part of `git diff --raw -z --patch` ends: git writes the
// raw records, then a NUL line terminator (only when it wrote any record),
// then the patch. The records are read by their shape, as a path may
// itself start with ':'. npos when the output holds no such part.
std::size_t rawPartEnd(const std::string& out)
{
    std::size_t pos = 0;
    while (pos < out.size()) {
        if (out[pos] == '\0')
            return pos;
        if (out[pos] != ':')
            throw EngineFailure("git reported a diff the engine cannot read.");
        const std::size_t headerEnd = out.find('\0', pos);
        if (headerEnd == std::string::npos)
            throw EngineFailure("git reported a diff the engine cannot read.");
        // The status letter ends the header, a similarity score after it.
        const std::size_t status = out.rfind(' ', headerEnd);
        if (status == std::string::npos || status < pos)
            throw EngineFailure("git reported a diff the engine cannot read.");
        const char letter = status + 1 < headerEnd ? out[status + 1] : 'M';
        int paths = letter == 'R' || letter == 'C' ? 2 : 1;
        pos = headerEnd + 1;
        while (paths-- > 0) {
            const std::size_t pathEnd = out.find('\0', pos);
            if (pathEnd == std::string::npos)
                throw EngineFailure("git reported a diff the engine cannot read.");
            pos = pathEnd + 1;
        }
    }
    return std::string::npos;
}

} // namespace

Task<std::optional<std::string>> Git::mergeTree(std::string repoPath, std::string ours, std::string theirs)
{
    if (!isFullSha(ours) || !isFullSha(theirs))
        co_return std::nullopt;
    std::vector<std::string> args{"merge-tree",       "--write-tree",  "--no-messages",
                                  "--end-of-options", std::move(ours), std::move(theirs)};
    ProcessResult merged = co_await run(std::move(repoPath), std::move(args));
    std::string tree = firstLine(merged.out);
    if (!merged.ok() || !isFullSha(tree))
        co_return std::nullopt;
    co_return tree;
}

namespace {

std::string diffEntriesKey(const std::string& repoPath, const std::string& from, const std::string& to,
                           bool ignoreWhitespace, bool counts)
{
    std::string key = repoPath;
    for (const std::string* part : {&from, &to}) {
        key.push_back('\0');
        key += *part;
    }
    key.push_back(ignoreWhitespace ? 'w' : '-');
    key.push_back(counts ? 'n' : '-');
    return key;
}

} // namespace

Task<std::vector<GitDiffEntry>> Git::diffEntries(std::string repoPath, std::string from, std::string to,
                                                 bool ignoreWhitespace, bool counts)
{
    // A name such as HEAD may move; only ids pin what git will answer.
    if (!isFullSha(from) || !isFullSha(to))
        return listDiffEntries(std::move(repoPath), std::move(from), std::move(to), ignoreWhitespace, counts);
    std::string key = diffEntriesKey(repoPath, from, to, ignoreWhitespace, counts);
    return m_diffEntries.get(std::move(key), [&] {
        return listDiffEntries(std::move(repoPath), std::move(from), std::move(to), ignoreWhitespace, counts);
    });
}

std::shared_ptr<const std::vector<GitDiffEntry>> Git::keptDiffEntries(const std::string& repoPath,
                                                                      const std::string& from, const std::string& to)
{
    if (!isFullSha(from) || !isFullSha(to))
        return nullptr;
    for (bool counts : {false, true}) {
        if (auto listed = m_diffEntries.kept(diffEntriesKey(repoPath, from, to, false, counts)))
            return listed;
    }
    return nullptr;
}

Task<std::vector<GitDiffEntry>> Git::listDiffEntries(std::string repoPath, std::string from, std::string to,
                                                     bool ignoreWhitespace, bool counts)
{
    std::vector<std::string> options{"--raw", "-z", "-M", "--no-abbrev"};
    if (counts)
        options.push_back("--numstat");
    std::vector<std::string> args = diffArgs(std::move(options), from, to, ignoreWhitespace);
    std::string out = co_await capture(std::move(repoPath), std::move(args));

    co_return parseDiffEntries(out);
}

Task<std::optional<GitDiffEntry>> Git::diffEntryOf(std::string repoPath, std::string from, std::string to,
                                                   std::string path)
{
    // git refuses a pathspec outside the work tree; no diff has such a path.
    if (!isTreePath(path))
        co_return std::nullopt;
    auto find = [&path](const std::vector<GitDiffEntry>& entries) -> std::optional<GitDiffEntry> {
        for (const auto& entry : entries) {
            if (entry.path == path || entry.oldPath == path) {
                GitDiffEntry found = entry;
                found.binary = false; // counts are not part of this answer
                found.additions = found.deletions = 0;
                return found;
            }
        }
        return std::nullopt;
    };
    // The range's list, when a request listed it lately (the diff, the
    // viewed marks), answers without running git at all.
    if (auto listed = keptDiffEntries(repoPath, from, to))
        co_return find(*listed);
    // A name with a backslash may stand for bytes that are not UTF-8, and
    // which file it names only the whole list tells (PathNames).
    if (path.find('\\') != std::string::npos) {
        std::vector<GitDiffEntry> listed
            = co_await diffEntries(std::move(repoPath), std::move(from), std::move(to), false, false);
        co_return find(listed);
    }
    // The path alone, taken literally: a requested path is never a glob or
    // pathspec magic. A folder's path lists its files, which do not match.
    std::vector<std::string> args{"--literal-pathspecs",
                                  "diff",
                                  "--no-ext-diff",
                                  "--no-textconv",
                                  "--no-color",
                                  "--raw",
                                  "-z",
                                  "-M",
                                  "--no-abbrev",
                                  "--end-of-options",
                                  from,
                                  to,
                                  "--",
                                  path};
    std::optional<GitDiffEntry> own;
    for (auto& entry : parseDiffEntries(co_await capture(repoPath, std::move(args))))
        if (entry.path == path)
            own = std::move(entry);
    if (!own || (own->status != 'A' && own->status != 'D'))
        co_return own;
    // Renames pair only added with deleted files, so a path added or deleted
    // on its own may still be one end of a move in the whole diff. Which
    // one only the whole list tells; it is listed once and shared with
    // every later request on the range.
    std::vector<GitDiffEntry> listed
        = co_await diffEntries(std::move(repoPath), std::move(from), std::move(to), false, false);
    for (auto& entry : listed) {
        const bool ours = own->status == 'A' ? entry.path == path : entry.oldPath == path;
        if (ours && entry.status == 'R')
            co_return std::move(entry);
    }
    co_return own;
}

Task<std::vector<std::string>> Git::diffPaths(std::string repoPath, std::string from, std::string to)
{
    std::vector<GitDiffEntry> entries
        = co_await diffEntries(std::move(repoPath), std::move(from), std::move(to), false, false);
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (auto& entry : entries) {
        paths.push_back(entry.path);
        if (entry.oldPath)
            paths.push_back(*entry.oldPath);
    }
    co_return paths;
}

Task<std::map<std::string, GitNumstat>> Git::numstat(std::string repoPath, std::string from, std::string to,
                                                     std::vector<std::string> paths, bool ignoreWhitespace)
{
    // Without rename pairing every path is a side of its own. Paths go in
    // batches to stay well within the command line's limits.
    constexpr std::size_t kBatchBytes = std::size_t(64) << 10;
    std::map<std::string, GitNumstat> counts;
    std::size_t next = 0;
    while (next < paths.size()) {
        std::vector<std::string> args{"--literal-pathspecs", "diff", "--numstat", "-z", "--no-renames"};
        if (ignoreWhitespace)
            args.push_back("-w");
        args.insert(args.end(), {"--end-of-options", from, to, "--"});
        std::size_t bytes = 0;
        while (next < paths.size() && (bytes == 0 || bytes + paths[next].size() < kBatchBytes)) {
            bytes += paths[next].size() + 1;
            args.push_back(std::move(paths[next++]));
        }
        std::string out = co_await capture(repoPath, std::move(args));
        for (std::string_view record : splitNul(out)) {
            // "added\tdeleted\tpath", both "-" for a binary file
            const std::size_t tab1 = record.find('\t');
            const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : record.find('\t', tab1 + 1);
            if (tab2 == std::string_view::npos)
                continue;
            GitNumstat& entry = counts[std::string(record.substr(tab2 + 1))];
            entry.binary = record.starts_with("-\t-\t");
            entry.additions = parseCount(record.substr(0, tab1));
            entry.deletions = parseCount(record.substr(tab1 + 1, tab2 - tab1 - 1));
        }
    }
    co_return counts;
}

Task<std::string> Git::diffPatch(std::string repoPath, std::string from, std::string to, bool ignoreWhitespace)
{
    std::vector<std::string> args = diffArgs({"-M"}, std::move(from), std::move(to), ignoreWhitespace);
    std::string out = co_await capture(std::move(repoPath), std::move(args));
    co_return out;
}

Task<GitDiff> Git::diffWithEntries(std::string repoPath, std::string from, std::string to, bool ignoreWhitespace)
{
    GitDiff diff;
    if (!isFullSha(from) || !isFullSha(to)) {
        // Nothing is shared between names that may move.
        auto both = whenAll(listDiffEntries(repoPath, from, to, ignoreWhitespace, false),
                            diffPatch(repoPath, from, to, ignoreWhitespace));
        std::tie(diff.entries, diff.patch) = co_await std::move(both);
        co_return diff;
    }
    // When another request lists the range already (or has), its list is
    // joined and only the patch is made here.
    auto patch = std::make_shared<OneShot<std::string>>();
    bool listing = false;
    const std::function<Task<std::vector<GitDiffEntry>>()> make = [&] {
        listing = true;
        return listDiffEntriesWithPatch(repoPath, from, to, ignoreWhitespace, patch);
    };
    Task<std::vector<GitDiffEntry>> entries
        = m_diffEntries.get(diffEntriesKey(repoPath, from, to, ignoreWhitespace, false), make);
    Task<std::string> patchText = listing ? patch->take() : diffPatch(repoPath, from, to, ignoreWhitespace);
    auto both = whenAll(std::move(entries), std::move(patchText));
    std::tie(diff.entries, diff.patch) = co_await std::move(both);
    co_return diff;
}

Task<std::vector<GitDiffEntry>> Git::listDiffEntriesWithPatch(std::string repoPath, std::string from, std::string to,
                                                              bool ignoreWhitespace,
                                                              std::shared_ptr<OneShot<std::string>> patch)
{
    try {
        // The list's options and the patch's: with --no-abbrev the raw
        // records carry full ids, while the patch's index lines stay as
        // long as core.abbrev says, as in a run of its own.
        std::vector<std::string> args = diffArgs({"--raw", "-z", "-M", "--no-abbrev", "--patch"}, std::move(from),
                                                 std::move(to), ignoreWhitespace);
        std::string out = co_await capture(std::move(repoPath), std::move(args));
        const std::size_t end = rawPartEnd(out);
        std::vector<GitDiffEntry> entries = parseDiffEntries(out.substr(0, end));
        out.erase(0, end == std::string::npos ? out.size() : end + 1);
        patch->setValue(std::move(out));
        co_return entries;
    } catch (...) {
        patch->setException(std::current_exception());
        throw;
    }
}

} // namespace quillet
