#include "agent/MarkdownProcess.h"

#include "core/ResidentMemory.h"
#include "core/SpawnChild.h"

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace quillet::MarkdownProcess {

namespace {

constexpr gint64 kWallBudgetFactor = 20;
// How often the processor time of a parse past its budget is looked at.
constexpr std::chrono::milliseconds kCheckEvery{20};

std::string selfFolder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

bool isExecutable(const std::string& path)
{
    return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE)
        && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

// The processor time `pid` spent, in microseconds; -1 when unknown.
gint64 processorTime(GPid pid)
{
    gchar* contents = nullptr;
    gsize length = 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
        return -1;
    }
    const std::string stat(contents, length);
    g_free(contents);
    // The fields after the program's name, which may hold anything, in
    // parentheses: the state is the third field, the user and system times
    // the fourteenth and fifteenth, in clock ticks.
    std::size_t at = stat.rfind(')');
    gint64 ticks = 0;
    for (int field = 3; field <= 15 && at != std::string::npos; ++field) {
        at = stat.find_first_not_of(' ', at + 1);
        if (at == std::string::npos) {
            return -1;
        }
        if (field >= 14) {
            ticks += g_ascii_strtoll(stat.c_str() + at, nullptr, 10);
        }
        at = stat.find(' ', at);
    }
    static const long perSecond = sysconf(_SC_CLK_TCK);
    return perSecond > 0 ? ticks * G_USEC_PER_SEC / perSecond : -1;
}

} // namespace

std::chrono::milliseconds budget()
{
    static const std::chrono::milliseconds named = [] {
        const char* value = g_getenv("QUILLET_MARKDOWN_BUDGET_MS");
        const gint64 ms = value != nullptr ? g_ascii_strtoll(value, nullptr, 10) : 0;
        return std::max(kBudget, std::chrono::milliseconds(std::min<gint64>(ms, 60000)));
    }();
    return named;
}

std::string executable()
{
    if (const char* named = g_getenv("QUILLET_MARKDOWN_HELPER"); named != nullptr && *named != '\0') {
        return named;
    }
    const std::string folder = selfFolder();
    const std::string beside = folder + "/quillet-markdown";
    if (isExecutable(beside)) {
        return beside;
    }
    // A test's or a benchmark's program, in a folder beside the build's bin.
    const std::string inBuild = folder + "/../bin/quillet-markdown";
    if (isExecutable(inBuild)) {
        return inBuild;
    }
    return beside;
}

namespace {

std::uint64_t lengthAt(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

// The largest peak of the helpers ended so far, and the running one.
std::mutex& peakLock = *new std::mutex;
double endedPeakMiB = 0;
GPid runningPid = 0;

// The helper, kept between parses: starting it costs tens of milliseconds,
// and a streamed answer is parsed again at each chunk. Ended when a parse
// overruns or fails, and after a long text, whose memory it would keep.
struct Helper {
    std::string program;
    GPid pid = 0;
    Fd input;
    Fd output;

    bool start(const std::string& named)
    {
        program = named;
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        int failed = 0;
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            failed = errno;
        } else {
            // Not g_spawn: see spawnChild.
            failed = spawnChild(program, {program}, std::nullopt, nullptr, in, out, nullptr, &pid);
        }
        for (int* pipe : {in, out}) {
            // The child's ends are its own now, or nobody's.
            const int childEnd = pipe == in ? 0 : 1;
            if (pipe[childEnd] >= 0) {
                ::close(pipe[childEnd]);
            }
            if (failed != 0 && pipe[1 - childEnd] >= 0) {
                ::close(pipe[1 - childEnd]);
            }
        }
        if (failed != 0) {
            g_message("The Markdown helper %s could not start: %s", program.c_str(), g_strerror(failed));
            pid = 0;
            return false;
        }
        {
            const std::lock_guard<std::mutex> peak(peakLock);
            runningPid = pid;
        }
        input.fd = in[1];
        output.fd = out[0];
        fcntl(input.fd, F_SETFL, fcntl(input.fd, F_GETFL) | O_NONBLOCK);
        return true;
    }

    void end()
    {
        if (pid == 0) {
            return;
        }
        {
            // Once it is killed its memory figures are gone.
            const double peakMiB = residentMemory(pid).peak;
            const std::lock_guard<std::mutex> peak(peakLock);
            endedPeakMiB = std::max(endedPeakMiB, peakMiB);
            runningPid = 0;
        }
        // Whatever it is doing stops costing anything now.
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        g_spawn_close_pid(pid);
        pid = 0;
        input.close();
        output.close();
    }
};

// Parses take turns: one helper serves them all. Never freed: a worker
// may still parse while the process ends.
std::mutex& helperLock = *new std::mutex;
Helper& helper = *new Helper;

constexpr std::size_t kKeptAfterAtMost = 1024 * 1024;

} // namespace

double helperPeakMiB()
{
    const std::lock_guard<std::mutex> peak(peakLock);
    return std::max(endedPeakMiB, runningPid != 0 ? residentMemory(runningPid).peak : 0.0);
}

