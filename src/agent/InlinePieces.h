#pragma once

#include "agent/TranscriptBlocks.h"
#include "agent/TranscriptInline.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The inline text of a block cut into pieces, each drawn by a label of its
// own (see TranscriptText), and each piece's markup. Pure: the Markdown
// helper process makes the same pieces the view would.
struct InlinePieces {
    // A piece holds about this many bytes of text, cut at a space or a line
    // break.
    static constexpr std::size_t kLength = 2048;

    // `runs` cut into pieces of at most about kLength bytes of text.
    static std::vector<std::vector<InlineRun>> cut(std::vector<InlineRun> runs);
    // The markup of each piece of an inline Markdown text.
    static std::vector<std::string> markup(const std::string& inlineText, const std::vector<std::string>& files);

    // A text shown as it is, nothing of it interpreted: the texts of its
    // pieces. A piece ends at a line break, which the break between labels
    // stands for, wherever the line fits a piece; only a line longer than a
    // piece is cut inside, at its last space there when it has one. Text
    // that is not UTF-8 is shown with its invalid bytes replaced.
    static std::vector<std::string> plainTexts(std::string_view text);
    // The markup of those pieces: escaped text, nothing else.
    static std::vector<std::string> plainMarkup(std::string_view text);
};

// Whether the block's text is inline Markdown drawn by labels.
bool hasInlineText(const TranscriptBlock& block);

} // namespace quillet
