#include "agent/MarkdownWire.h"

#include "agent/InlinePieces.h"

#include <type_traits>
#include <utility>

namespace quillet {

ParsedMarkdown ParsedMarkdown::of(std::string_view text, const std::vector<std::string>& files, std::int64_t firstID,
                                  const std::function<void()>& cmarkDone)
{
    ParsedMarkdown parsed;
    if (text.empty()) {
        if (cmarkDone) {
            cmarkDone();
        }
        return parsed;
    }
    parsed.blocks = TranscriptBlock::parse(text, parsed.settled, firstID, cmarkDone);
    parsed.pieces.resize(parsed.blocks.size());
    for (std::size_t i = 0; i < parsed.blocks.size(); ++i) {
        if (hasInlineText(parsed.blocks[i])) {
            parsed.pieces[i] = InlinePieces::markup(parsed.blocks[i].text, files);
        }
    }
    return parsed;
}

ParsedMarkdown ParsedMarkdown::plain(std::string_view text)
{
    ParsedMarkdown parsed;
    if (text.empty()) {
        return parsed;
    }
    parsed.blocks.push_back(TranscriptBlock{0, TranscriptBlock::Paragraph{}, std::string(text)});
    parsed.pieces.push_back(InlinePieces::plainMarkup(text));
    return parsed;
}

namespace MarkdownWire {

namespace {

class Writer {
public:
    std::string bytes;

    void number(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i) {
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
    void text(std::string_view value)
    {
        number(value.size());
        bytes += value;
    }
    void texts(const std::vector<std::string>& values)
    {
        number(values.size());
        for (const auto& value : values) {
            text(value);
        }
    }
};

// Reads what Writer wrote; any read past the end fails the whole reading.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    bool ok = true;

    std::uint64_t number()
    {
        if (m_bytes.size() - m_at < 8) {
            ok = false;
            m_at = m_bytes.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value |= std::uint64_t(static_cast<unsigned char>(m_bytes[m_at + i])) << (8 * i);
        }
        m_at += 8;
        return value;
    }
    // A count of things at least `least` bytes long each: no count larger
    // than the bytes left could hold is believed.
    std::size_t count(std::size_t least)
    {
        const std::uint64_t value = number();
        if (value > (m_bytes.size() - m_at) / std::max<std::size_t>(least, 1)) {
            ok = false;
            m_at = m_bytes.size();
            return 0;
        }
        return static_cast<std::size_t>(value);
    }
    std::string_view view()
    {
        const std::size_t size = count(1);
        const std::string_view value = m_bytes.substr(m_at, size);
        m_at += size;
        return value;
    }
    std::string text() { return std::string(view()); }
    std::vector<std::string> texts()
    {
        std::vector<std::string> values(count(8));
        for (auto& value : values) {
            value = text();
        }
        return values;
    }
    std::string_view rest()
    {
        const std::string_view value = m_bytes.substr(m_at);
        m_at = m_bytes.size();
        return value;
    }
    bool atEnd() const noexcept { return m_at == m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

void writeKind(Writer& out, const TranscriptBlock::Kind& kind)
{
    out.number(kind.index());
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TranscriptBlock::Heading>) {
                out.number(static_cast<std::uint64_t>(value.level));
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Code>) {
                out.text(value.language);
            } else if constexpr (std::is_same_v<T, TranscriptBlock::List>) {
                out.text(value.marker);
            } else if constexpr (std::is_same_v<T, TranscriptBlock::TaskItem>) {
                out.number(value.checked ? 1 : 0);
            } else if constexpr (std::is_same_v<T, TranscriptTable>) {
                out.number(value.rows.size());
                for (const auto& row : value.rows) {
                    out.texts(row);
                }
                out.number(value.alignments.size());
                for (const auto alignment : value.alignments) {
                    out.number(static_cast<std::uint64_t>(alignment));
                }
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Image>) {
                out.number(value.source ? 1 : 0);
                out.text(value.source.value_or(""));
                out.text(value.alt);
            }
        },
        kind);
}

// The kinds, by their index in the variant.
template <std::size_t... Index>
std::optional<TranscriptBlock::Kind> emptyKind(std::size_t index, std::index_sequence<Index...>)
{
    std::optional<TranscriptBlock::Kind> kind;
    ((index == Index ? (kind.emplace(std::in_place_index<Index>), 0) : 0), ...);
    return kind;
}

std::optional<TranscriptBlock::Kind> readKind(Reader& in)
{
    auto kind = emptyKind(in.number(), std::make_index_sequence<std::variant_size_v<TranscriptBlock::Kind>>());
    if (!kind) {
        return std::nullopt;
    }
    std::visit(
        [&](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TranscriptBlock::Heading>) {
                value.level = static_cast<int>(in.number());
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Code>) {
                value.language = in.text();
            } else if constexpr (std::is_same_v<T, TranscriptBlock::List>) {
                value.marker = in.text();
            } else if constexpr (std::is_same_v<T, TranscriptBlock::TaskItem>) {
                value.checked = in.number() != 0;
            } else if constexpr (std::is_same_v<T, TranscriptTable>) {
                value.rows.resize(in.count(8));
                for (auto& row : value.rows) {
                    row = in.texts();
                }
                value.alignments.resize(in.count(8));
                for (auto& alignment : value.alignments) {
                    const auto read = in.number();
                    in.ok = in.ok && read <= static_cast<std::uint64_t>(TranscriptTable::Alignment::right);
                    alignment = static_cast<TranscriptTable::Alignment>(read);
                }
            } else if constexpr (std::is_same_v<T, TranscriptBlock::Image>) {
                const bool hasSource = in.number() != 0;
                std::string source = in.text();
                value.source = hasSource ? std::optional<std::string>(std::move(source)) : std::nullopt;
                value.alt = in.text();
            }
        },
        *kind);
    return kind;
}

} // namespace