Result parse(std::string_view text, const std::vector<std::string>& files, std::int64_t firstID,
             std::chrono::milliseconds budget)
{
    // A process that ended early must not end this one as it writes.
    static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
    const std::lock_guard<std::mutex> turn(helperLock);
    const std::string program = executable();
    if (helper.pid != 0 && helper.program != program) {
        helper.end();
    }
    if (helper.pid == 0 && !helper.start(program)) {
        return {};
    }
    const GPid pid = helper.pid;
    const gint64 spentBefore = std::max<gint64>(processorTime(pid), 0);
    gint64 budgetUs = std::chrono::microseconds(budget).count();
    // The budget is the processor's time: a loaded machine gives the parse
    // its share of it, and an ordinary text is not taken for a hostile one
    // there. However loaded, a parse ends after many times its budget.
    const gint64 started = g_get_monotonic_time();
    gint64 deadline = started + kWallBudgetFactor * budgetUs;
    const std::string request = MarkdownWire::requestHead(files, firstID);
    std::string head(8, '\0');
    const std::uint64_t length = request.size() + text.size();
    for (int i = 0; i < 8; ++i) {
        head[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    head += request;
    // What is left to write: the head, then the text.
    std::size_t written = 0;
    const std::size_t total = head.size() + text.size();
    std::string answer;
    // Whether cmark parsed the text, and its answer's first byte was taken.
    bool cmarkDone = false;
    bool overran = false;
    bool failed = false;
    bool whole = false;
    char buffer[1 << 16];
    while (!whole && !failed) {
        const gint64 now = g_get_monotonic_time();
        const gint64 left = deadline - now;
        if (left <= 0) {
            overran = true;
            break;
        }
        // Its processor time is looked at only once its time running could
        // have spent the budget.
        if (now - started >= budgetUs && processorTime(pid) - spentBefore >= budgetUs) {
            overran = true;
            break;
        }
        pollfd fds[2] = {{helper.output.fd, POLLIN, 0}, {helper.input.fd, POLLOUT, 0}};
        const int count = written < total ? 2 : 1;
        const gint64 wait = now - started >= budgetUs ? kCheckEvery.count() * 1000 : budgetUs - (now - started);
        const int ready = poll(fds, count, static_cast<int>((std::min(left, wait) + 999) / 1000));
        if (ready < 0 && errno != EINTR) {
            failed = true;
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP)) != 0) {
            failed = true;
        }
        if (count == 2 && (fds[1].revents & POLLOUT) != 0) {
            while (written < total) {
                const bool inHead = written < head.size();
                const char* from = inHead ? head.data() + written : text.data() + (written - head.size());
                const std::size_t size = inHead ? head.size() - written : total - written;
                const ssize_t done = write(helper.input.fd, from, size);
                if (done > 0) {
                    written += static_cast<std::size_t>(done);
                } else if (done < 0 && (errno == EAGAIN || errno == EINTR)) {
                    break;
                } else {
                    failed = true;
                    break;
                }
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = read(helper.output.fd, buffer, sizeof buffer);
            if (got > 0) {
                answer.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // It ended without its answer.
                failed = true;
            }
        }
        if (!cmarkDone && !answer.empty()) {
            if (answer[0] != MarkdownWire::kCmarkDone) {
                failed = true;
                break;
            }
            cmarkDone = true;
            answer.erase(0, 1);
            const gint64 more = std::chrono::microseconds(kAfterCmark).count()
                + std::chrono::microseconds(kAfterCmarkPerMiB).count() * static_cast<gint64>(text.size())
                    / (1024 * 1024);
            budgetUs += more;
            deadline += kWallBudgetFactor * more;
        }
        // The answer's length, then the answer.
        if (cmarkDone && answer.size() >= 8) {
            const std::uint64_t expected = lengthAt(answer);
            // The view keeps the answer's bytes as they are read: room for
            // it all at once leaves none spare, where growing by doubling
            // would leave up to as much again. A length far past what the
            // text could give is not believed.
            if (answer.capacity() < 8 + expected && expected <= 16 * text.size() + (1 << 20)) {
                answer.reserve(8 + expected);
            }
            whole = answer.size() - 8 == expected;
            failed = failed || answer.size() - 8 > expected;
        }
    }
    if (overran) {
        helper.end();
        return {Outcome::overran, {}};
    }
    if (!whole) {
        helper.end();
        g_message("The Markdown helper %s gave no answer", program.c_str());
        return {};
    }
    if (text.size() > kKeptAfterAtMost) {
        helper.end();
    }
    // Read where it was received: its records are kept as they are.
    auto parsed = MarkdownWire::readAnswer(std::move(answer), 8);
    if (!parsed) {
        helper.end();
        g_message("The Markdown helper %s gave an answer that does not read", program.c_str());
        return {};
    }
    return {Outcome::parsed, std::move(*parsed)};
}

} // namespace quillet::MarkdownProcess
