#include "process/ProcessRunner.h"

#include "core/Errors.h"
#include "core/OneShot.h"
#include "core/WidePipe.h"

#include <gio/gio.h>

#include <fcntl.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace quillet {

namespace {

constexpr gsize kReadChunk = 1024 * 1024;

// State of one running process; freed when stdout, stderr and the exit
// have all been seen.
struct Run {
    GSubprocess* process = nullptr;
    GCancellable* cancellable = nullptr;
    ProcessResult result;
    std::size_t outCap = 0;
    std::size_t errCap = 0;
    int pending = 3; // stdout EOF, stderr EOF, exit
    gint64 started = 0;
    std::string stdinData;
    std::function<void(std::optional<ProcessResult>, std::string)> done;

    ~Run()
    {
        g_clear_object(&cancellable);
        g_clear_object(&process);
    }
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
            g_subprocess_force_exit(run->process);
        } else {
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

void onWait(GObject* source, GAsyncResult* res, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    GError* error = nullptr;
    if (g_subprocess_wait_finish(G_SUBPROCESS(source), res, &error)) {
        run->result.exited = g_subprocess_get_if_exited(run->process);
        run->result.exitStatus = run->result.exited ? g_subprocess_get_exit_status(run->process) : -1;
    } else {
        g_error_free(error);
    }
    finishPart(run);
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
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    for (const auto& [name, value] : request.env) {
        if (value)
            g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
        else
            g_subprocess_launcher_unsetenv(launcher, name.c_str());
    }
    if (request.cwd)
        g_subprocess_launcher_set_cwd(launcher, request.cwd->c_str());
    std::vector<const gchar*> argv;
    argv.push_back(program->c_str());
    for (std::size_t i = 1; i < request.argv.size(); ++i)
        argv.push_back(request.argv[i].c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!process) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        finish(std::nullopt, "Could not start " + request.argv[0] + ": " + message);
        return;
    }
    auto* run = new Run;
    run->process = process;
    run->cancellable = g_cancellable_new();
    run->outCap = request.stdoutCap;
    run->errCap = request.stderrCap;
    run->done = std::move(finish);
    run->started = g_get_monotonic_time();
    run->result.queuedUs = queuedUs;

    GOutputStream* in = g_subprocess_get_stdin_pipe(process);
    if (request.stdinData && !request.stdinData->empty()) {
        // The pipe is blocking; a large input would stall the main loop
        // until the child read it all.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(in), "fd")) {
            int fd = -1;
            g_object_get(in, "fd", &fd, nullptr);
            if (fd >= 0)
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        auto* holder = new std::string(std::move(*request.stdinData));
        g_output_stream_write_all_async(in, holder->data(), holder->size(), G_PRIORITY_DEFAULT, nullptr, onStdinWritten,
                                        holder);
    } else {
        g_output_stream_close(in, nullptr, nullptr);
    }
    GInputStream* out = g_subprocess_get_stdout_pipe(process);
    // A big output (a whole patch) flows with far fewer stalls of the child
    // and wake-ups of the loop.
    widenPipe(G_OBJECT(out));
    readNext(new Reader{run, out, false});
    readNext(new Reader{run, g_subprocess_get_stderr_pipe(process), true});
    g_subprocess_wait_async(process, nullptr, onWait, run);
}

} // namespace quillet
