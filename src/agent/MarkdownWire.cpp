/*
 * Turns Markdown text into packed blocks, and carries requests and answers between MarkdownProcess
 * and its helper as bytes. A request is the files and the first ID, then the text; an answer is
 * three numbers, then the blocks' packed records, which the reading side keeps in the string they
 * arrived in. Numbers take eight bytes, lowest first, and nothing marks a field's kind, so each
 * writing function and its reader must change together, in the same order. The length that
 * MarkdownProcess::parse puts before a request, and expects before an answer, is not added here.
 */
#include "agent/MarkdownWire.h"

#include "agent/InlinePieces.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quillet {

ParsedMarkdown ParsedMarkdown::of(std::string_view text, const std::vector<std::string>& files, std::int64_t firstID,
                                  const std::function<void()>& cmarkDone)
{
    ParsedMarkdown parsed;
    if (text.empty()) {
        // An empty text never reaches the parser, so the callback is called here, or its caller
        // would never hear that this stage is over.
        if (cmarkDone) {
            cmarkDone();
        }
        return parsed;
    }
    // Each block is packed as soon as it is marked up: a text of millions
    // of blocks is never held as TranscriptBlocks.
    for (const auto& block : TranscriptBlock::parse(text, parsed.settled, firstID, cmarkDone)) {
        const std::vector<std::string> markup
            = hasInlineText(block) ? InlinePieces::markup(block.text, files) : std::vector<std::string>();
        parsed.blocks.append(block, &markup, PackedBlocks::Markup::fresh);
    }
    return parsed;
}

ParsedMarkdown ParsedMarkdown::plain(std::string_view text)
{
    ParsedMarkdown parsed;
    if (text.empty()) {
        return parsed;
    }
    const std::vector<std::string> markup = InlinePieces::plainMarkup(text);
    // The whole text is one paragraph, however many pieces its markup is cut into.
    parsed.blocks.append(TranscriptBlock{0, TranscriptBlock::Paragraph{}, std::string(text)}, &markup,
                         PackedBlocks::Markup::fresh);
    return parsed;
}

namespace MarkdownWire {

namespace {

class Writer {
public:
    std::string bytes;

    void number(std::uint64_t value)
    {
        // 300, which is 0x012C, becomes the bytes 2C 01 and six zeros on any machine.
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

    // Once false it stays so: later reads give zeros and empty texts, so callers need to check it
    // only after their last read.
    bool ok = true;

    std::uint64_t number()
    {
        // m_at never passes the end, so this subtraction cannot wrap.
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
        // With 20 bytes left and a `least` of 8, a count of 2 passes and 3 fails. Dividing the
        // bytes left, not multiplying the count, keeps a huge count from overflowing.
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
        // Even an empty text takes the eight bytes of its length. The count is checked before the
        // vector is sized by it.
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
    // The text has no length of its own, so it must stay the last field.
    request.text = in.rest();
    if (!in.ok) {
        return std::nullopt;
    }
    return request;
}

std::string answerHead(const ParsedMarkdown& parsed)
{
    Writer out;
    out.number(parsed.settled.bytes);
    out.number(parsed.settled.blocks);
    out.number(parsed.blocks.size());
    return std::move(out.bytes);
}

std::string answer(const ParsedMarkdown& parsed)
{
    const std::string_view records = parsed.blocks.records();
    std::string bytes;
    bytes.reserve(24 + records.size());
    bytes += answerHead(parsed);
    bytes += records;
    return bytes;
}

std::optional<ParsedMarkdown> readAnswer(std::string bytes, std::size_t from)
{
    // substr would throw for a start past the end.
    if (from > bytes.size()) {
        return std::nullopt;
    }
    // This reads within `bytes`, so the numbers must be taken before the string is moved from
    // below. With `from` at 8, the records start at 32.
    Reader in(std::string_view(bytes).substr(from));
    ParsedMarkdown parsed;
    parsed.settled.bytes = in.number();
    parsed.settled.blocks = in.number();
    const std::uint64_t count = in.number();
    if (!in.ok) {
        return std::nullopt;
    }
    // The records are kept in the bytes read, not copied.
    auto blocks = PackedBlocks::take(std::move(bytes), from + 24,
                                     static_cast<std::size_t>(std::min<std::uint64_t>(count, SIZE_MAX)));
    if (!blocks) {
        return std::nullopt;
    }
    parsed.blocks = std::move(*blocks);
    return parsed;
}

} // namespace MarkdownWire

} // namespace quillet
