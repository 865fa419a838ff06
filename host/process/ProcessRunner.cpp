#include "process/ProcessRunner.h"

#include "core/Errors.h"
#include "core/HugePages.h"
#include "core/OneShot.h"
#include "core/SpawnChild.h"
#include "core/WidePipe.h"

#include <gio/gio.h>
#include <giomm/unixinputstream.h>
#include <giomm/unixoutputstream.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quillet {

namespace {

constexpr gsize kReadChunk = 1024 * 1024;

// State of one running process; freed when stdout, stderr and the exit
// have all been seen.
struct Run {
    GPid pid = 0;
    bool reaped = false;
    GCancellable* cancellable = nullptr;
    ProcessResult result;
    std::size_t outCap = 0;
    std::size_t errCap = 0;
    int pending = 3; // stdout EOF, stderr EOF, exit
    gint64 started = 0;
    std::string stdinData;
    std::function<void(std::optional<ProcessResult>, std::string)> done;

    ~Run() { g_clear_object(&cancellable); }
};

void finishPart(Run* run)
{
    if (--run->pending > 0)
        return;
    auto done = std::move(run->done);
    run->result.ranUs = g_get_monotonic_time() - run->started;
    ProcessResult result = std::move(run->result);
    delete run;
    done(std::move(result), {});
}

struct Reader {
    Run* run;
    GInputStream* stream;
    bool isErr;
    // One buffer for all reads: a fresh allocation per read costs more
    // than the copy when output arrives in small pieces.
    std::unique_ptr<char[]> buffer{new char[kReadChunk]};

    ~Reader() { g_object_unref(stream); }
};

void readNext(Reader* reader);

void onRead(GObject* source, GAsyncResult* res, gpointer data)
{
    auto* reader = static_cast<Reader*>(data);
    Run* run = reader->run;
    GError* error = nullptr;
    gssize size = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
    if (size <= 0) {
        if (error)
            g_error_free(error);
        delete reader;
        finishPart(run);
        return;
    }
    const char* chunk = reader->buffer.get();
    if (reader->isErr) {
        // Keep the tail: the end of stderr carries the reason.
        run->result.err.append(chunk, std::size_t(size));
        if (run->result.err.size() > run->errCap)
            run->result.err.erase(0, run->result.err.size() - run->errCap);
    } else if (!run->result.outTruncated) {
        if (run->result.out.size() + std::size_t(size) > run->outCap) {
            run->result.out.append(chunk, run->outCap - run->result.out.size());
            run->result.outTruncated = true;
            // Not reaped yet, so the id still names this child.
            if (!run->reaped)
                kill(run->pid, SIGKILL);
        } else {
            growOnHugePages(run->result.out, std::size_t(size));
            run->result.out.append(chunk, std::size_t(size));
        }
    }
    readNext(reader);
}

void readNext(Reader* reader)
{
    g_input_stream_read_async(reader->stream, reader->buffer.get(), kReadChunk, G_PRIORITY_DEFAULT,
                              reader->run->cancellable, onRead, reader);
}

void onExit(GPid pid, gint waitStatus, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    run->reaped = true;
    g_spawn_close_pid(pid);
    run->result.exited = WIFEXITED(waitStatus);
    run->result.exitStatus = run->result.exited ? WEXITSTATUS(waitStatus) : -1;
    finishPart(run);
}

// Closes both ends of each pipe that is open.
void closePipes(std::initializer_list<int*> pipes)
{
    for (int* ends : pipes) {
        for (int i = 0; i < 2; ++i) {
            if (ends[i] >= 0)
                close(ends[i]);
            ends[i] = -1;
        }
    }
}

void onStdinWritten(GObject* source, GAsyncResult* res, gpointer data)
{
    auto* holder = static_cast<std::string*>(data);
    GError* error = nullptr;
    // A child that exits without reading its input is not our failure.
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, &error);
    if (error)
        g_error_free(error);
    g_output_stream_close(G_OUTPUT_STREAM(source), nullptr, nullptr);
    delete holder;
}

std::mutex& cacheMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

Task<ProcessResult> ProcessRunner::run(ProcessRequest request)
{
    // A shared pointer keeps large outputs from being copied on the way out.
    auto shot = std::make_shared<OneShot<std::shared_ptr<ProcessResult>>>();
    start(std::move(request), [shot](std::optional<ProcessResult> result, std::string error) {
        if (result)
            shot->setValue(std::make_shared<ProcessResult>(std::move(*result)));
        else
            shot->setException(std::make_exception_ptr(EngineFailure(error)));
    });
    Task<std::shared_ptr<ProcessResult>> waiting = shot->wait();
    std::shared_ptr<ProcessResult> result = co_await std::move(waiting);
    co_return std::move(*result);
}

