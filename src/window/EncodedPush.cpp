#include "window/EncodedPush.h"

#include <glib.h>

#include <algorithm>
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

// Appends `text` escaped as the inside of a JSON string, exactly as dump()
// writes it (invalid UTF-8 replaced), a piece at a time. Pieces are cut just
// before a line feed: one in the middle of a bad sequence ends it there
// either way, so escaping piece by piece writes what escaping the whole text
// at once would.
void appendEscaped(std::string& out, std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.size();
        if (end - start > kEscapedPieceBytes) {
            const std::size_t cut = text.find('\n', start + kEscapedPieceBytes);
            end = cut == std::string_view::npos ? text.size() : cut;
        }
        const std::string piece = dumped(Json(std::string(text.substr(start, end - start))));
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

// `text` with each stand-in replaced by what it stands for.
std::string spliced(const std::string& text, std::vector<Splice> splices, const std::string& patch)
{
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
    std::size_t listed = 0;
    for (const auto& splice : splices) {
        listed += splice.list != nullptr ? splice.list->size() : 0;
    }
    std::string out;
    out.reserve(text.size() + patch.size() + patch.size() / 8 + listed * 160 + 64);
    std::size_t copied = 0;
    for (const auto& splice : splices) {
        out.append(text, copied, splice.at - copied);
        if (splice.list != nullptr) {
            appendFiles(out, *splice.list);
        } else {
            out += '"';
            appendEscaped(out, patch);
            out += '"';
        }
        copied = splice.at + splice.length;
    }
    out.append(text, copied, std::string::npos);
    return out;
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
    push.text = std::make_shared<const std::string>(spliced(*push.text, {Splice{*at, quoted.size()}}, patch));
    return push;
}

EncodedPush EncodedPush::encodeSnapshot(nlohmann::json frame, const std::vector<DiffFile>& files,
                                        const std::vector<DiffFile>& wholeFiles, const std::string& patch)
{
    frame["diff"]["files"] = kFilesPlaceholder;
    frame["wholeFiles"] = kWholeFilesPlaceholder;
    frame["diff"]["patch"] = kPatchPlaceholder;
    EncodedPush push = encode(frame);
    push.showsFiles = !files.empty();
    const std::string& text = *push.text;

    std::vector<Splice> splices;
    for (const auto& [placeholder, list] :
         {std::pair{kFilesPlaceholder, &files}, std::pair{kWholeFilesPlaceholder, &wholeFiles},
          std::pair{kPatchPlaceholder, static_cast<const std::vector<DiffFile>*>(nullptr)}}) {
        const std::string quoted = dumped(Json(placeholder));
        const auto at = onlyPlace(text, quoted);
        if (!at) {
            // Another string of the message reads like a stand-in: the lists
            // go into the tree and the diff text is spliced as usual.
            frame["diff"]["files"] = encodeJson(files);
            frame["wholeFiles"] = encodeJson(wholeFiles);
            return encodeSnapshot(std::move(frame), patch);
        }
        splices.push_back(Splice{*at, quoted.size(), list});
    }
    push.text = std::make_shared<const std::string>(spliced(text, std::move(splices), patch));
    return push;
}

} // namespace quillet
