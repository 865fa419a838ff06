#include "agent/InlinePieces.h"

#include "core/UnicodeText.h"

#include <glib.h>
#include <glibmm/markup.h>

#include <algorithm>

namespace quillet {

std::vector<std::vector<InlineRun>> InlinePieces::cut(std::vector<InlineRun> runs)
{
    std::vector<std::vector<InlineRun>> out(1);
    std::size_t length = 0;
    // Whether the piece goes on with a line the one before it left: it then
    // ends at its first line break (see TranscriptPieces).
    bool continues = false;
    // The piece takes run.text[from, to) and ends; the next piece goes on
    // with the line, or starts one after a line break.
    const auto endPiece = [&](const InlineRun& run, std::size_t from, std::size_t to) {
        out.back().push_back(InlineRun{run.text.substr(from, to - from), run.emphasis, run.strong, run.strikethrough,
                                       run.code, run.link});
        continues = run.text[to - 1] != '\n';
        out.emplace_back();
        length = 0;
    };
    for (auto& run : runs) {
        // What of the run went into pieces already: a long run is read
        // through, not shortened and copied at each cut.
        std::size_t offset = 0;
        for (;;) {
            if (continues && length < kLength) {
                // Looked for in what fits the piece only: a long run would
                // otherwise be read to its end for every piece.
                const std::size_t found = std::string_view(run.text).substr(offset, kLength - length).find('\n');
                if (found != std::string_view::npos) {
                    endPiece(run, offset, offset + found + 1);
                    offset += found + 1;
                    continue;
                }
            }
            if (length + (run.text.size() - offset) <= kLength) {
                break;
            }
            // The last space or line break that keeps the piece short; a run
            // that has none there starts the next piece, or is cut at its
            // first one when it starts a piece itself and that one is near,
            // or else at a character's start: a word of megabytes (a pasted
            // blob) in one label would be laid out whole on every measure,
            // seconds each.
            std::size_t cut = std::string::npos;
            if (length < kLength) {
                // Looked for in what fits the piece only: from its end back
                // to the run's start, a word of megabytes would be read
                // again for every piece.
                cut = std::string_view(run.text).substr(offset, kLength - length).find_last_of(" \n");
            }
            if (cut == std::string::npos || cut == 0) {
                if (length > 0) {
                    const auto& last = out.back().back().text;
                    continues = last.empty() || last.back() != '\n';
                    out.emplace_back();
                    length = 0;
                    continue;
                }
                const std::size_t found
                    = std::string_view(run.text).substr(0, offset + kLength).find_first_of(" \n", offset + 1);
                if (found != std::string::npos) {
                    cut = found - offset;
                } else {
                    const std::size_t end
                        = std::max(unicode::clusterBoundary(run.text, offset + kLength, offset), offset + 1);
                    cut = end - offset - 1;
                }
            }
            // The space or line break stays with the piece.
            endPiece(run, offset, offset + cut + 1);
            offset += cut + 1;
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
    for (std::size_t at = 0; at < text.size();) {
        // A piece going on with a line ends at its break (see
        // TranscriptPieces); any other ends after its last line break, or
        // else after its last space, or else at a character's start. Looked
        // for in the piece only: a text of one long line would otherwise be
        // read back to its start for every piece.
        const std::string_view window = text.substr(at, kLength);
        const bool continues = at > 0 && text[at - 1] != '\n';
        std::size_t end = continues ? window.find('\n') : std::string_view::npos;
        if (end != std::string_view::npos) {
            ++end;
        } else if (text.size() - at <= kLength) {
            end = window.size();
        } else if ((end = window.rfind('\n')) != std::string_view::npos
                   || (end = window.rfind(' ')) != std::string_view::npos) {
            ++end;
        } else {
            end = std::max<std::size_t>(unicode::clusterBoundary(text, at + kLength, at) - at, 1);
        }
        pieces.emplace_back(window.substr(0, end));
        at += end;
    }
    if (pieces.empty()) {
        // No text is one empty piece.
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
