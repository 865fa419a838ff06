#pragma once

#include <gdk/gdk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quillet {

// What a bounded read of the clipboard's text came to.
struct ClipboardText {
    // The bytes read as the clipboard's owner sent them (not checked as
    // UTF-8): the whole text, or, when it is longer than the bound, more
    // than the bound's worth of its start.
    std::string bytes;
    bool whole = false;
};

// Reads the clipboard's text as UTF-8, asynchronously and no further than
// a chunk past `limit` bytes: GTK's own reads take in and convert all of
// it, megabytes when another program copied a log. `done` is called once,
// with nothing when there was no text to read, its owner failed to send it
// or `cancellable` (which may be null) was cancelled; until then the read
// holds a reference to `cancellable`.
void readClipboardText(GdkClipboard* clipboard, std::size_t limit, GCancellable* cancellable,
                       std::function<void(std::optional<ClipboardText>)> done);

} // namespace quillet
