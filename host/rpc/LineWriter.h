#pragma once

#include <giomm/cancellable.h>
#include <giomm/outputstream.h>

#include <deque>
#include <functional>
#include <string>

namespace quillet::host {

// Writes whole lines to a stream asynchronously, one at a time and in the
// order they were queued, so concurrent requests never interleave their
// output and a slow reader never blocks the main loop.
class LineWriter {
public:
    // `broken` runs once when a write fails (the reader went away).
    LineWriter(Glib::RefPtr<Gio::OutputStream> stream, std::function<void()> broken);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues `line` followed by a newline.
    void send(std::string line);
    size_t queued() const { return m_queue.size(); }
    // Closes the stream once every queued line is written; later lines are
    // dropped. A child reading the stream then sees its end of input.
    void finish();

private:
    void writeFront();

    Glib::RefPtr<Gio::OutputStream> m_stream;
    std::function<void()> m_broken;
    std::deque<std::string> m_queue;   // the front one is being written
    bool m_writing = false;
    bool m_failed = false;
    bool m_finishing = false;          // close once the queue is empty
    Glib::RefPtr<Gio::Cancellable> m_cancellable;
};

} // namespace quillet::host
