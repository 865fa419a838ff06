#pragma once

#include "agent/PackedBlocks.h"
#include "agent/TranscriptBlocks.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// A Markdown text parsed for the Markdown view: its blocks, each with the
// markup of its pieces when it has inline text (see InlinePieces), packed;
// and what of the text is settled (see TranscriptBlock::Settled).
struct ParsedMarkdown {
    PackedBlocks blocks;
    TranscriptBlock::Settled settled;

    bool operator==(const ParsedMarkdown&) const = default;

    // The parse itself, here: what the Markdown helper process runs. The
    // blocks' ids start at `firstID`; `cmarkDone` as TranscriptBlock::parse
    // calls it.
    static ParsedMarkdown of(std::string_view text, const std::vector<std::string>& files, std::int64_t firstID,
                             const std::function<void()>& cmarkDone = {});
    // The text shown as it is, nothing interpreted: one paragraph of plain
    // pieces (see InlinePieces::plainTexts). Nothing of it is settled.
    static ParsedMarkdown plain(std::string_view text);
};

// What the application and the Markdown helper process send each other
// through its standard input and output: a request names the review's
// changed paths and the first block id, followed by the text to its end;
// the answer is the parse. On the pipes each request follows its length,
// and each answer follows one byte, kCmarkDone, written as soon as cmark-gfm
// parsed the text, and its length (see quillet-markdown's main). Lengths
// are 8 bytes, least significant first.
namespace MarkdownWire {

inline constexpr char kCmarkDone = 'C';

struct Request {
    std::vector<std::string> files;
    std::int64_t firstID = 0;
    std::string_view text;
};

// The request's head; the text follows it.
std::string requestHead(const std::vector<std::string>& files, std::int64_t firstID);
// Nothing when the bytes are not a whole request. `text` points into `bytes`.
std::optional<Request> readRequest(std::string_view bytes);

// The answer is the packed blocks' records as they are, after a head: the
// application keeps them so, without reading each into a block.
std::string answer(const ParsedMarkdown& parsed);
// The answer's head: the answer is it followed by parsed.blocks.records(),
// which a long answer need not be copied into.
std::string answerHead(const ParsedMarkdown& parsed);
// Nothing when the bytes from `from` on are not a whole answer.
std::optional<ParsedMarkdown> readAnswer(std::string bytes, std::size_t from = 0);

} // namespace MarkdownWire

} // namespace quillet
