#pragma once

#include "core/DiffRecords.h"

#include <optional>
#include <string>

namespace quillet {

// What the self-checks read from a review's unified patch to pick lines the
// page draws: one file's section, and the numbers of its first hunk header.
namespace PatchSection {

// The section of `patch` that belongs to the file at `path`: from its
// "diff --git" line, whose new name is `path`, to the next one. None when the
// patch has no such section. A moved file is found by its new path, a
// deleted one by the path it had.
std::optional<std::string> of(const std::string& patch, const std::string& path);

// The first hunk header's numbers on one side, as the header writes them:
// the start line and, when the header has one, the line count.
struct HunkStart {
    std::string start;
    std::optional<std::string> count;
};

// The first hunk header of `section` ("@@ -a,b +c,d @@"), read on `side`
// (LEFT: the old side's numbers, RIGHT: the new side's). None without one.
std::optional<HunkStart> firstHunk(const std::string& section, LineSelection::Side side);

} // namespace PatchSection

} // namespace quillet
