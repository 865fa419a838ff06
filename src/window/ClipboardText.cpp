/*
 * Reads clipboard text through a chain of asynchronous GIO calls. The clipboard yields a stream,
 * then readNextChunk and chunkRead alternate until the stream ends or the text outgrows the limit.
 * One heap-allocated ClipboardRead carries the state: each callback takes ownership of it from the
 * user data and either hands it to the next call or lets it die, which delivers the result.
 */
#include "window/ClipboardText.h"

#include <algorithm>
#include <memory>

namespace quillet {

namespace {

// Reads of a pipe from another program come in pieces of at most this.
constexpr std::size_t kClipboardChunkBytes = 65536;

// One read in progress; `done` is called as it is destroyed.
struct ClipboardRead {
    std::size_t limit = 0;
    GCancellable* cancellable = nullptr;
    std::function<void(std::optional<ClipboardText>)> done;
    GInputStream* stream = nullptr;
    ClipboardText read;
    // Set once the stream has ended or the limit was passed. While it is false, destruction
    // reports nothing, which is how a failed open, a read error and a cancellation all end.
    bool ended = false;

    ~ClipboardRead()
    {
        if (stream) {
            g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
            g_object_unref(stream);
        }
        done(ended ? std::optional(std::move(read)) : std::nullopt);
        if (cancellable) {
            g_object_unref(cancellable);
        }
    }
};

void readNextChunk(std::unique_ptr<ClipboardRead> read);

void chunkRead(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    if (!bytes) {
        return;
    }
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    read->read.bytes.append(chunk, size);
    g_bytes_unref(bytes);
    if (size == 0 || read->read.bytes.size() > read->limit) {
        read->read.whole = size == 0;
        read->ended = true;
        return;
    }
    readNextChunk(std::move(read));
}

void readNextChunk(std::unique_ptr<ClipboardRead> read)
{
    // Asks for at most one byte past the limit, enough to tell a text that fits from a longer one:
    // with a limit of 100000 and 65536 bytes held, it asks for 34465.
    const auto wanted = std::min(kClipboardChunkBytes, read->limit + 1 - read->read.bytes.size());
    // Both pointers are copied out first, because release() may be evaluated before the other
    // arguments and leave `read` empty.
    GInputStream* stream = read->stream;
    GCancellable* cancellable = read->cancellable;
    g_input_stream_read_bytes_async(stream, wanted, G_PRIORITY_DEFAULT, cancellable, chunkRead, read.release());
}

void streamOpened(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
    read->stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
    if (read->stream) {
        readNextChunk(std::move(read));
    }
}

} // namespace

void readClipboardText(GdkClipboard* clipboard, std::size_t limit, GCancellable* cancellable,
                       std::function<void(std::optional<ClipboardText>)> done)
{
    auto read = std::make_unique<ClipboardRead>();
    read->limit = limit;
    read->cancellable = cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr;
    read->done = std::move(done);
    static const char* kTextTypes[] = {"text/plain;charset=utf-8", nullptr};
    gdk_clipboard_read_async(clipboard, kTextTypes, G_PRIORITY_DEFAULT, cancellable, streamOpened, read.release());
}

} // namespace quillet
