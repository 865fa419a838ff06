#pragma once

// One message for the diff page as the text it travels as. The text is
// shared, never copied: the view keeps it to send again after a failure and
// lends it to WebKit for the call, and a large snapshot is encoded once on a
// worker thread (ReviewPageCoordinator) and handed over as it is.

#include "core/DiffRecords.h"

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

struct EncodedPush {
    // The message's "type"; empty when it has none.
    std::string type;
    // Compact JSON; invalid UTF-8 in strings is replaced, never thrown.
    std::shared_ptr<const std::string> text;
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
};

} // namespace quillet
