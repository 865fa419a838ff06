#include "window/EncodedPush.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <string_view>

namespace quillet {

namespace {

using Json = nlohmann::json;

std::string dumped(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Stands for the diff text in the frame; control characters, so that no
// other string of a message dumps to the same quoted text by chance (and
// if one does, the message is encoded whole instead).
constexpr const char* kPatchPlaceholder = "\x01quillet-diff-text\x02";

// Stands for the diff's file list in the frame, like the diff text's.
constexpr const char* kFilesPlaceholder = "\x01quillet-diff-files\x02";
constexpr const char* kWholeFilesPlaceholder = "\x01quillet-whole-files\x02";

// How much of the diff text is escaped at a time.
constexpr std::size_t kEscapedPieceBytes = 64 * 1024;

// Where the piece of `text` escaped at once from `start` ends. Pieces are
// cut just before a line feed: one in the middle of a bad sequence ends it
// there either way, so escaping piece by piece writes what escaping the
// whole text at once would (invalid UTF-8 replaced alike).
std::size_t pieceEnd(std::string_view text, std::size_t start)
{
    if (text.size() - start <= kEscapedPieceBytes) {
        return text.size();
    }
    const std::size_t cut = text.find('\n', start + kEscapedPieceBytes);
    return cut == std::string_view::npos ? text.size() : cut;
}

// The piece quoted, exactly as dump() writes it: its inside is all but the
// first and last byte.
std::string quotedPiece(std::string_view text, std::size_t start, std::size_t end)
{
    return dumped(Json(std::string(text.substr(start, end - start))));
}

// Appends `text` escaped as the inside of a JSON string, a piece at a time.
void appendEscaped(std::string& out, std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = pieceEnd(text, start);
        const std::string piece = quotedPiece(text, start, end);
        out.append(piece, 1, piece.size() - 2);
        start = end;
    }
}

// Appends `files` as a JSON array, exactly as dump() writes the array
// whole: compact, items joined by commas.
void appendFiles(std::string& out, const std::vector<DiffFile>& files)
{
    out += '[';
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += dumped(files[i].toJson());
    }
    out += ']';
}

// Where the quoted stand-in `placeholder` is in `text`; nothing when it is
// missing or found more than once.
std::optional<std::size_t> onlyPlace(const std::string& text, const std::string& quoted)
{
    const std::size_t at = text.find(quoted);
    if (at == std::string::npos || text.find(quoted, at + 1) != std::string::npos) {
        return std::nullopt;
    }
    return at;
}

// A stand-in's place in the encoded frame, and what is written there: a
// file list, or the diff text when `list` is none.
struct Splice {
    std::size_t at = 0;
    std::size_t length = 0;
    const std::vector<DiffFile>* list = nullptr;
};

// Writes `text` into `out` with each stand-in replaced: a file list where
// it stood, and the diff text by `writePatch(out)`.
template <class WritePatch>
void writeSpliced(const std::string& text, std::vector<Splice> splices, std::string& out, WritePatch&& writePatch)
{
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
    std::size_t copied = 0;
    for (const auto& splice : splices) {
        out.append(text, copied, splice.at - copied);
        if (splice.list != nullptr) {
            appendFiles(out, *splice.list);
        } else {
            writePatch(out);
        }
        copied = splice.at + splice.length;
    }
    out.append(text, copied, std::string::npos);
}

std::size_t listedFiles(const std::vector<Splice>& splices)
{
    std::size_t listed = 0;
    for (const auto& splice : splices) {
        listed += splice.list != nullptr ? splice.list->size() : 0;
    }
    return listed;
}

// `text` with each stand-in replaced by what it stands for.
std::string splicedWhole(const std::string& text, std::vector<Splice> splices, const std::string& patch)
{
    std::string out;
    out.reserve(text.size() + patch.size() + patch.size() / 8 + listedFiles(splices) * 160 + 64);
    writeSpliced(text, std::move(splices), out, [&](std::string& written) {
        written += '"';
        appendEscaped(written, patch);
        written += '"';
    });
    return out;
}

// The same in parts: the diff text is not written but shared, to be escaped
// as the text is read.
SplicedText splicedParts(const std::string& text, std::vector<Splice> splices, const SharedText& patch)
{
    SplicedText result;
    std::string out;
    out.reserve(text.size() + listedFiles(splices) * 160 + 64);
    writeSpliced(text, std::move(splices), out, [&](std::string& written) {
        written += '"';
        result.parts.push_back(SplicedText::Part{std::move(written), patch});
        written.assign(1, '"');
    });
    result.parts.push_back(SplicedText::Part{std::move(out), {}});
    return result;
}

// Where each stand-in of a snapshot frame is in `text`, the frame encoded
// with the lists' and the diff text's stand-ins; none when one of them is
// missing or found more than once.
std::optional<std::vector<Splice>> snapshotSplices(const std::string& text, const std::vector<DiffFile>& files,
                                                   const std::vector<DiffFile>& wholeFiles)
{
    std::vector<Splice> splices;
    for (const auto& [placeholder, list] :
         {std::pair{kFilesPlaceholder, &files}, std::pair{kWholeFilesPlaceholder, &wholeFiles},
          std::pair{kPatchPlaceholder, static_cast<const std::vector<DiffFile>*>(nullptr)}}) {
        const std::string quoted = dumped(Json(placeholder));
        const auto at = onlyPlace(text, quoted);
        if (!at) {
            return std::nullopt;
        }
        splices.push_back(Splice{*at, quoted.size(), list});
    }
    return splices;
}

void putPlaceholders(Json& frame)
{
    frame["diff"]["files"] = kFilesPlaceholder;
    frame["wholeFiles"] = kWholeFilesPlaceholder;
    frame["diff"]["patch"] = kPatchPlaceholder;
}

// The snapshot frame encoded with stand-ins for its lists and diff text,
// and where each stand-in is. None when another string of the message
// reads like a stand-in: `frame` then holds the lists themselves, and only
// the diff text is left to splice.
std::optional<std::pair<EncodedPush, std::vector<Splice>>>
framedSnapshot(Json& frame, const std::vector<DiffFile>& files, const std::vector<DiffFile>& wholeFiles)
{
    putPlaceholders(frame);
    EncodedPush push = EncodedPush::encode(frame);
    push.showsFiles = !files.empty();
    auto splices = snapshotSplices(*push.text, files, wholeFiles);
    if (!splices) {
        frame["diff"]["files"] = encodeJson(files);
        frame["wholeFiles"] = encodeJson(wholeFiles);
        return std::nullopt;
    }
    return std::pair{std::move(push), std::move(*splices)};
}

} // namespace