ProcessRunner::ProcessRunner(int maxConcurrent) : m_maxConcurrent(maxConcurrent < 1 ? 1 : maxConcurrent)
{
}

std::optional<std::string> ProcessRunner::resolveProgram(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    if (g_path_is_absolute(name.c_str())) {
        if (g_file_test(name.c_str(), G_FILE_TEST_IS_EXECUTABLE))
            return name;
        return std::nullopt;
    }
    static std::unordered_map<std::string, std::optional<std::string>> cache;
    std::lock_guard lock(cacheMutex());
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    std::optional<std::string> found;
    if (gchar* path = g_find_program_in_path(name.c_str())) {
        found = path;
        g_free(path);
    }
    cache.emplace(name, found);
    return found;
}

void ProcessRunner::start(ProcessRequest request, std::function<void(std::optional<ProcessResult>, std::string)> done)
{
    if (m_running < m_maxConcurrent) {
        ++m_running;
        launch(std::move(request), std::move(done), 0);
        return;
    }
    m_waiting.push_back(
        [this, request = std::move(request), done = std::move(done), queued = g_get_monotonic_time()]() mutable {
            launch(std::move(request), std::move(done), g_get_monotonic_time() - queued);
        });
}

void ProcessRunner::release()
{
    if (!m_waiting.empty()) {
        auto next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next(); // the slot passes straight on
        return;
    }
    --m_running;
}

void ProcessRunner::launch(ProcessRequest request, std::function<void(std::optional<ProcessResult>, std::string)> done,
                           std::int64_t queuedUs)
{
    auto finish = [this, done = std::move(done)](std::optional<ProcessResult> result, std::string error) {
        release();
        done(std::move(result), std::move(error));
    };
    if (request.argv.empty()) {
        finish(std::nullopt, "No program was given.");
        return;
    }
    auto program = resolveProgram(request.argv[0]);
    if (!program) {
        finish(std::nullopt, "The program " + request.argv[0] + " was not found.");
        return;
    }
    gchar** envp = g_get_environ();
    for (const auto& [name, value] : request.env) {
        if (value)
            envp = g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE);
        else
            envp = g_environ_unsetenv(envp, name.c_str());
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    GPid pid = 0;
    int failed = 0;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        failed = errno;
    else
        failed = spawnChild(*program, request.argv, request.cwd, envp, in, out, err, &pid);
    g_strfreev(envp);
    if (failed != 0) {
        closePipes({in, out, err});
        finish(std::nullopt, "Could not start " + request.argv[0] + ": " + g_strerror(failed));
        return;
    }
    // The child's ends are its own now.
    close(std::exchange(in[0], -1));
    close(std::exchange(out[1], -1));
    close(std::exchange(err[1], -1));
    auto* run = new Run;
    run->pid = pid;
    run->cancellable = g_cancellable_new();
    run->outCap = request.stdoutCap;
    run->errCap = request.stderrCap;
    run->done = std::move(finish);
    run->started = g_get_monotonic_time();
    run->result.queuedUs = queuedUs;

    // The parent's ends, owned by their streams from here on.
    GOutputStream* stdinStream = G_OUTPUT_STREAM(Gio::UnixOutputStream::create(in[1], true)->gobj_copy());
    if (request.stdinData && !request.stdinData->empty()) {
        // The pipe is blocking; a large input would stall the main loop
        // until the child read it all.
        fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
        auto* holder = new std::string(std::move(*request.stdinData));
        g_output_stream_write_all_async(stdinStream, holder->data(), holder->size(), G_PRIORITY_DEFAULT, nullptr,
                                        onStdinWritten, holder);
    } else {
        g_output_stream_close(stdinStream, nullptr, nullptr);
    }
    g_object_unref(stdinStream); // a write still running holds its own reference
    // A big output (a whole patch) flows with far fewer stalls of the child
    // and wake-ups of the loop.
    widenPipe(out[0]);
    readNext(new Reader{run, G_INPUT_STREAM(Gio::UnixInputStream::create(out[0], true)->gobj_copy()), false});
    readNext(new Reader{run, G_INPUT_STREAM(Gio::UnixInputStream::create(err[0], true)->gobj_copy()), true});
    // On the loop the requests run on, as the reads are.
    GSource* watch = g_child_watch_source_new(pid);
    g_source_set_callback(watch, G_SOURCE_FUNC(onExit), run, nullptr);
    g_source_attach(watch, g_main_context_get_thread_default());
    g_source_unref(watch);
}

} // namespace quillet
