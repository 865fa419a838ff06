#pragma once

#include "rpc/RequestIdScanner.h"

#include <giomm/cancellable.h>
#include <giomm/inputstream.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::host {

// Cuts a byte stream into newline-terminated lines without ever holding more
// than `maxLine` bytes of one line: a longer line is skipped as it streams
// past and reported once its end arrives, with the request id found in it.
class LineReader {
public:
    struct Handlers {
        std::function<void(std::string line)> line;
        // An over-long line was dropped; `id` is its top-level "id" if seen.
        std::function<void(std::optional<nlohmann::json> id)> overlong;
        // End of input (or a read error).
        std::function<void()> end;
    };

    LineReader(size_t maxLine, Handlers handlers);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Reads `stream` asynchronously on the main context until its end.
    void start(Glib::RefPtr<Gio::InputStream> stream);
    // No line is handed on from now until resume(), and no more is read:
    // the writer on the other side blocks once the pipe is full. What a
    // read already took waits here, at most one read's worth.
    void pause();
    // Hands on what waited and reads on.
    void resume();
    bool paused() const { return m_paused; }
    // A new cap for the lines from now on.
    void setMaxLine(size_t maxLine) { m_maxLine = maxLine; }

    // The framing on its own, for callers that already have the bytes.
    void feed(std::string_view bytes);
    // End of input: a last line without its newline still counts.
    void finish();

private:
    void readNext();
    void feedLines(std::string_view bytes);

    size_t m_maxLine;
    Handlers m_handlers;
    std::string m_buffer;       // bytes of the current line so far
    bool m_discarding = false;  // inside a line longer than m_maxLine
    RequestIdScanner m_scanner; // id of the line being discarded
    bool m_finished = false;
    bool m_paused = false;
    bool m_reading = false; // a read is on its way
    bool m_feeding = false; // inside feed()
    std::string m_held;     // bytes read while paused
    bool m_endHeld = false; // the end came while paused
    Glib::RefPtr<Gio::InputStream> m_stream;
    Glib::RefPtr<Gio::Cancellable> m_cancellable;
};

} // namespace quillet::host