std::string requestHead(const std::vector<std::string>& files, std::int64_t firstID)
{
    Writer out;
    out.texts(files);
    out.number(static_cast<std::uint64_t>(firstID));
    return std::move(out.bytes);
}

std::optional<Request> readRequest(std::string_view bytes)
{
    Reader in(bytes);
    Request request;
    request.files = in.texts();
    request.firstID = static_cast<std::int64_t>(in.number());
    request.text = in.rest();
    if (!in.ok) {
        return std::nullopt;
    }
    return request;
}

std::string answer(const ParsedMarkdown& parsed)
{
    Writer out;
    out.number(parsed.settled.bytes);
    out.number(parsed.settled.blocks);
    out.number(parsed.blocks.size());
    for (std::size_t i = 0; i < parsed.blocks.size(); ++i) {
        const auto& block = parsed.blocks[i];
        out.number(static_cast<std::uint64_t>(block.id));
        writeKind(out, block.kind);
        out.text(block.text);
        out.texts(i < parsed.pieces.size() ? parsed.pieces[i] : std::vector<std::string>());
    }
    return std::move(out.bytes);
}

std::optional<ParsedMarkdown> readAnswer(std::string_view bytes)
{
    Reader in(bytes);
    ParsedMarkdown parsed;
    parsed.settled.bytes = in.number();
    parsed.settled.blocks = in.number();
    const std::size_t blocks = in.count(32);
    parsed.blocks.reserve(blocks);
    parsed.pieces.reserve(blocks);
    for (std::size_t i = 0; i < blocks && in.ok; ++i) {
        TranscriptBlock block;
        block.id = static_cast<std::int64_t>(in.number());
        auto kind = readKind(in);
        if (!kind) {
            return std::nullopt;
        }
        block.kind = std::move(*kind);
        block.text = in.text();
        parsed.pieces.push_back(in.texts());
        parsed.blocks.push_back(std::move(block));
    }
    if (!in.ok || !in.atEnd()) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace MarkdownWire

} // namespace quillet
