/*
 * Packs transcript blocks one after another into a single byte string and reads them back. A
 * record is the kind's index and fields, the block's text, a markup byte and, where that byte
 * calls for them, a count of pieces and the pieces; m_starts holds where each record begins. The
 * writers and Reader mirror each other field by field, so a change to one needs the same change in
 * the other. take() walks all the records it is given before it accepts the bytes. readAhead() can
 * unpack long blocks early for takeBlock() to hand over.
 */
#include "agent/PackedBlocks.h"

#include "core/HugePages.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace quillet {

namespace {

// The markup byte: its state, and whether its one piece is the block's text
// as it is (a line without syntax), which is then not written twice.
constexpr std::uint8_t kStateMask = 0x03;
// Lies outside kStateMask, so setMarkup() can change the state and leave this bit as it is.
constexpr std::uint8_t kMarkupIsText = 0x10;

// Values below 128 take one byte and the largest take ten. 300 becomes 0xAC, its low seven bits
// 0x2C with the high bit set, and then 0x02.
void writeNumber(std::string& out, std::uint64_t value)
{
    // Seven bits a byte, the least significant first; a set high bit says
    // more follow.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void writeText(std::string& out, std::string_view text)
{
    writeNumber(out, text.size());
    out += text;
}

// Reads what the writers above wrote; a read past the end fails the whole
// reading, and every read after it gives nothing.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    bool ok = true;

    std::uint64_t number()
    {
        std::uint64_t value = 0;
        // The shifts run from 0 to 63, ten bytes at most. A tenth byte that still announces
        // another fails the reading, since a further shift would exceed the width of the value.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_at >= m_bytes.size()) {
                return fail();
            }
            const auto byte = static_cast<unsigned char>(m_bytes[m_at++]);
            value |= std::uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        return fail();
    }
    std::uint8_t byte()
    {
        if (m_at >= m_bytes.size()) {
            return static_cast<std::uint8_t>(fail());
        }
        return static_cast<std::uint8_t>(m_bytes[m_at++]);
    }
    // A count of things one byte long at least: none larger than the bytes
    // left could hold is believed.
    std::size_t count()
    {
        // m_at never passes the end, so the subtraction cannot wrap. With 5 bytes left a count of
        // 5 passes and 6 fails.
        const std::uint64_t value = number();
        return value > m_bytes.size() - m_at ? static_cast<std::size_t>(fail()) : static_cast<std::size_t>(value);
    }
    std::string_view text()
    {
        const std::size_t size = count();
        const std::string_view value = m_bytes.substr(m_at, size);
        m_at += size;
        return value;
    }
    std::size_t at() const noexcept { return m_at; }

private:
    // Moving to the end makes the later reads fail too, so callers may read on and test `ok` once;
    // the zero keeps their counts and loops at nothing.
    std::uint64_t fail()
    {
        ok = false;
        m_at = m_bytes.size();
        return 0;
    }

    std::string_view m_bytes;
    std::size_t m_at = 0;
};

void writeKind(std::string& out, const TranscriptBlock::Kind& kind)
{
    // The index is the kind's tag in the bytes, so the order of the variant's alternatives is part
    // of the format: writer and reader must agree on it.
    out += static_cast<char>(kind.index());
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TranscriptBlock::Heading>) {
                writeNumber(out, static_cast<std::uint64_t>(value.level));
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Code>) {
                writeText(out, value.language);
            } else if constexpr (std::is_same_v<T, TranscriptBlock::List>) {
                writeText(out, value.marker);
            } else if constexpr (std::is_same_v<T, TranscriptBlock::TaskItem>) {
                out += static_cast<char>(value.checked ? 1 : 0);
            } else if constexpr (std::is_same_v<T, TranscriptTable>) {
                writeNumber(out, value.rows.size());
                for (const auto& row : value.rows) {
                    writeNumber(out, row.size());
                    for (const auto& cell : row) {
                        writeText(out, cell);
                    }
                }
                writeNumber(out, value.alignments.size());
                for (const auto alignment : value.alignments) {
                    out += static_cast<char>(alignment);
                }
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Image>) {
                // The flag tells a missing source from an empty one, as both write an empty text
                // after it.
                out += static_cast<char>(value.source ? 1 : 0);
                writeText(out, value.source.value_or(""));
                writeText(out, value.alt);
            }
        },
        kind);
}

