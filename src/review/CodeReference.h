#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// A file of the review, optionally with lines, mentioned in agent or
// overview text ("src/app.ts:12", "lib/x.rs#L3-L9"), and its in-application
// link "quilref://show?path=...&start=...&end=...".
struct CodeReference {
    // A byte range of the searched UTF-8 text; it never splits a character.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t length() const noexcept { return end - begin; }
        bool operator==(const Range&) const = default;
    };

    // Always one of the review's file paths once resolved.
    std::string path;
    std::optional<std::int64_t> startLine;
    // Equal to startLine for a single line.
    std::optional<std::int64_t> endLine;

    bool operator==(const CodeReference&) const = default;

    // The references in `text`, in text order, with their ranges. Only paths
    // that resolve to one of `files` become references.
    static std::vector<std::pair<Range, CodeReference>> matches(std::string_view text,
                                                                const std::vector<std::string>& files);
    // The same references, each handed to `found` as it is found: a long
    // text naming files often is not held as a list of them.
    static void forEachMatch(std::string_view text, const std::vector<std::string>& files,
                             const std::function<void(Range, CodeReference&&)>& found);
    // Bytes of text this process handed to the pattern matcher: what a test
    // bounds, the matcher's own work being out of sight.
    static std::size_t patternBytes() noexcept;

    // The file of `files` that a path written in text names: exactly, without
    // leading "./" or "/", after the engine's worktree folder, or as the one
    // file ending with "/" and the path.
    static std::optional<std::string> resolve(std::string_view path, const std::vector<std::string>& files);

    // The code link; an absent line is written as the bare item name.
    std::optional<std::string> url() const;

    // The reference a code link names, when its path resolves and its lines
    // are valid.
    static std::optional<CodeReference> from(std::string_view url, const std::vector<std::string>& files);
};

} // namespace quillet
