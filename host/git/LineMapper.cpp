/*
 * Carries a line range of one file from one revision to another, using only the hunk headers of a
 * zero-context git diff. mapThroughGit gets the hunks from hunksBetween, and map then shifts the
 * range by the net lines added above it, or gives nullopt when a hunk touches it. Ids that are not
 * full and failed git runs end in nullopt too, so its callers see one answer for all three.
 */
#include "git/LineMapper.h"

#include <cstdlib>

namespace quillet {

namespace {

// "-a,b" or "+c,d" (count 1 when omitted).
bool parseSide(const char*& p, char sign, std::int64_t& start, std::int64_t& count)
{
    if (*p != sign)
        return false;
    ++p;
    char* end = nullptr;
    start = std::strtoll(p, &end, 10);
    if (end == p)
        return false;
    p = end;
    count = 1;
    if (*p == ',') {
        ++p;
        count = std::strtoll(p, &end, 10);
        if (end == p)
            return false;
        p = end;
    }
    return true;
}

} // namespace

std::vector<LineMapper::Hunk> LineMapper::parseHunks(const std::string& patch)
{
    std::vector<Hunk> hunks;
    std::size_t pos = 0;
    while (pos < patch.size()) {
        std::size_t end = patch.find('\n', pos);
        if (end == std::string::npos)
            end = patch.size();
        // Content lines of a patch begin with a space, plus, minus or backslash, so this prefix at
        // a line start marks a header. The substring starts at the minus sign, which parseSide
        // expects.
        if (patch.compare(pos, 4, "@@ -") == 0) {
            std::string line = patch.substr(pos + 3, end - pos - 3);
            const char* p = line.c_str();
            Hunk hunk;
            if (parseSide(p, '-', hunk.oldStart, hunk.oldCount) && *p++ == ' '
                && parseSide(p, '+', hunk.newStart, hunk.newCount))
                hunks.push_back(hunk);
        }
        pos = end + 1;
    }
    return hunks;
}

bool LineMapper::touches(const std::vector<Hunk>& hunks, Range range)
{
    for (const auto& hunk : hunks) {
        if (hunk.oldCount == 0) {
            // Pure insertion after old line oldStart.
            if (hunk.oldStart >= range.start && hunk.oldStart < range.end)
                return true;
        } else if (hunk.oldStart <= range.end && hunk.oldStart + hunk.oldCount - 1 >= range.start) {
            return true;
        }
    }
    return false;
}

std::optional<LineMapper::Range> LineMapper::map(const std::vector<Hunk>& hunks, Range range)
{
    if (touches(hunks, range))
        return std::nullopt;
    // With touching hunks ruled out, each one lies wholly above or below: "-2,1 +2,3" moves 10-12
    // to 12-14.
    std::int64_t shift = 0;
    for (const auto& hunk : hunks) {
        bool before
            = hunk.oldCount == 0 ? hunk.oldStart < range.start : hunk.oldStart + hunk.oldCount - 1 < range.start;
        if (before)
            shift += hunk.newCount - hunk.oldCount;
    }
    return Range{range.start + shift, range.end + shift};
}

Task<std::optional<std::vector<LineMapper::Hunk>>>
LineMapper::hunksBetween(Git& git, std::string repoPath, std::string from, std::string to, std::string path)
{
    if (!Git::isFullSha(from) || !Git::isFullSha(to))
        co_return std::nullopt;
    // Literal pathspecs: a path is a name, never a pattern or magic.
    std::vector<std::string> args{"--literal-pathspecs", "diff", "-U0", "--end-of-options", from, to, "--", path};
    ProcessResult result = co_await git.run(std::move(repoPath), std::move(args));
    if (!result.ok())
        co_return std::nullopt;
    // An unchanged file gives no hunks, so its ranges stay put.
    co_return parseHunks(result.out);
}

Task<std::optional<LineMapper::Range>> LineMapper::mapThroughGit(Git& git, std::string repoPath, std::string from,
                                                                 std::string to, std::string path, Range range)
{
    if (from == to)
        co_return range;
    auto hunks = co_await hunksBetween(git, std::move(repoPath), std::move(from), std::move(to), std::move(path));
    if (!hunks)
        co_return std::nullopt;
    co_return map(*hunks, range);
}

} // namespace quillet