// The kinds, by their index in the variant.
template <std::size_t... Index>
std::optional<TranscriptBlock::Kind> emptyKind(std::size_t index, std::index_sequence<Index...>)
{
    // At most one index matches and creates that kind with default fields, which readKind() then
    // fills. An index past the last alternative leaves this empty.
    std::optional<TranscriptBlock::Kind> kind;
    ((index == Index ? (kind.emplace(std::in_place_index<Index>), 0) : 0), ...);
    return kind;
}

TranscriptBlock::Kind readKind(Reader& in)
{
    auto kind = emptyKind(in.byte(), std::make_index_sequence<std::variant_size_v<TranscriptBlock::Kind>>());
    if (!kind) {
        in.ok = false;
        return {};
    }
    std::visit(
        [&](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TranscriptBlock::Heading>) {
                value.level = static_cast<int>(in.number() & 0xFF);
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Code>) {
                value.language = in.text();
            } else if constexpr (std::is_same_v<T, TranscriptBlock::List>) {
                value.marker = in.text();
            } else if constexpr (std::is_same_v<T, TranscriptBlock::TaskItem>) {
                value.checked = in.byte() != 0;
            } else if constexpr (std::is_same_v<T, TranscriptTable>) {
                // count() bounds each resize by the bytes left, so a damaged length cannot ask for
                // more elements than there are bytes.
                value.rows.resize(in.count());
                for (auto& row : value.rows) {
                    row.resize(in.count());
                    for (auto& cell : row) {
                        cell = in.text();
                    }
                }
                value.alignments.resize(in.count());
                for (auto& alignment : value.alignments) {
                    const auto read = in.byte();
                    // Checked because the cast below would accept a byte that names no alignment.
                    in.ok = in.ok && read <= static_cast<std::uint8_t>(TranscriptTable::Alignment::right);
                    alignment = static_cast<TranscriptTable::Alignment>(read);
                }
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Image>) {
                const bool hasSource = in.byte() != 0;
                std::string source(in.text());
                value.source = hasSource ? std::optional<std::string>(std::move(source)) : std::nullopt;
                value.alt = in.text();
            }
        },
        *kind);
    return std::move(*kind);
}

// Reads a record from its start up to its markup byte.
PackedBlocks::Info readHead(Reader& in, std::string_view record, TranscriptBlock::Kind* kind)
{
    PackedBlocks::Info info;
    TranscriptBlock::Kind read = readKind(in);
    info.kind = read.index();
    info.inlineText = std::holds_alternative<TranscriptBlock::Paragraph>(read)
        || std::holds_alternative<TranscriptBlock::Heading>(read)
        || std::holds_alternative<TranscriptBlock::Quote>(read) || std::holds_alternative<TranscriptBlock::List>(read)
        || std::holds_alternative<TranscriptBlock::TaskItem>(read);
    if (kind != nullptr) {
        *kind = std::move(read);
    }
    info.text = in.text();
    // Ends right before the markup byte, so block.size() is that byte's offset in the record;
    // setMarkup(), blockOf() and take() count on this.
    info.block = record.substr(0, in.at());
    const std::uint8_t markup = in.byte();
    info.markup = static_cast<PackedBlocks::Markup>(markup & kStateMask);
    // State 3 and bits outside the two masks are refused: this test passes 0x11 but neither 0x13
    // nor 0x20.
    in.ok = in.ok && (markup & ~(kStateMask | kMarkupIsText)) == 0 && (markup & kStateMask) <= 2;
    if (info.markup == PackedBlocks::Markup::none) {
        in.ok = in.ok && (markup & kMarkupIsText) == 0;
    } else {
        // A piece that equals the text has no count in the bytes. Otherwise the count is read
        // here, and the reader is left at the first piece.
        info.pieces = (markup & kMarkupIsText) != 0 ? 1 : in.count();
    }
    return info;
}

} // namespace

void PackedBlocks::releaseBefore(std::size_t index)
{
    // A few megabytes at a time: each call costs a call into the kernel.
    constexpr std::size_t kReleasedAtOnce = std::size_t(4) << 20;
    // Clamped, so an index past the end means all records. Until the span from m_released on
    // reaches 4 MiB nothing is released and m_released stays, so small steps add up over several
    // calls.
    index = std::min(index, m_starts.size());
    const std::size_t from = m_released < m_starts.size() ? m_starts[m_released] : m_bytes.size();
    const std::size_t to = index < m_starts.size() ? m_starts[index] : m_bytes.size();
    if (index <= m_released || to - from < kReleasedAtOnce) {
        return;
    }
    releaseWholePages(m_bytes.data() + from, to - from);
    releaseWholePages(m_starts.data() + m_released, (index - m_released) * sizeof(std::size_t));
    m_released = index;
}

