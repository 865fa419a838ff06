// The engine's line streams under load: a burst of lines leaves in a few
// writes instead of one turn of the loop each, a reader that lags behind is
// reported once past the high mark and again once it caught up, and a
// paused line reader takes nothing more until it is resumed.

#include "rpc/LineReader.h"
#include "rpc/LineWriter.h"
#include "support/Wait.h"

#include <giomm/unixinputstream.h>
#include <giomm/unixoutputstream.h>
#include <glib-unix.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// A non-blocking pipe; both ends are closed with it unless taken.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) {
            read = fds[0];
            write = fds[1];
            g_unix_set_fd_nonblocking(read, TRUE, nullptr);
            g_unix_set_fd_nonblocking(write, TRUE, nullptr);
        }
    }
    ~Pipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
    // Whatever the pipe holds now.
    std::string drain() const
    {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n <= 0)
                return out;
            out.append(buffer, std::size_t(n));
        }
    }
};

std::string numbered(int i, std::size_t size)
{
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(std::max(size, line.size()), '.');
    return line;
}

// Runs turns of the main loop until `done` holds; the number of turns it
// took, or -1 when the deadline passed first.
int turnsUntil(const std::function<bool()>& done)
{
    bool late = false;
    const guint deadline = g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    int turns = 0;
    while (!done() && !late) {
        g_main_context_iteration(nullptr, TRUE);
        ++turns;
    }
    if (!late)
        g_source_remove(deadline);
    return late ? -1 : turns;
}

TEST(OutputFlow, ABurstOfLinesLeavesInAFewWritesNotATurnEach)
{
    Pipe pipe;
    ASSERT_GE(pipe.write, 0);
    host::LineWriter writer(Gio::UnixOutputStream::create(pipe.write, false), [] {});
    // Well within the narrowest pipe, so the reader never holds it up.
    constexpr int kLines = 1000;
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = numbered(i, 40);
        expected += line + "\n";
        writer.send(line);
    }
    std::string received;
    // Done once the reader has every byte and the writer knows it.
    const int turns = turnsUntil([&] {
        received += pipe.drain();
        return received.size() >= expected.size() && writer.queuedBytes() == 0;
    });
    ASSERT_NE(turns, -1) << "the lines never all arrived";
    EXPECT_EQ(received, expected);
    EXPECT_LE(turns, 10) << "turns of the loop to write " << kLines << " queued lines";
}

TEST(OutputFlow, ALaggingReaderIsReportedPastTheHighMarkUntilTheLowMark)
{
    Pipe pipe;
    ASSERT_GE(pipe.write, 0);
    host::LineWriter writer(Gio::UnixOutputStream::create(pipe.write, false), [] {});
    constexpr std::size_t kHigh = 4 << 20;
    constexpr std::size_t kLow = 1 << 20;
    std::vector<bool> reports;
    writer.watchBacklog(kHigh, kLow, [&](bool backlogged) { reports.push_back(backlogged); });
    // Lines that fill the pipe and then the queue while nobody reads.
    std::string expected;
    int sent = 0;
    while (reports.empty() && sent < 10000) {
        const std::string line = numbered(sent++, 1000);
        expected += line + "\n";
        writer.send(line);
        if (sent % 64 == 0) {
            ASSERT_TRUE(waitForLoopTurn());
        }
    }
    ASSERT_EQ(reports, std::vector<bool>{true}) << "after " << sent << " lines";
    EXPECT_GE(writer.queuedBytes(), kHigh);
    EXPECT_TRUE(writer.backlogged());

    std::string received;
    ASSERT_TRUE(waitUntil("the writer reported the reader caught up", [&] {
        received += pipe.drain();
        return reports.size() == 2;
    }));
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    EXPECT_LE(writer.queuedBytes(), kLow);
    ASSERT_TRUE(waitUntil("every line arrived", [&] {
        received += pipe.drain();
        return received.size() >= expected.size();
    }));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(reports.size(), 2u);
}

TEST(OutputFlow, APausedReaderTakesNothingUntilItIsResumed)
{
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    std::vector<std::string> lines;
    host::LineReader reader(1024,
                            {[&](std::string line) { lines.push_back(std::move(line)); },
                             [](std::optional<nlohmann::json>) {},
                             [] {
                             }});
    reader.start(Gio::UnixInputStream::create(pipe.read, false));
    const auto put = [&](const std::string& bytes) {
        ASSERT_EQ(::write(pipe.write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    };
    put("one\n");
    ASSERT_TRUE(waitUntil("the first line arrived", [&] { return lines.size() == 1; }));

    reader.pause();
    put("two\nthree\n");
    // Two turns in which a reading reader would have taken the lines.
    ASSERT_TRUE(waitForLoopTurn());
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_EQ(lines, std::vector<std::string>{"one"});

    reader.resume();
    ASSERT_TRUE(waitUntil("the held lines arrived", [&] { return lines.size() == 3; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

} // namespace
} // namespace quillet::test
