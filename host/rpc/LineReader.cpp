/*
 * Bytes from each asynchronous read pass through feed() to feedLines(), which hands complete lines
 * to the handlers, and the next read starts once that returns. A line that outgrows the cap moves
 * from m_buffer to m_scanner, which is kept only for its id. While paused, bytes collect in m_held
 * and an end in m_endHeld, and resume() replays them in that order before it reads again.
 */
#include "rpc/LineReader.h"

#include <glibmm/bytes.h>

namespace quillet::host {

namespace {
constexpr gsize kChunk = 64 * 1024;
}

LineReader::LineReader(size_t maxLine, Handlers handlers)
    : m_maxLine(maxLine)
    , m_handlers(std::move(handlers))
    , m_cancellable(Gio::Cancellable::create())
{
}

LineReader::~LineReader()
{
    m_cancellable->cancel();
}

void LineReader::start(Glib::RefPtr<Gio::InputStream> stream)
{
    m_stream = std::move(stream);
    readNext();
}

void LineReader::pause()
{
    m_paused = true;
}

void LineReader::resume()
{
    if (!m_paused) {
        return;
    }
    m_paused = false;
    if (m_feeding) {
        // Called from a line's handler: the feed under way goes on, and
        // its caller reads on.
        return;
    }
    // The held bytes move out first, because a handler may pause again during this feed, which
    // then appends the unread rest to m_held.
    if (!m_held.empty()) {
        std::string held;
        held.swap(m_held);
        feed(held);
    }
    if (m_paused || m_finished) {
        return;
    }
    if (m_endHeld) {
        // A read may still be under way if pause and resume both came while it ran, and a GIO
        // stream allows one pending operation at a time.
        finish();
    } else if (m_stream && !m_reading) {
        readNext();
    }
}

void LineReader::readNext()
{
    m_reading = true;
    // The cancellable outlives `this` only inside GIO; a cancelled read
    // reports an error that we must not act on, since we may be gone.
    auto cancellable = m_cancellable;
    m_stream->read_bytes_async(
        kChunk,
        [this, cancellable](Glib::RefPtr<Gio::AsyncResult>& result) {
            if (cancellable->is_cancelled()) {
                return;
            }
            m_reading = false;
            Glib::RefPtr<Glib::Bytes> bytes;
            try {
                bytes = m_stream->read_bytes_finish(result);
            } catch (const Glib::Error&) {
                bytes.reset();
            }
            gsize size = 0;
            const auto* data = bytes ? static_cast<const char*>(bytes->get_data(size)) : nullptr;
            if (data == nullptr || size == 0) {
                if (m_paused) {
                    m_endHeld = true;
                } else {
                    finish();
                }
                return;
            }
            feed(std::string_view(data, size));
            if (!m_finished && !m_paused && !m_reading) {
                readNext();
            }
        },
        m_cancellable);
}

void LineReader::feed(std::string_view bytes)
{
    // A handler may call feed() itself; only the outermost call clears the flag, so resume() still
    // sees the feed under way.
    const bool outer = !m_feeding;
    m_feeding = true;
    feedLines(bytes);
    if (outer) {
        m_feeding = false;
    }
}

void LineReader::feedLines(std::string_view bytes)
{
    while (!bytes.empty() && !m_finished) {
        if (m_paused) {
            // Checked before each line: if the handler of "a" pauses during "a\nb\n", then "b\n"
            // is held.
            m_held.append(bytes);
            return;
        }
        const size_t newline = bytes.find('\n');
        const std::string_view part = bytes.substr(0, newline);
        if (m_discarding) {
            m_scanner.feed(part);
        } else if (m_buffer.size() + part.size() > m_maxLine) {
            m_discarding = true;
            m_scanner.reset();
            m_scanner.feed(m_buffer);
            m_scanner.feed(part);
            // Swapping with a temporary gives the memory back, which clear() need not do.
            std::string().swap(m_buffer);
        } else {
            m_buffer.append(part);
        }
        if (newline == std::string_view::npos) {
            return;
        }
        bytes.remove_prefix(newline + 1);
        if (m_discarding) {
            // The state is reset before the handler runs, so a feed from inside it starts on a
            // fresh line.
            m_discarding = false;
            auto id = m_scanner.id();
            m_scanner.reset();
            m_handlers.overlong(std::move(id));
        } else {
            std::string line;
            line.swap(m_buffer);
            m_handlers.line(std::move(line));
        }
    }
}

void LineReader::finish()
{
    if (m_finished) {
        return;
    }
    if (m_discarding) {
        m_discarding = false;
        m_handlers.overlong(m_scanner.id());
    } else if (!m_buffer.empty()) {
        std::string line;
        line.swap(m_buffer);
        m_handlers.line(std::move(line));
    }
    // Set after the last line but before end(), so a repeated finish() does not report the end
    // twice.
    m_finished = true;
    m_handlers.end();
}

} // namespace quillet::host