// A record ends where the next begins, and the last one at the end of the bytes. at() throws
// std::out_of_range for an index that does not exist.
std::string_view PackedBlocks::record(std::size_t index) const
{
    const std::size_t start = m_starts.at(index);
    const std::size_t end = index + 1 < m_starts.size() ? m_starts[index + 1] : m_bytes.size();
    return std::string_view(m_bytes).substr(start, end - start);
}

// Starts at the first record and not at byte 0, because bytes accepted by take() may still have a
// head in front.
std::string_view PackedBlocks::records() const
{
    return m_starts.empty() ? std::string_view() : std::string_view(m_bytes).substr(m_starts.front());
}

TranscriptBlock PackedBlocks::block(std::size_t index, std::int64_t id, std::vector<std::string>* markup) const
{
    return blockOf(record(index), id, markup);
}

namespace {

// The record's size, less what its kind and small numbers take.
std::size_t recordTextBytes(const TranscriptBlock& block, const std::vector<std::string>* markup)
{
    // An estimate for reserving only. Ten bytes per piece cover the longest length writeNumber()
    // can produce.
    std::size_t bytes = block.text.size() + 16;
    if (markup != nullptr) {
        for (const auto& piece : *markup) {
            bytes += piece.size() + 10;
        }
    }
    return bytes;
}

void writeRecord(std::string& out, const TranscriptBlock& block, const std::vector<std::string>* markup,
                 PackedBlocks::Markup state)
{
    writeKind(out, block.kind);
    writeText(out, block.text);
    if (markup == nullptr || state == PackedBlocks::Markup::none) {
        out += static_cast<char>(PackedBlocks::Markup::none);
        return;
    }
    // A paragraph "Hi" whose only piece is "Hi" takes 5 bytes this way: kind, length, two letters
    // and the markup byte. With the piece written out it would take 9.
    if (markup->size() == 1 && markup->front() == block.text) {
        out += static_cast<char>(static_cast<std::uint8_t>(state) | kMarkupIsText);
        return;
    }
    out += static_cast<char>(state);
    writeNumber(out, markup->size());
    for (const auto& piece : *markup) {
        writeText(out, piece);
    }
}

} // namespace

std::string PackedBlocks::recordOf(const TranscriptBlock& block, const std::vector<std::string>* markup, Markup state)
{
    std::string out;
    out.reserve(recordTextBytes(block, markup));
    writeRecord(out, block, markup, state);
    return out;
}

void PackedBlocks::append(const TranscriptBlock& block, const std::vector<std::string>* markup, Markup state)
{
    // Written in place: a block of megabytes was written into a string of
    // its own, grown as it went, and then copied.
    m_starts.push_back(m_bytes.size());
    const std::size_t needed = m_bytes.size() + recordTextBytes(block, markup);
    // At least doubles the capacity, so that many small appends do not each move the whole string:
    // with 100 bytes of capacity and 120 needed, 200 are reserved.
    if (needed > m_bytes.capacity()) {
        m_bytes.reserve(std::max(needed, 2 * m_bytes.capacity()));
    }
    writeRecord(m_bytes, block, markup, state);
}

// The record is taken as it is, without a check, so it must be whole, as recordOf() and
// withMarkup() build it.
void PackedBlocks::appendRecord(std::string_view record)
{
    m_starts.push_back(m_bytes.size());
    m_bytes += record;
}

// Overwrites the state bits in place, so no offset moves. A change to or from `none` is ignored,
// because a record without markup has no pieces and would need another length.
void PackedBlocks::setMarkup(std::size_t index, Markup state)
{
    const Info found = info(index);
    if (found.markup == Markup::none || state == Markup::none) {
        return;
    }
    char& byte = m_bytes[m_starts[index] + found.block.size()];
    byte = static_cast<char>((static_cast<std::uint8_t>(byte) & ~kStateMask) | static_cast<std::uint8_t>(state));
}

PackedBlocks::Info PackedBlocks::infoOf(std::string_view record)
{
    Reader in(record);
    return readHead(in, record, nullptr);
}

namespace {

// One count per thread, raised by blockOf() with the full size of each record it unpacks; infoOf()
// does not add to it.
thread_local std::size_t t_bytesRead = 0;

} // namespace

std::size_t PackedBlocks::bytesReadHere() noexcept
{
    return t_bytesRead;
}

