#include "selfcheck/PatchSection.h"

#include <glibmm/regex.h>

#include <algorithm>
#include <string_view>

namespace quillet::PatchSection {

namespace {

constexpr const char* kMarker = "diff --git ";

// Both sides' numbers are captured; a side without a count has an empty
// capture, as an unmatched group does.
constexpr const char* kHunkHeader = R"((?m)^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)";

} // namespace

std::optional<std::string> of(const std::string& patch, const std::string& path)
{
    const std::string marker = kMarker;
    const std::string newName = " b/" + path;
    std::size_t start = patch.starts_with(marker) ? 0 : patch.find("\n" + marker);
    if (start != std::string::npos && start != 0) {
        ++start;
    }
    while (start != std::string::npos) {
        const std::size_t next = patch.find("\n" + marker, start);
        const std::size_t end = next == std::string::npos ? patch.size() : next + 1;
        const std::size_t lineEnd = std::min(patch.find('\n', start), end);
        if (std::string_view(patch).substr(start, lineEnd - start).ends_with(newName)) {
            return patch.substr(start, end - start);
        }
        start = next == std::string::npos ? next : next + 1;
    }
    return std::nullopt;
}

std::optional<HunkStart> firstHunk(const std::string& section, LineSelection::Side side)
{
    // The patch is git's bytes, not necessarily UTF-8.
    static const auto header = Glib::Regex::create(kHunkHeader, Glib::Regex::CompileFlags::RAW);
    // The match reads the text it was made from; it must outlive it.
    const Glib::ustring text(section);
    Glib::MatchInfo match;
    if (!header->match(text, match)) {
        return std::nullopt;
    }
    const int group = side == LineSelection::Side::left ? 1 : 3;
    HunkStart hunk{match.fetch(group).raw(), std::nullopt};
    if (std::string count = match.fetch(group + 1).raw(); !count.empty()) {
        hunk.count = std::move(count);
    }
    return hunk;
}

} // namespace quillet::PatchSection
