#include "git/DiffPayloadBuilder.h"

#include "core/RunInWorker.h"
#include "git/PathNames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

namespace quillet {

namespace {

struct Section {
    std::size_t begin;
    std::size_t end;
    std::string_view header;
};

std::vector<Section> splitSections(const std::string& patch)
{
    std::vector<Section> sections;
    constexpr std::string_view marker = "diff --git ";
    std::size_t pos = patch.compare(0, marker.size(), marker) == 0 ? 0 : patch.find("\ndiff --git ");
    if (pos != std::string::npos && pos != 0)
        ++pos;
    while (pos != std::string::npos && pos < patch.size()) {
        std::size_t next = patch.find("\ndiff --git ", pos);
        std::size_t end = next == std::string::npos ? patch.size() : next + 1;
        std::size_t lineEnd = patch.find('\n', pos);
        if (lineEnd == std::string::npos || lineEnd > end)
            lineEnd = end;
        sections.push_back(Section{pos, end, std::string_view(patch).substr(pos, lineEnd - pos)});
        pos = next == std::string::npos ? std::string::npos : next + 1;
    }
    return sections;
}

// The section's lines before its first hunk or binary marker.
std::string_view headerPart(std::string_view section)
{
    std::size_t pos = 0;
    while (pos < section.size()) {
        std::size_t lineEnd = section.find('\n', pos);
        std::size_t next = lineEnd == std::string_view::npos ? section.size() : lineEnd + 1;
        std::string_view line = section.substr(pos, next - pos);
        if (line.starts_with("@@") || line.starts_with("Binary files") || line.starts_with("GIT binary patch"))
            return section.substr(0, pos);
        pos = next;
    }
    return section;
}

// Adds the added and deleted lines of one of a file's sections; a binary
// marker makes the file binary.
void countSection(std::string_view section, DiffFile& file)
{
    bool inHunks = false;
    std::size_t pos = 0;
    while (pos < section.size()) {
        std::size_t lineEnd = section.find('\n', pos);
        if (lineEnd == std::string_view::npos)
            lineEnd = section.size();
        const char first = section[pos];
        if (first == '@' && section.compare(pos, 2, "@@") == 0) {
            inHunks = true;
        } else if (inHunks) {
            if (first == '+')
                ++file.additions;
            else if (first == '-')
                ++file.deletions;
        } else if (section.compare(pos, 13, "Binary files ") == 0
                   || section.compare(pos, 16, "GIT binary patch") == 0) {
            file.binary = true;
        }
        pos = lineEnd + 1;
    }
}

// The file type bits of a mode in git's octal notation.
unsigned fileType(const std::string& mode)
{
    return unsigned(std::strtoul(mode.c_str(), nullptr, 8)) & 0170000u;
}

// git writes a change between a file and a symlink (or a submodule) as a
// deletion followed by an addition, both under the entry's header.
int sectionsOf(const GitDiffEntry& entry)
{
    const unsigned oldType = fileType(entry.oldMode);
    const unsigned newType = fileType(entry.newMode);
    return oldType != 0 && newType != 0 && oldType != newType ? 2 : 1;
}

bool isNullBlob(const std::string& blob)
{
    return blob.find_first_not_of('0') == std::string::npos;
}

} // namespace

std::string DiffPayloadBuilder::statusName(char status)
{
    switch (status) {
    case 'A':
        return "added";
    case 'D':
        return "deleted";
    case 'R':
        return "renamed";
    case 'C':
        return "copied";
    case 'T':
        return "type_changed";
    default:
        return "modified";
    }
}

std::string DiffPayloadBuilder::headerLine(const GitDiffEntry& entry)
{
    const std::string oldSide = entry.gitOldPath().value_or(entry.gitPath());
    return "diff --git " + PathNames::quoted("a/", oldSide) + " " + PathNames::quoted("b/", entry.gitPath());
}

DiffPayload DiffPayloadBuilder::assemble(const std::vector<GitDiffEntry>& entries, std::string patch,
                                         std::string scopeKey, bool countFromPatch)
{
    DiffPayload payload;
    payload.scopeKey = std::move(scopeKey);
    payload.files.reserve(entries.size());
    for (const auto& entry : entries) {
        DiffFile file;
        file.path = entry.path;
        file.oldPath = entry.oldPath;
        file.status = statusName(entry.status);
        file.binary = entry.binary;
        file.additions = entry.additions;
        file.deletions = entry.deletions;
        payload.files.push_back(std::move(file));
    }

    // Each section belongs to the entry whose header it repeats, never to
    // a neighbour: an entry may have no section (with -w) or two.
    std::vector<Section> sections = splitSections(patch);
    std::unordered_map<std::string, std::size_t> entryOfHeader;
    for (std::size_t i = 0; i < entries.size(); ++i)
        entryOfHeader.emplace(headerLine(entries[i]), i);
    std::vector<int> taken(entries.size(), 0);
    std::vector<std::size_t> fileBytes(entries.size(), 0);
    std::vector<std::ptrdiff_t> owner(sections.size(), -1);
    for (std::size_t s = 0; s < sections.size(); ++s) {
        auto it = entryOfHeader.find(std::string(sections[s].header));
        if (it == entryOfHeader.end() || taken[it->second] >= sectionsOf(entries[it->second]))
            continue;
        const std::size_t i = it->second;
        owner[s] = std::ptrdiff_t(i);
        fileBytes[i] += sections[s].end - sections[s].begin;
        DiffFile& file = payload.files[i];
        if (countFromPatch) {
            if (taken[i] == 0)
                file.additions = file.deletions = 0;
            countSection(std::string_view(patch).substr(sections[s].begin, sections[s].end - sections[s].begin), file);
        }
        ++taken[i];
    }
    bool needsCopy = patch.size() > kMaxPatchBytes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        DiffFile& file = payload.files[i];
        // Like numstat, which has no line counts for a binary file.
        if (file.binary)
            file.additions = file.deletions = 0;
        if (fileBytes[i] > kMaxFilePatchBytes || file.additions + file.deletions > kMaxFileLines)
            needsCopy = true;
        // git's headers name the file by bytes that are not its name here.
        if (entries[i].rawPath || entries[i].rawOldPath)
            needsCopy = true;
    }
    if (!needsCopy) {
        payload.patch = std::move(patch);
        return payload;
    }

