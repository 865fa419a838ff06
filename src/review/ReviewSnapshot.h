#pragma once

#include "core/DiffRecords.h"
#include "core/EngineRecords.h"
#include "core/Errors.h"
#include "core/ReviewCheck.h"
#include "core/ReviewThread.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// A review snapshot file that was refused; `message()` is ready to show.
class SnapshotError : public Error {
public:
    using Error::Error;
};

// One review's content: scope, diff, the full texts known for some changed
// files, threads and checks. Also the format of snapshot files.
struct ReviewSnapshot {
    // Larger files are refused without being parsed.
    static constexpr std::size_t kMaximumFileSize = 104857600;
    static constexpr std::size_t kMaximumFileCount = 5000;
    // No selection reaches beyond this line.
    static constexpr std::int64_t kMaximumLine = 10000000;

    ReviewScope scope;
    DiffPayload diff;
    // Keyed by the file's path.
    std::map<std::string, FileContents> contents;
    std::vector<ReviewThread> threads;
    std::vector<ReviewCheck> checks;

    // Reads and validates a snapshot file: quillet::Error when the file
    // cannot be read, DecodingError when it is not a snapshot, SnapshotError
    // when it is not a regular file (a named pipe, a device) or a check
    // fails. Blocks on file I/O and parsing: callers on the main loop run it
    // in a worker (see runInWorker).
    static ReviewSnapshot load(const std::string& path);
    // The validating reader, on bytes already in memory.
    static ReviewSnapshot decode(std::string_view bytes);

    // Plain decoding and encoding, without the file checks (engine results,
    // the copy sent to the diff page). Absent or null "threads" and
    // "checks" read as empty lists; both are always written.
    static ReviewSnapshot fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;

    // True when the selection can carry a line action here: sane lines, a
    // file of the diff that is neither binary nor too large, and, when the
    // file's full text for that side is known, enough lines in it.
    bool accepts(const LineSelection& selection) const;

    // The text put on the clipboard for an agent question on `selection`
    // (which the snapshot must accept): the trimmed question, the label,
    // the side's commit and the numbered lines.
    std::string questionContext(const LineSelection& selection, std::string_view question) const;

    // A copy whose diff files are in the changed-file tree's order.
    ReviewSnapshot inFileTreeOrder() const;
    // The same, given the paths in tree order of a tree built from the files
    // at hand (ChangedFileTree::orderedPaths()), without building another;
    // for other paths, as above.
    ReviewSnapshot inFileTreeOrder(const std::vector<std::string>& orderedPaths) const;

    // The number of lines of a full text as selections count them: a final
    // line feed ends the last line rather than starting another.
    static std::int64_t lineCount(std::string_view text) noexcept;
};

} // namespace quillet
