#pragma once

#include "core/Task.h"
#include "git/Git.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Carries a line range of one file from an older revision to a newer one
// through the zero-context hunks between them.
class LineMapper {
public:
    struct Hunk {
        std::int64_t oldStart = 0;
        std::int64_t oldCount = 0;
        std::int64_t newStart = 0;
        std::int64_t newCount = 0;
    };
    struct Range {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const Range&) const = default;
    };

    // Hunk headers of a `diff -U0` patch.
    static std::vector<Hunk> parseHunks(const std::string& patch);
    // The range on the new side, or nullopt when a hunk changes or
    // inserts lines inside it.
    static std::optional<Range> map(const std::vector<Hunk>& hunks, Range range);
    // Whether any hunk touches old lines [start, end].
    static bool touches(const std::vector<Hunk>& hunks, Range range);

    // Maps `range` of `path` from `from` to `to` with git; nullopt when the
    // lines are gone or git cannot tell (a missing commit).
    static Task<std::optional<Range>> mapThroughGit(Git& git, std::string repoPath, std::string from, std::string to,
                                                    std::string path, Range range);
    // The zero-context hunks of `path` between two commits; nullopt when
    // git fails.
    static Task<std::optional<std::vector<Hunk>>> hunksBetween(Git& git, std::string repoPath, std::string from,
                                                               std::string to, std::string path);
};

} // namespace quillet
