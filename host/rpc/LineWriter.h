#pragma once

#include "rpc/OutputLine.h"

#include <giomm/cancellable.h>
#include <giomm/outputstream.h>

#include <gio/gio.h>

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace quillet::host {

// Writes whole lines to a stream asynchronously and in the order they were
// queued, so concurrent requests never interleave their output and a slow
// reader never blocks the main loop. Every line queued while a write is on
// its way goes out in the next write: a burst of small lines costs a few
// writes, not one turn of the loop each.
class LineWriter {
public:
    // `broken` runs once when a write fails (the reader went away).
    LineWriter(Glib::RefPtr<Gio::OutputStream> stream, std::function<void()> broken);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues `line` followed by a newline. Once a line of a few megabytes
    // is written and its memory freed, the memory goes back to the system.
    void send(OutputLine line);
    // Bytes queued and not yet taken by the reader.
    std::size_t queuedBytes() const { return m_queuedBytes; }
    // `changed(true)` runs once the queue holds `high` bytes or more,
    // `changed(false)` once it is back to `low` or fewer: whoever feeds the
    // writer from outside input holds that input back in between.
    void watchBacklog(std::size_t high, std::size_t low, std::function<void(bool backlogged)> changed);
    bool backlogged() const { return m_backlogged; }
    // Closes the stream once every queued line is written; later lines are
    // dropped. A child reading the stream then sees its end of input.
    void finish();

private:
    void writeNext();
    void writeShared();
    void written(bool ok);
    void updateBacklog();

    Glib::RefPtr<Gio::OutputStream> m_stream;
    std::function<void()> m_broken;
    std::deque<OutputLine> m_queue;           // lines not yet handed to a write
    OutputLine m_writing;                     // the bytes of the write on its way
    std::array<GOutputVector, 3> m_vectors{}; // ... when they are a shared line's parts
    bool m_writingOneLine = false;            // ... and they are one line
    std::size_t m_queuedBytes = 0;            // m_queue and m_writing together
    bool m_busy = false;                      // a write is on its way
    bool m_failed = false;
    bool m_finishing = false;      // close once the queue is empty
    std::size_t m_backlogHigh = 0; // 0: nobody watches
    std::size_t m_backlogLow = 0;
    bool m_backlogged = false;
    std::function<void(bool)> m_backlogChanged;
    Glib::RefPtr<Gio::Cancellable> m_cancellable;
};

} // namespace quillet::host
