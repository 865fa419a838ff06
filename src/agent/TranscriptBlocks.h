#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillet {

// A Markdown table's cell texts: row 0 is the header, then the body rows.
struct TranscriptTable {
    enum class Alignment { left, center, right };

    std::vector<std::vector<std::string>> rows;
    // One per column, in column order.
    std::vector<Alignment> alignments;

    bool operator==(const TranscriptTable&) const = default;
};

// One display block of a Markdown text: what the transcript view draws as
// one widget. The inline Markdown of a block is kept as source text and
// rendered by the inline renderer.
struct TranscriptBlock {
    struct Heading {
        int level;
        bool operator==(const Heading&) const = default;
    };
    struct Code {
        // Empty when the block names none.
        std::string language;
        bool operator==(const Code&) const = default;
    };
    struct List {
        // "•", or the item's number followed by ".".
        std::string marker;
        bool operator==(const List&) const = default;
    };
    struct TaskItem {
        bool checked;
        bool operator==(const TaskItem&) const = default;
    };
    struct Image {
        std::optional<std::string> source;
        std::string alt;
        bool operator==(const Image&) const = default;
    };
    struct Paragraph {
        bool operator==(const Paragraph&) const = default;
    };
    struct Quote {
        bool operator==(const Quote&) const = default;
    };
    struct Separator {
        bool operator==(const Separator&) const = default;
    };
    using Kind = std::variant<Heading, Code, List, TaskItem, TranscriptTable, Image, Paragraph, Quote, Separator>;

    // Position in the result of one parse, from 0; the view's identity.
    std::int64_t id = 0;
    Kind kind;
    // Inline Markdown; the code of a code block; empty for tables, images
    // and separators.
    std::string text;

    bool operator==(const TranscriptBlock&) const = default;

    // The blocks of a Markdown text in document order, parsed by cmark-gfm
    // with only the table, strikethrough and tasklist extensions and smart
    // punctuation off; HTML is dropped. Any text parses.
    static std::vector<TranscriptBlock> parse(const std::string& markdown);

    // The start of a text whose blocks no text added at its end can change:
    // its first `bytes` bytes give its first `blocks` blocks, and what
    // follows, parsed alone (its blocks' ids counted from `blocks`), gives
    // the rest, however the text grows. Nothing is settled in a text that
    // may define link references (which reach back) or that breaks lines
    // with carriage returns.
    struct Settled {
        std::size_t bytes = 0;
        std::size_t blocks = 0;

        bool operator==(const Settled&) const = default;
    };
    // The same parse, which also tells what of the text is settled; the
    // blocks' ids start at `firstID`. `cmarkDone` is called once cmark-gfm
    // parsed the text, before its blocks are made.
    static std::vector<TranscriptBlock> parse(std::string_view markdown, Settled& settled, std::int64_t firstID = 0,
                                              const std::function<void()>& cmarkDone = {});
};

} // namespace quillet
