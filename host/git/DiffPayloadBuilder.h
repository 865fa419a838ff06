#pragma once

#include "core/DiffRecords.h"
#include "core/Task.h"
#include "git/Git.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quillet {

// Builds the wire diff of two revisions: the patch plus one DiffFile per
// change. A file whose patch is over the per-file caps, or that would push
// the response over the total cap, is marked tooLarge and keeps only its
// header lines in the patch. A file that changed between a regular file and
// a symlink has two sections (a deletion and an addition); both are its.
class DiffPayloadBuilder {
public:
    static constexpr std::size_t kMaxFilePatchBytes = std::size_t(2) << 20;
    static constexpr std::int64_t kMaxFileLines = 20000;
    static constexpr std::size_t kMaxPatchBytes = std::size_t(96) << 20;

    static Task<DiffPayload> build(Git& git, std::string repoPath, std::string from, std::string to,
                                   bool ignoreWhitespace, std::string scopeKey);

    // Assembles the payload from git's outputs; exposed for tests.
    // With `countFromPatch`, additions, deletions and binary come from
    // each file's patch sections instead of the entries (an entry's
    // binary flag stays when set).
    static DiffPayload assemble(const std::vector<GitDiffEntry>& entries, std::string patch, std::string scopeKey,
                                bool countFromPatch = false);

    // The "diff --git" header line git writes for an entry.
    static std::string headerLine(const GitDiffEntry& entry);
    static std::string statusName(char status);
};

} // namespace quillet