    // A file is kept or cut as a whole, all its sections alike, decided at
    // its first section.
    enum class Fate : char { undecided, kept, cut };
    std::vector<Fate> fate(entries.size(), Fate::undecided);
    std::string out;
    out.reserve(std::min(patch.size(), kMaxPatchBytes));
    for (std::size_t s = 0; s < sections.size(); ++s) {
        std::string_view section
            = std::string_view(patch).substr(sections[s].begin, sections[s].end - sections[s].begin);
        if (owner[s] < 0) {
            if (out.size() + section.size() <= kMaxPatchBytes)
                out.append(section);
            continue;
        }
        const std::size_t i = std::size_t(owner[s]);
        DiffFile& file = payload.files[i];
        std::string named;
        if (entries[i].rawPath || entries[i].rawOldPath) {
            named = PathNames::withShownNames(section, entries[i]);
            section = named;
        }
        if (fate[i] == Fate::undecided) {
            const bool tooLarge = fileBytes[i] > kMaxFilePatchBytes || file.additions + file.deletions > kMaxFileLines
                || out.size() + fileBytes[i] > kMaxPatchBytes;
            fate[i] = tooLarge ? Fate::cut : Fate::kept;
            file.tooLarge = tooLarge;
        }
        out.append(fate[i] == Fate::cut ? headerPart(section) : section);
    }
    payload.patch = std::move(out);
    return payload;
}

Task<DiffPayload> DiffPayloadBuilder::build(Git& git, std::string repoPath, std::string from, std::string to,
                                            bool ignoreWhitespace, std::string scopeKey)
{
    // Counts come from the patch itself, so git computes the content diff
    // once.
    Task<GitDiff> diffing = git.diffWithEntries(repoPath, from, to, ignoreWhitespace);
    GitDiff diff = co_await std::move(diffing);
    std::vector<GitDiffEntry> entries = std::move(diff.entries);
    std::string patch = std::move(diff.patch);

    // A file that moved or changed mode without a content change has no
    // content in the patch that could show it binary, and a file that
    // changed type has its contents in two sections, a deletion and an
    // addition; numstat tells both as git counts them.
    std::vector<std::string> asked;
    for (const auto& entry : entries) {
        const bool unchanged = entry.oldBlob == entry.newBlob && !isNullBlob(entry.oldBlob);
        if (!unchanged && sectionsOf(entry) == 1)
            continue;
        asked.push_back(entry.gitPath());
        if (auto oldPath = entry.gitOldPath())
            asked.push_back(std::move(*oldPath));
    }
    std::map<std::string, GitNumstat> counted;
    if (!asked.empty()) {
        Task<std::map<std::string, GitNumstat>> counting
            = git.numstat(repoPath, from, to, std::move(asked), ignoreWhitespace);
        counted = co_await std::move(counting);
    }
    auto numstatOf = [&counted](const std::optional<std::string>& path) -> const GitNumstat* {
        auto it = path ? counted.find(*path) : counted.end();
        return it == counted.end() ? nullptr : &it->second;
    };
    std::vector<std::pair<std::size_t, GitNumstat>> typeChanges;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GitDiffEntry& entry = entries[i];
        const GitNumstat* own = numstatOf(entry.gitPath());
        const GitNumstat* old = numstatOf(entry.gitOldPath());
        if (entry.oldBlob == entry.newBlob && ((own && own->binary) || (old && old->binary)))
            entry.binary = true;
        if (sectionsOf(entry) == 2 && own)
            typeChanges.emplace_back(i, *own);
    }
    // Walking a patch of many megabytes would hold up every other answer.
    Task<DiffPayload> assembling = runInWorker(
        [entries = std::move(entries), patch = std::move(patch), scopeKey = std::move(scopeKey)]() mutable {
            return assemble(entries, std::move(patch), std::move(scopeKey), true);
        });
    DiffPayload payload = co_await std::move(assembling);
    for (const auto& [index, counts] : typeChanges) {
        DiffFile& file = payload.files[index];
        file.binary = file.binary || counts.binary;
        file.additions = file.binary ? 0 : counts.additions;
        file.deletions = file.binary ? 0 : counts.deletions;
    }
    co_return payload;
}

} // namespace quillet
