#include "rpc/LineWriter.h"

#include "core/BenchTrace.h"
#include "core/WidePipe.h"

#include <malloc.h>

#include <cstdio>
#include <memory>

namespace quillet::host {

namespace {

// Lines the benchmark's trace notes when the reader has taken them whole.
constexpr std::size_t kTracedLineBytes = 1024 * 1024;
// Lines shorter than this are gathered into one write; a longer one goes
// out on its own rather than be copied.
constexpr std::size_t kGatheredLineBytes = 64 * 1024;
// One write gathers lines up to about this much.
constexpr std::size_t kWriteBytes = 1024 * 1024;
// Freeing a line this long leaves the allocator holding pages it may never
// hand out again: a large answer (or the several copies of its parts made
// while it was built) would keep the engine that much larger.
constexpr std::size_t kTrimmedLineBytes = 4 * 1024 * 1024;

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

void LineWriter::send(OutputLine line)
{
    if (m_failed || m_finishing) {
        return;
    }
    (line.shared ? line.tail : line.head).push_back('\n');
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
    if (bytes < kGatheredLineBytes && !m_queue.front().shared) {
        while (lines < m_queue.size() && m_queue[lines].size() < kGatheredLineBytes && !m_queue[lines].shared
               && bytes + m_queue[lines].size() <= kWriteBytes) {
            bytes += m_queue[lines].size();
            ++lines;
        }
    }
    m_writingOneLine = lines == 1;
    m_writing = std::move(m_queue.front());
    m_queue.pop_front();
    if (lines > 1) {
        m_writing.head.reserve(bytes);
        for (std::size_t i = 1; i < lines; ++i) {
            m_writing.head += m_queue.front().head;
            m_queue.pop_front();
        }
    }
    auto cancellable = m_cancellable;
    if (m_writing.shared) {
        writeShared();
        return;
    }
    m_stream->write_all_async(
        m_writing.head.data(), m_writing.head.size(),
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

void LineWriter::writeShared()
{
    // The shared part goes out from where it is, between the line's own
    // head and tail, in one write.
    m_vectors = {GOutputVector{m_writing.head.data(), m_writing.head.size()},
                 GOutputVector{m_writing.shared->data(), m_writing.shared->size()},
                 GOutputVector{m_writing.tail.data(), m_writing.tail.size()}};
    struct Pending {
        LineWriter* writer;
        Glib::RefPtr<Gio::Cancellable> cancellable;
    };
    g_output_stream_writev_all_async(
        m_stream->gobj(), m_vectors.data(), m_vectors.size(), G_PRIORITY_DEFAULT, m_cancellable->gobj(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            const bool ok = g_output_stream_writev_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
            if (error) {
                g_error_free(error);
            }
            if (!pending->cancellable->is_cancelled()) {
                pending->writer->written(ok);
            }
        },
        new Pending{this, m_cancellable});
}

void LineWriter::written(bool ok)
{
    if (ok && m_writingOneLine && BenchTrace::enabled() && m_writing.size() >= kTracedLineBytes) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "%.2f MB", double(m_writing.size()) / 1e6);
        BenchTrace::mark("engine-written", detail);
    }
    const std::size_t bytes = m_writing.size();
    const bool freesLargeText = bytes >= kTrimmedLineBytes && (!m_writing.shared || m_writing.shared.use_count() == 1);
    m_queuedBytes -= bytes;
    m_writing = OutputLine();
    if (freesLargeText) {
        malloc_trim(0);
    }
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
