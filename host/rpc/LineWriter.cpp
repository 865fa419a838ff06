#include "rpc/LineWriter.h"

#include "core/BenchTrace.h"
#include "core/WidePipe.h"

#include <cstdio>

namespace quillet::host {

namespace {

// Lines the benchmark's trace notes when the reader has taken them whole.
constexpr std::size_t kTracedLineBytes = 1024 * 1024;
// Lines shorter than this are gathered into one write; a longer one goes
// out on its own rather than be copied.
constexpr std::size_t kGatheredLineBytes = 64 * 1024;
// One write gathers lines up to about this much.
constexpr std::size_t kWriteBytes = 1024 * 1024;

} // namespace

LineWriter::LineWriter(Glib::RefPtr<Gio::OutputStream> stream, std::function<void()> broken)
    : m_stream(std::move(stream))
    , m_broken(std::move(broken))
    , m_cancellable(Gio::Cancellable::create())
{
    // A multi-megabyte answer crosses to the reader in far fewer hand-offs.
    widenPipe(G_OBJECT(m_stream->gobj()));
}

LineWriter::~LineWriter()
{
    m_cancellable->cancel();
}

void LineWriter::send(std::string line)
{
    if (m_failed || m_finishing) {
        return;
    }
    line.push_back('\n');
    m_queuedBytes += line.size();
    m_queue.push_back(std::move(line));
    if (!m_busy) {
        writeNext();
    }
    updateBacklog();
}

void LineWriter::watchBacklog(std::size_t high, std::size_t low, std::function<void(bool backlogged)> changed)
{
    m_backlogHigh = high;
    m_backlogLow = low < high ? low : high;
    m_backlogChanged = std::move(changed);
    updateBacklog();
}

void LineWriter::updateBacklog()
{
    if (m_backlogHigh == 0) {
        return;
    }
    const bool backlogged = m_backlogged ? m_queuedBytes > m_backlogLow : m_queuedBytes >= m_backlogHigh;
    if (backlogged != m_backlogged) {
        m_backlogged = backlogged;
        if (m_backlogChanged) {
            m_backlogChanged(backlogged);
        }
    }
}

void LineWriter::finish()
{
    if (m_finishing) {
        return;
    }
    m_finishing = true;
    if (!m_busy) {
        try {
            m_stream->close();
        } catch (const Glib::Error&) {
        }
    }
}

void LineWriter::writeNext()
{
    m_busy = true;
    std::size_t lines = 1;
    std::size_t bytes = m_queue.front().size();
    if (bytes < kGatheredLineBytes) {
        while (lines < m_queue.size() && m_queue[lines].size() < kGatheredLineBytes
               && bytes + m_queue[lines].size() <= kWriteBytes) {
            bytes += m_queue[lines].size();
            ++lines;
        }
    }
    m_writingOneLine = lines == 1;
    m_writing = std::move(m_queue.front());
    m_queue.pop_front();
    if (lines > 1) {
        m_writing.reserve(bytes);
        for (std::size_t i = 1; i < lines; ++i) {
            m_writing += m_queue.front();
            m_queue.pop_front();
        }
    }
    auto cancellable = m_cancellable;
    m_stream->write_all_async(
        m_writing.data(), m_writing.size(),
        [this, cancellable](Glib::RefPtr<Gio::AsyncResult>& result) {
            if (cancellable->is_cancelled()) {
                return;
            }
            bool ok = false;
            try {
                gsize written = 0;
                ok = m_stream->write_all_finish(result, written);
            } catch (const Glib::Error&) {
                ok = false;
            }
            written(ok);
        },
        m_cancellable);
}

void LineWriter::written(bool ok)
{
    if (ok && m_writingOneLine && BenchTrace::enabled() && m_writing.size() >= kTracedLineBytes) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "%.2f MB", double(m_writing.size()) / 1e6);
        BenchTrace::mark("engine-written", detail);
    }
    m_queuedBytes -= m_writing.size();
    std::string().swap(m_writing);
    if (!ok) {
        m_failed = true;
        m_busy = false;
        m_queue.clear();
        m_queuedBytes = 0;
        updateBacklog();
        if (m_broken) {
            m_broken();
        }
        return;
    }
    if (m_queue.empty()) {
        m_busy = false;
        if (m_finishing) {
            try {
                m_stream->close();
            } catch (const Glib::Error&) {
            }
        }
    } else {
        writeNext();
    }
    updateBacklog();
}

} // namespace quillet::host