GBytes* lendBytes(const std::shared_ptr<const std::string>& text, bool withNul)
{
    auto* held = new std::shared_ptr<const std::string>(text);
    return g_bytes_new_with_free_func(
        (*held)->c_str(), (*held)->size() + (withNul ? 1 : 0),
        [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
}

EncodedPush EncodedPush::encode(const nlohmann::json& message)
{
    EncodedPush push;
    if (const auto type = message.find("type"); type != message.end() && type->is_string()) {
        push.type = type->get<std::string>();
    }
    if (push.type == "snapshot") {
        const auto diff = message.find("diff");
        push.showsFiles
            = diff != message.end() && diff->is_object() && diff->contains("files") && !(*diff)["files"].empty();
    } else if (push.type == "focusFile") {
        push.focusPath = message.value("path", std::string());
    }
    push.text = std::make_shared<const std::string>(dumped(message));
    return push;
}

EncodedPush EncodedPush::encodeSnapshot(nlohmann::json frame, const std::string& patch)
{
    frame["diff"]["patch"] = kPatchPlaceholder;
    EncodedPush push = encode(frame);
    const std::string quoted = dumped(Json(kPatchPlaceholder));
    const auto at = onlyPlace(*push.text, quoted);
    if (!at) {
        frame["diff"]["patch"] = patch;
        return encode(frame);
    }
    push.text = std::make_shared<const std::string>(splicedWhole(*push.text, {Splice{*at, quoted.size()}}, patch));
    return push;
}

EncodedPush EncodedPush::encodeSnapshot(nlohmann::json frame, const std::vector<DiffFile>& files,
                                        const std::vector<DiffFile>& wholeFiles, const std::string& patch)
{
    auto framed = framedSnapshot(frame, files, wholeFiles);
    if (!framed) {
        return encodeSnapshot(std::move(frame), patch);
    }
    auto& [push, splices] = *framed;
    push.text = std::make_shared<const std::string>(splicedWhole(*push.text, std::move(splices), patch));
    return std::move(push);
}

EncodedPush EncodedPush::encodeSplicedSnapshot(nlohmann::json frame, const std::vector<DiffFile>& files,
                                               const std::vector<DiffFile>& wholeFiles, const SharedText& patch)
{
    auto framed = framedSnapshot(frame, files, wholeFiles);
    if (!framed) {
        // Rare enough (a path that reads like a stand-in) to take the whole text.
        return encodeSnapshot(std::move(frame), patch);
    }
    auto& [push, splices] = *framed;
    push.spliced = std::make_shared<const SplicedText>(splicedParts(*push.text, std::move(splices), patch));
    push.text.reset();
    return std::move(push);
}

std::size_t EncodedPush::size() const noexcept
{
    if (text) {
        return text->size();
    }
    std::size_t size = 0;
    if (spliced) {
        for (const auto& part : spliced->parts) {
            size += part.written.size() + part.escaped.size();
        }
    }
    return size;
}

std::string SplicedText::joined() const
{
    std::size_t size = 0;
    for (const auto& part : parts) {
        size += part.written.size() + part.escaped.size() + part.escaped.size() / 8;
    }
    std::string out;
    out.reserve(size);
    for (const auto& part : parts) {
        out += part.written;
        appendEscaped(out, part.escaped.str());
    }
    return out;
}

std::size_t SplicedText::Reader::read(char* buffer, std::size_t count)
{
    std::size_t copied = 0;
    while (copied < count) {
        // The piece's inside: all but its quotes.
        if (m_pieceRead + 1 < m_piece.size()) {
            const std::size_t taken = std::min(count - copied, m_piece.size() - 1 - m_pieceRead);
            std::memcpy(buffer + copied, m_piece.data() + m_pieceRead, taken);
            m_pieceRead += taken;
            copied += taken;
            continue;
        }
        if (m_part >= m_text->parts.size()) {
            break;
        }
        const Part& part = m_text->parts[m_part];
        if (!m_inEscaped) {
            const std::size_t taken = std::min(count - copied, part.written.size() - m_offset);
            std::memcpy(buffer + copied, part.written.data() + m_offset, taken);
            m_offset += taken;
            copied += taken;
            if (m_offset == part.written.size()) {
                m_inEscaped = true;
                m_offset = 0;
            }
            continue;
        }
        const std::string_view source = part.escaped.str();
        if (m_offset >= source.size()) {
            ++m_part;
            m_inEscaped = false;
            m_offset = 0;
            continue;
        }
        const std::size_t end = pieceEnd(source, m_offset);
        m_piece = quotedPiece(source, m_offset, end);
        m_pieceRead = 1;
        m_offset = end;
    }
    if (m_part >= m_text->parts.size()) {
        // Read to its end: the piece's room goes.
        std::string().swap(m_piece);
    }
    return copied;
}

} // namespace quillet
