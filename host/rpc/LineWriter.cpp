#include "rpc/LineWriter.h"

#include "core/BenchTrace.h"
#include "core/WidePipe.h"

#include <cstdio>

namespace quillet::host {

namespace {

// Lines the benchmark's trace notes when the reader has taken them whole.
constexpr std::size_t kTracedLineBytes = 1024 * 1024;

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
    m_queue.push_back(std::move(line));
    if (!m_writing) {
        writeFront();
    }
}

void LineWriter::finish()
{
    if (m_finishing) {
        return;
    }
    m_finishing = true;
    if (!m_writing) {
        try {
            m_stream->close();
        } catch (const Glib::Error&) {
        }
    }
}

void LineWriter::writeFront()
{
    m_writing = true;
    auto cancellable = m_cancellable;
    // The deque keeps the front string in place while later lines are
    // queued behind it.
    const std::string& line = m_queue.front();
    m_stream->write_all_async(
        line.data(), line.size(),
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
            if (ok && BenchTrace::enabled() && m_queue.front().size() >= kTracedLineBytes) {
                char detail[64];
                std::snprintf(detail, sizeof detail, "%.2f MB", double(m_queue.front().size()) / 1e6);
                BenchTrace::mark("engine-written", detail);
            }
            m_queue.pop_front();
            if (!ok) {
                m_failed = true;
                m_writing = false;
                m_queue.clear();
                if (m_broken) {
                    m_broken();
                }
                return;
            }
            if (m_queue.empty()) {
                m_writing = false;
                if (m_finishing) {
                    try {
                        m_stream->close();
                    } catch (const Glib::Error&) {
                    }
                }
            } else {
                writeFront();
            }
        },
        m_cancellable);
}

} // namespace quillet::host
