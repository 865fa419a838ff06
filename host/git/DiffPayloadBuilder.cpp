#include "git/DiffPayloadBuilder.h"

#include "core/WhenAll.h"

#include <cstdio>
#include <string_view>

namespace quillet {

namespace {

// git's C-style quoting of a path in patch headers (core.quotepath=false:
// bytes above 0x7f stay as they are).
std::string quoted(const std::string& prefix, const std::string& path)
{
    const std::string whole = prefix + path;
    bool needs = false;
    for (unsigned char c : whole)
        if (c < 0x20 || c == '"' || c == '\\' || c == 0x7f)
            needs = true;
    if (!needs)
        return whole;
    std::string out = "\"";
    for (unsigned char c : whole) {
        switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out.push_back(char(c));
            }
        }
    }
    out += "\"";
    return out;
}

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

// Added and deleted lines of one file's section; a binary marker makes it
// binary.
void countSection(std::string_view section, DiffFile& file)
{
    file.additions = 0;
    file.deletions = 0;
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
        } else if (section.compare(pos, 13, "Binary files ") == 0 || section.compare(pos, 16, "GIT binary patch") == 0) {
            file.binary = true;
        }
        pos = lineEnd + 1;
    }
}

} // namespace

std::string DiffPayloadBuilder::statusName(char status)
{
    switch (status) {
    case 'A': return "added";
    case 'D': return "deleted";
    case 'R': return "renamed";
    case 'C': return "copied";
    case 'T': return "type_changed";
    default: return "modified";
    }
}

std::string DiffPayloadBuilder::headerLine(const GitDiffEntry& entry)
{
    const std::string& oldSide = entry.oldPath ? *entry.oldPath : entry.path;
    return "diff --git " + quoted("a/", oldSide) + " " + quoted("b/", entry.path);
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

    // Pair each patch section with its entry: same order, the header line
    // confirming it (an entry may have no section, e.g. with -w).
    std::vector<Section> sections = splitSections(patch);
    std::vector<std::string> headers;
    headers.reserve(entries.size());
    for (const auto& entry : entries)
        headers.push_back(headerLine(entry));
    bool needsCopy = false;
    std::vector<std::ptrdiff_t> owner(sections.size(), -1);
    std::size_t j = 0;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        std::size_t match = j;
        while (match < headers.size() && headers[match] != sections[s].header)
            ++match;
        if (match == headers.size())
            match = j < headers.size() ? j : headers.size();
        if (match < headers.size()) {
            owner[s] = std::ptrdiff_t(match);
            j = match + 1;
        }
        if (owner[s] >= 0 && countFromPatch) {
            countSection(std::string_view(patch).substr(sections[s].begin, sections[s].end - sections[s].begin),
                         payload.files[std::size_t(owner[s])]);
        }
        if (owner[s] >= 0) {
            const auto& file = payload.files[std::size_t(owner[s])];
            std::size_t size = sections[s].end - sections[s].begin;
            if (size > kMaxFilePatchBytes || file.additions + file.deletions > kMaxFileLines)
                needsCopy = true;
        }
    }
    if (!needsCopy && patch.size() <= kMaxPatchBytes) {
        payload.patch = std::move(patch);
        return payload;
    }
    std::string out;
    out.reserve(std::min(patch.size(), kMaxPatchBytes));
    for (std::size_t s = 0; s < sections.size(); ++s) {
        std::string_view section = std::string_view(patch).substr(sections[s].begin, sections[s].end - sections[s].begin);
        bool tooLarge = false;
        if (owner[s] >= 0) {
            const auto& file = payload.files[std::size_t(owner[s])];
            tooLarge = section.size() > kMaxFilePatchBytes || file.additions + file.deletions > kMaxFileLines ||
                out.size() + section.size() > kMaxPatchBytes;
        } else if (out.size() + section.size() > kMaxPatchBytes) {
            continue;
        }
        if (tooLarge) {
            payload.files[std::size_t(owner[s])].tooLarge = true;
            out.append(headerPart(section));
        } else {
            out.append(section);
        }
    }
    payload.patch = std::move(out);
    return payload;
}

Task<DiffPayload> DiffPayloadBuilder::build(Git& git, std::string repoPath, std::string from, std::string to,
                                            bool ignoreWhitespace, std::string scopeKey)
{
    // The file list and the patch come from two git runs side by side.
    // Counts come from the patch itself, so git computes the content diff
    // once.
    auto both = whenAll(git.diffEntries(repoPath, from, to, ignoreWhitespace, false),
                        git.diffPatch(repoPath, from, to, ignoreWhitespace));
    auto [entries, patch] = co_await std::move(both);
    co_return assemble(entries, std::move(patch), std::move(scopeKey), true);
}

} // namespace quillet
