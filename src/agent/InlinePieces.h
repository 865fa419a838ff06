#pragma once

#include "agent/TranscriptBlocks.h"
#include "agent/TranscriptInline.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The inline text of a block cut into pieces, each drawn by a label of its
// own (see TranscriptText), and each piece's markup. A piece goes on with
// the line the one before it ended on (see TranscriptPieces): the pieces
// together hold every character of the text, line breaks included, and
// add none. Pure: the Markdown helper process makes the same pieces the
// view would.
struct InlinePieces {
    // A piece holds about this many bytes of text, cut at a space or a line
    // break. A piece going on with a line ends at the line's break, when it
    // reaches it: Pango would indent each line after it (see
    // TranscriptPieces).
    static constexpr std::size_t kLength = 2048;

    // `runs` cut into pieces of at most about kLength bytes of text.
    static std::vector<std::vector<InlineRun>> cut(std::vector<InlineRun> runs);
    // The markup of each piece of an inline Markdown text.
    static std::vector<std::string> markup(const std::string& inlineText, const std::vector<std::string>& files);

    // A text shown as it is, nothing of it interpreted: the texts of its
    // pieces, of at most kLength bytes each, which put together are the
    // text. A piece ends after a line break where it holds one (the first,
    // when it goes on with a line), or else after a space, or else at a
    // character's start. Text that is not UTF-8
    // is shown with its invalid bytes replaced.
    static std::vector<std::string> plainTexts(std::string_view text);
    // The markup of those pieces: escaped text, nothing else.
    static std::vector<std::string> plainMarkup(std::string_view text);
};

// Whether the block's text is inline Markdown drawn by labels.
bool hasInlineText(const TranscriptBlock& block);

} // namespace quillet
