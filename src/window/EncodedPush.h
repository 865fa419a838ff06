#pragma once

// One message for the diff page as the text it travels as. The text is
// shared, never copied: the view keeps it to send again after a failure and
// lends it to WebKit for the call. A large snapshot is encoded on a worker
// thread (ReviewPageCoordinator) all but its diff text, which is escaped
// only as the page reads the message.

#include "core/DiffRecords.h"
#include "core/SharedText.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GBytes GBytes;

namespace quillet {

// The text's bytes lent to GLib without a copy: the bytes keep the text
// alive for as long as they are held. With `withNul`, the terminating NUL
// is counted in.
GBytes* lendBytes(const std::shared_ptr<const std::string>& text, bool withNul);

// A message's text in parts, each a text already written followed by one
// escaped as the inside of a JSON string only as it is read: a large
// snapshot's diff text is the review's own, shared, so the message holds
// no copy of it, escaped or not, while it waits and while the page reads it.
struct SplicedText {
    struct Part {
        std::string written;
        SharedText escaped;
    };
    std::vector<Part> parts;

    // The whole text, as the message encoded at once reads.
    std::string joined() const;

    // Reads the text from its start, escaping one piece of a part at a time;
    // the piece being read is all it holds beside the parts. Not shared
    // between threads, but may move between them.
    class Reader {
    public:
        explicit Reader(std::shared_ptr<const SplicedText> text) : m_text(std::move(text)) {}
        // Copies up to `count` bytes into `buffer`; 0 at the end.
        std::size_t read(char* buffer, std::size_t count);

    private:
        std::shared_ptr<const SplicedText> m_text;
        std::size_t m_part = 0;
        bool m_inEscaped = false;
        // Where the part's written text, or its escaped text's source, is read next.
        std::size_t m_offset = 0;
        // The escaped piece being read, and how much of it has been.
        std::string m_piece;
        std::size_t m_pieceRead = 0;
    };
};

struct EncodedPush {
    // The message's "type"; empty when it has none.
    std::string type;
    // Compact JSON; invalid UTF-8 in strings is replaced, never thrown.
    // None when the message is spliced.
    std::shared_ptr<const std::string> text;
    // The same text in parts, for a snapshot escaped only as the page reads
    // it (encodeSplicedSnapshot); such a message always goes by fetch.
    std::shared_ptr<const SplicedText> spliced;
    // For the benchmark's trace: whether a snapshot shows any file, and the
    // path a "focusFile" brings into view.
    bool showsFiles = false;
    std::optional<std::string> focusPath;

    // Safe on any thread.
    static EncodedPush encode(const nlohmann::json& message);

    // A "snapshot" message whose diff text is kept out of the tree: `frame`
    // is the message with an empty "diff"."patch" (PagePush::snapshotFrame),
    // and `patch` is written in its place as it is escaped. The text is the
    // same as encode() of the whole message, without the tree holding a
    // copy of the diff text. Safe on any thread.
    static EncodedPush encodeSnapshot(nlohmann::json frame, const std::string& patch);
    // The same, with the diff's files and the whole-file list also kept
    // out of the tree: `frame`'s "diff"."files" and "wholeFiles" are
    // replaced by `files` and `wholeFiles`, written in one file at a time,
    // so a large diff's file lists are never held as trees. Safe on any
    // thread.
    static EncodedPush encodeSnapshot(nlohmann::json frame, const std::vector<DiffFile>& files,
                                      const std::vector<DiffFile>& wholeFiles, const std::string& patch);
    // The same message spliced: the diff text stays the shared `patch`,
    // escaped only as the text is read (SplicedText::Reader). Safe on any
    // thread.
    static EncodedPush encodeSplicedSnapshot(nlohmann::json frame, const std::vector<DiffFile>& files,
                                             const std::vector<DiffFile>& wholeFiles, const SharedText& patch);

    // Whether the message still has its text, whole or spliced.
    bool held() const noexcept { return text != nullptr || spliced != nullptr; }
    // Lets go of the text.
    void release() noexcept
    {
        text.reset();
        spliced.reset();
    }
    // The size of the text; for a spliced one, of its written parts and the
    // unescaped texts.
    std::size_t size() const noexcept;
};

} // namespace quillet
