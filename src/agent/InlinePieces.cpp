#include "agent/InlinePieces.h"

#include <glib.h>
#include <glibmm/markup.h>

namespace quillet {

std::vector<std::vector<InlineRun>> InlinePieces::cut(std::vector<InlineRun> runs)
{
    std::vector<std::vector<InlineRun>> out(1);
    std::size_t length = 0;
    for (auto& run : runs) {
        // What of the run went into pieces already: a long run is read
        // through, not shortened and copied at each cut.
        std::size_t offset = 0;
        while (length + (run.text.size() - offset) > kLength) {
            // The last space or line break that keeps the piece short; a run
            // that has none there starts the next piece, or is cut at its
            // first one when it starts a piece itself, or stays whole.
            std::size_t cut = std::string::npos;
            if (length < kLength) {
                const std::size_t found = run.text.find_last_of(" \n", offset + (kLength - length - 1));
                cut = found == std::string::npos || found < offset ? std::string::npos : found - offset;
            }
            if (cut == std::string::npos || cut == 0) {
                if (length > 0) {
                    out.emplace_back();
                    length = 0;
                    continue;
                }
                const std::size_t found = run.text.find_first_of(" \n", offset + 1);
                if (found == std::string::npos) {
                    break;
                }
                cut = found - offset;
            }
            const bool space = run.text[offset + cut] == ' ';
            out.back().push_back(InlineRun{run.text.substr(offset, cut + (space ? 1 : 0)), run.emphasis, run.strong,
                                           run.strikethrough, run.code, run.link});
            // The piece's end breaks the line already.
            offset += cut + 1;
            out.emplace_back();
            length = 0;
        }
        if (offset < run.text.size()) {
            run.text.erase(0, offset);
            length += run.text.size();
            out.back().push_back(std::move(run));
        }
    }
    return out;
}

std::vector<std::string> InlinePieces::markup(const std::string& inlineText, const std::vector<std::string>& files)
{
    std::vector<std::string> markup;
    for (const auto& piece : cut(TranscriptInline::runs(inlineText, files))) {
        // Built only from escaped text (see TranscriptInline).
        markup.push_back(TranscriptInline::markup(piece));
    }
    return markup;
}

std::vector<std::string> InlinePieces::plainTexts(std::string_view text)
{
    std::string valid;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        valid = made;
        g_free(made);
        text = valid;
    }
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at <= kLength) {
            pieces.emplace_back(text.substr(at));
            return pieces;
        }
        // The last line break that keeps the piece short: the label's end
        // stands for it. Looked for in the piece only: a text of one long
        // line would otherwise be read back to its start for every piece.
        const std::string_view window = text.substr(at, kLength + 1);
        const std::size_t lineBreak = window.rfind('\n');
        if (lineBreak != std::string_view::npos) {
            pieces.emplace_back(window.substr(0, lineBreak));
            at += lineBreak + 1;
            continue;
        }
        // A line longer than a piece: cut after its last space in the piece,
        // or else at a character's start, and the cut keeps every byte.
        std::size_t end = window.substr(0, kLength).rfind(' ');
        if (end != std::string_view::npos) {
            end += at;
        }
        if (end == std::string_view::npos) {
            end = at + kLength;
            while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
                --end;
            }
        } else {
            ++end;
        }
        pieces.emplace_back(text.substr(at, end - at));
        at = end;
    }
    if (pieces.empty() || text.empty() || text.back() == '\n') {
        // A text ending in a line break shows its empty last line.
        pieces.emplace_back();
    }
    return pieces;
}

std::vector<std::string> InlinePieces::plainMarkup(std::string_view text)
{
    std::vector<std::string> markup;
    for (const auto& piece : plainTexts(text)) {
        markup.push_back(Glib::Markup::escape_text(piece));
    }
    return markup;
}

bool hasInlineText(const TranscriptBlock& block)
{
    const auto& kind = block.kind;
    return std::holds_alternative<TranscriptBlock::Paragraph>(kind)
        || std::holds_alternative<TranscriptBlock::Heading>(kind)
        || std::holds_alternative<TranscriptBlock::Quote>(kind) || std::holds_alternative<TranscriptBlock::List>(kind)
        || std::holds_alternative<TranscriptBlock::TaskItem>(kind);
}

} // namespace quillet
