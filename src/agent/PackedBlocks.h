#pragma once

#include "agent/TranscriptBlocks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Blocks of a Markdown text with the markup of their pieces, packed one
// record after another in one buffer: what the Markdown helper answers, and
// what the Markdown view keeps of the blocks whose page has no widgets. An
// answer of megabytes is millions of blocks, and a TranscriptBlock with its
// markup costs hundreds of bytes (a variant, strings, vectors, allocations)
// where the record of a short list item holds about ten. A record reads
// back as the block and markup it was written from; a block's id is its
// position, which the record does not hold.
class PackedBlocks {
public:
    // What a record holds of its block's markup: none (the markup drawn is
    // still the block's), markup made for a new text, or markup whose text
    // is the one drawn at its place.
    enum class Markup : std::uint8_t { none = 0, fresh = 1, spare = 2 };

    // What a record tells without being read whole.
    struct Info {
        std::size_t kind = 0;
        std::string_view text;
        // The bytes of the record that hold the block, kind and text: two
        // records of equal blocks have equal ones.
        std::string_view block;
        Markup markup = Markup::none;
        std::size_t pieces = 0;
        // Whether the block's text is inline Markdown (see hasInlineText).
        bool inlineText = false;
    };

    std::size_t size() const noexcept { return m_starts.size(); }
    bool empty() const noexcept { return m_starts.empty(); }
    std::string_view record(std::size_t index) const;
    // Every record, back to back, as they are kept.
    std::string_view records() const;
    Info info(std::size_t index) const { return infoOf(record(index)); }
    // The block at `index`, its id being `id`, and its markup when the
    // record has some.
    TranscriptBlock block(std::size_t index, std::int64_t id, std::vector<std::string>* markup = nullptr) const;

    // The block at `index` as `block` gives it, taken from what readAhead
    // read where it did (once: it is moved out).
    TranscriptBlock takeBlock(std::size_t index, std::int64_t id, std::vector<std::string>* markup = nullptr);
    // Reads the records among the first `count` whose bytes reach `fromBytes`
    // into their blocks and markup, ahead of takeBlock. Reading a record of
    // a long text allocates and fills its text and thousands of pieces:
    // megabytes of fresh memory, each page a fault, a tenth of a second or
    // more for a text of megabytes. A parse made on a worker thread reads
    // there the blocks that the main loop will draw at once.
    void readAhead(std::size_t count, std::size_t fromBytes = kReadAheadFrom);
    static constexpr std::size_t kReadAheadFrom = 64 * 1024;
    // For tests: the bytes of records read into blocks by this thread, in
    // blockOf.
    static std::size_t bytesReadHere() noexcept;

    void append(const TranscriptBlock& block, const std::vector<std::string>* markup, Markup state);
    void appendRecord(std::string_view record);
    // Marks the markup of a record as `state` (fresh or spare), in place.
    void setMarkup(std::size_t index, Markup state);
    // Gives back the memory of the records before `index` (their whole
    // pages), which are never read again: a long answer drawn a turn at a
    // time would otherwise be kept whole beside the records the view took
    // from it until its last block. Only for large answers.
    void releaseBefore(std::size_t index);
    // The bytes all records take, with their places.
    std::size_t bytesUsed() const noexcept { return m_bytes.size() + m_starts.size() * sizeof(std::size_t); }

    // Takes `bytes` whose records start at `from`, `count` of them, after
    // checking every one of them; nothing when they do not read.
    static std::optional<PackedBlocks> take(std::string bytes, std::size_t from, std::size_t count);

    // One record, written and read alone.
    static std::string recordOf(const TranscriptBlock& block, const std::vector<std::string>* markup, Markup state);
    static Info infoOf(std::string_view record);
    static TranscriptBlock blockOf(std::string_view record, std::int64_t id, std::vector<std::string>* markup);
    // The record with `markup` in place of its own.
    static std::string withMarkup(std::string_view record, const std::vector<std::string>& markup, Markup state);

    friend bool operator==(const PackedBlocks& a, const PackedBlocks& b);

private:
    struct Read {
        std::size_t index = 0;
        TranscriptBlock block;
        std::vector<std::string> markup;
    };

    std::string m_bytes;
    std::vector<std::size_t> m_starts;
    // The records before this one were given back (see releaseBefore).
    std::size_t m_released = 0;
    // What readAhead read, by index, not taken yet.
    std::vector<Read> m_read;
};

} // namespace quillet