// A block prepared by readAhead() is moved out and its entry erased, so a second call for the same
// index unpacks the record again. The id is set here because readAhead() reads with id 0.
TranscriptBlock PackedBlocks::takeBlock(std::size_t index, std::int64_t id, std::vector<std::string>* markup)
{
    const auto found
        = std::find_if(m_read.begin(), m_read.end(), [index](const Read& read) { return read.index == index; });
    if (found == m_read.end()) {
        return block(index, id, markup);
    }
    TranscriptBlock taken = std::move(found->block);
    taken.id = id;
    if (markup != nullptr) {
        *markup = std::move(found->markup);
    }
    m_read.erase(found);
    return taken;
}

void PackedBlocks::readAhead(std::size_t count, std::size_t fromBytes)
{
    // Looks at the first `count` records only, and passes over those shorter than `fromBytes` and
    // those already prepared.
    for (std::size_t i = 0; i < std::min(count, size()); ++i) {
        const std::string_view found = record(i);
        if (found.size() < fromBytes
            || std::any_of(m_read.begin(), m_read.end(), [i](const Read& read) { return read.index == i; })) {
            continue;
        }
        Read read;
        read.index = i;
        read.block = blockOf(found, 0, &read.markup);
        m_read.push_back(std::move(read));
    }
}

TranscriptBlock PackedBlocks::blockOf(std::string_view record, std::int64_t id, std::vector<std::string>* markup)
{
    t_bytesRead += record.size();
    Reader in(record);
    TranscriptBlock block;
    block.id = id;
    const Info info = readHead(in, record, &block.kind);
    block.text = info.text;
    if (markup != nullptr) {
        markup->clear();
        // The flag bit has to be looked at again, since `pieces` is also 1 for a single piece that
        // differs from the text and is written out.
        if (info.markup != Markup::none && info.pieces == 1
            && (static_cast<std::uint8_t>(record[info.block.size()]) & kMarkupIsText) != 0) {
            markup->emplace_back(info.text);
        } else {
            // A broken record ends the loop early, so that a wrong count does not add empty
            // pieces.
            for (std::size_t i = 0; i < info.pieces && in.ok; ++i) {
                markup->emplace_back(in.text());
            }
        }
    }
    return block;
}

// Copies the block's part of the record unchanged and writes a new markup part after it, without
// unpacking the block. The encoding must stay the same as in writeRecord().
std::string PackedBlocks::withMarkup(std::string_view record, const std::vector<std::string>& markup, Markup state)
{
    const Info info = infoOf(record);
    std::string out(info.block);
    if (state == Markup::none) {
        out += static_cast<char>(Markup::none);
    } else if (markup.size() == 1 && markup.front() == info.text) {
        out += static_cast<char>(static_cast<std::uint8_t>(state) | kMarkupIsText);
    } else {
        out += static_cast<char>(state);
        writeNumber(out, markup.size());
        for (const auto& piece : markup) {
            writeText(out, piece);
        }
    }
    return out;
}

std::optional<PackedBlocks> PackedBlocks::take(std::string bytes, std::size_t from, std::size_t count)
{
    // A record takes more than one byte, so the bytes left are a generous upper bound for the
    // count, tested before memory is reserved for it.
    PackedBlocks packed;
    // No count larger than the bytes could hold is believed.
    if (from > bytes.size() || count > bytes.size() - from) {
        return std::nullopt;
    }
    packed.m_starts.reserve(count);
    const std::string_view all(bytes);
    std::size_t at = from;
    for (std::size_t i = 0; i < count; ++i) {
        Reader in(all.substr(at));
        const Info info = readHead(in, all.substr(at), nullptr);
        if (info.markup != Markup::none
            && (static_cast<std::uint8_t>(all[at + info.block.size()]) & kMarkupIsText) == 0) {
            // The pieces are read only to find where the record ends and that they are whole.
            for (std::size_t piece = 0; piece < info.pieces && in.ok; ++piece) {
                in.text();
            }
        }
        if (!in.ok) {
            return std::nullopt;
        }
        // Offsets count from the start of `bytes`, head included, so the string can be moved in
        // below without copying or shifting anything.
        packed.m_starts.push_back(at);
        at += in.at();
    }
    // Bytes left over after the last record mean that the count and the content disagree, and the
    // whole input is refused.
    if (at != bytes.size()) {
        return std::nullopt;
    }
    packed.m_bytes = std::move(bytes);
    return packed;
}

// Compares record by record and not the raw strings, since one side may carry a head before its
// first record. Blocks read ahead play no part.
bool operator==(const PackedBlocks& a, const PackedBlocks& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.record(i) != b.record(i)) {
            return false;
        }
    }
    return true;
}

} // namespace quillet
