#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A stretch of inline text with one formatting and at most one link.
struct InlineRun {
    std::string text;
    bool emphasis = false;
    bool strong = false;
    bool strikethrough = false;
    bool code = false;
    std::optional<std::string> link;

    bool operator==(const InlineRun&) const = default;
};

// Inline Markdown (a block's text) rendered for a label: emphasis, strong,
// strikethrough, code spans and links, with file paths of the review turned
// into code links. Block syntax at a line start stays text. The result is
// Pango markup built only from escaped text; nothing of the input or of a
// Markdown renderer's output is ever passed on as markup.
struct TranscriptInline {
    // The runs of `markdown`; text that is not valid UTF-8 is taken as plain
    // text (still with code links).
    static std::vector<InlineRun> runs(const std::string& markdown, const std::vector<std::string>& files);

    // Pango markup of the runs; neighbouring runs with the same link share
    // one anchor.
    static std::string markup(const std::vector<InlineRun>& runs);

    static std::string render(const std::string& markdown, const std::vector<std::string>& files)
    {
        return markup(runs(markdown, files));
    }
};

} // namespace quillet
