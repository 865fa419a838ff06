// The engine process: construction, connect and handshake, starting and
// watching the process, and stopping it. Reading its output is in
// EngineClient+Framing.cpp, requests and writing in EngineClient+Requests.cpp.

#include "engine/EngineClient.h"

#include "core/WidePipe.h"
#include "engine/EngineMethods.h"
#include "engine/EngineResults.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace quillet {

namespace {

const char* const connectionClosed = "Engine connection closed.";
const char* const outputEnded = "The engine disconnected. Reconnect to try again.";

constexpr std::size_t stdoutChunk = 1 << 20;
constexpr std::size_t stderrChunk = 16384;

std::string defaultExecutable()
{
    std::string folder;
    if (gchar* self = g_file_read_link("/proc/self/exe", nullptr)) {
        gchar* dir = g_path_get_dirname(self);
        folder = dir;
        g_free(dir);
        g_free(self);
    } else {
        folder = g_get_current_dir();
    }
    gchar* path = g_build_filename(folder.c_str(), "quillet-host", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

std::string defaultDataDirectory()
{
    if (const char* fromEnvironment = g_getenv("QUILLET_DATA_DIR")) {
        return fromEnvironment;
    }
    gchar* path = g_build_filename(g_get_user_data_dir(), "com.dornfeld.quillet", "live-engine", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

// Standard error as text: invalid UTF-8 replaced, surrounding white space
// and line breaks removed.
std::string trimmedText(const std::string& bytes)
{
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text = valid;
    g_free(valid);
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) {
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (previous == nullptr || !g_unichar_isspace(g_utf8_get_char(previous))) {
            break;
        }
        end = previous;
    }
    return std::string(begin, end);
}

} // namespace

EngineLimits& EngineLimits::current()
{
    static EngineLimits limits;
    return limits;
}

// One read loop over a pipe of one process: a single descriptor watch for
// the pipe's life, read directly when it is readable, instead of a new
// asynchronous operation (task, source, extra failed read) for every chunk.
// The watch is a source of its own so that reading can pause: standard
// output waits while lines already read are still to be handled, which
// holds a flooding engine back at its pipe rather than in our memory.
struct EngineClient::StreamReader {
    std::weak_ptr<EngineClient> client;
    std::uint64_t generation;
    bool isError;
    // The read end of the pipe, owned by the reader.
    int fd;
    std::vector<char> buffer;
    // The descriptor's place in the source, null while paused: a pipe whose
    // writer has gone reports its hang-up even to a watch for nothing, so a
    // paused reader leaves the poll altogether.
    gpointer tag = nullptr;

    struct Source {
        GSource base;
        StreamReader* reader;
    };

    static constexpr GIOCondition watched = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);

    // The reader's source, attached to the default context; the source owns
    // the reader.
    static GSource* start(StreamReader* reader)
    {
        static GSourceFuncs funcs
            = {nullptr, nullptr, &StreamReader::dispatch, &StreamReader::finalize, nullptr, nullptr};
        GSource* source = g_source_new(&funcs, sizeof(Source));
        reinterpret_cast<Source*>(source)->reader = reader;
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        reader->tag = g_source_add_unix_fd(source, reader->fd, watched);
        g_source_attach(source, nullptr);
        return source;
    }

    static void pause(GSource* source)
    {
        StreamReader* reader = reinterpret_cast<Source*>(source)->reader;
        if (!g_source_is_destroyed(source) && reader->tag != nullptr) {
            g_source_remove_unix_fd(source, reader->tag);
            reader->tag = nullptr;
        }
    }

    static void resume(GSource* source)
    {
        StreamReader* reader = reinterpret_cast<Source*>(source)->reader;
        if (!g_source_is_destroyed(source) && reader->tag == nullptr && reader->fd >= 0) {
            reader->tag = g_source_add_unix_fd(source, reader->fd, watched);
        }
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
    {
        auto* reader = reinterpret_cast<Source*>(source)->reader;
        ssize_t count;
        do {
            count = ::read(reader->fd, reader->buffer.data(), reader->buffer.size());
        } while (count < 0 && errno == EINTR);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return G_SOURCE_CONTINUE;
        }
        auto client = reader->client.lock();
        if (count > 0) {
            if (client) {
                if (reader->isError) {
                    client->onStderr(reader->generation, reader->buffer.data(), static_cast<std::size_t>(count));
                } else {
                    client->onStdout(reader->generation, reader->buffer.data(), static_cast<std::size_t>(count));
                }
            }
            return G_SOURCE_CONTINUE;
        }
        // End of file, or a read error, which counts the same.
        close(reader->fd);
        reader->fd = -1;
        if (client) {
            if (reader->isError) {
                client->onErrorsEnded(reader->generation);
            } else {
                client->onOutputEnded(reader->generation);
            }
        }
        return G_SOURCE_REMOVE;
    }

    static void finalize(GSource* source)
    {
        auto* reader = reinterpret_cast<Source*>(source)->reader;
        if (reader->fd >= 0) {
            close(reader->fd);
        }
        delete reader;
    }
};

std::shared_ptr<EngineClient> EngineClient::create(std::optional<std::string> executable,
                                                   std::optional<std::string> dataDirectory)
{
    // A write to an engine that has gone must fail as an error, not end the
    // application with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return std::shared_ptr<EngineClient>(
        new EngineClient(executable ? std::move(*executable) : defaultExecutable(),
                         dataDirectory ? std::move(*dataDirectory) : defaultDataDirectory()));
}

std::shared_ptr<EngineClient> EngineClient::shared()
{
    static std::shared_ptr<EngineClient> client = create();
    return client;
}

EngineClient::EngineClient(std::string executable, std::string dataDirectory)
    : m_executable(std::move(executable))
    , m_dataDirectory(std::move(dataDirectory))
{
}

EngineClient::~EngineClient()
{
    // Waiting callers must not wait forever for a client that is gone.
    std::unordered_map<std::int64_t, Pending> pending;
    pending.swap(m_pending);
    m_deadlines.clear();
    if (m_deadlineTimer != nullptr) {
        g_source_destroy(m_deadlineTimer);
        g_source_unref(m_deadlineTimer);
    }
    for (auto& [id, entry] : pending) {
        entry.result->setException(std::make_exception_ptr(EngineFailure(connectionClosed)));
    }
    stopLinesBackstop();
    releaseOutputReader();
    closeInput();
    if (m_process != nullptr) {
        // The engine exits on the end of its input; nothing is left to wait
        // for it once the client is gone.
        g_object_unref(m_process);
    }
}

std::string EngineClient::addObserver(EventCallback event, DisconnectCallback disconnect)
{
    return addObserver(std::move(event), std::move(disconnect), {});
}

std::string EngineClient::addObserver(EventCallback event, DisconnectCallback disconnect, ConnectCallback connected)
{
    gchar* uuid = g_uuid_string_random();
    std::string token = uuid;
    g_free(uuid);
    m_observers.emplace(token, Observer{std::move(event), std::move(disconnect), std::move(connected)});
    return token;
}

void EngineClient::notifyConnected()
{
    // Copied first: a callback may add or remove observers.
    std::vector<ConnectCallback> callbacks;
    for (const auto& [token, observer] : m_observers) {
        if (observer.connected) {
            callbacks.push_back(observer.connected);
        }
    }
    for (const auto& callback : callbacks) {
        try {
            callback();
        } catch (const std::exception& e) {
            g_warning("An engine connect observer failed: %s", e.what());
        }
    }
}

void EngineClient::removeObserver(const std::string& token)
{
    m_observers.erase(token);
}

std::optional<int> EngineClient::processId() const
{
    if (m_process == nullptr) {
        return std::nullopt;
    }
    const char* identifier = g_subprocess_get_identifier(m_process);
    if (identifier == nullptr) {
        return std::nullopt;
    }
    return std::stoi(identifier);
}

// MARK: connect

Task<void> EngineClient::connect()
{
    if (m_connected) {
        co_return;
    }
    std::shared_ptr<OneShot<void>> connecting = m_connecting;
    if (!connecting) {
        connecting = std::make_shared<OneShot<void>>();
        m_connecting = connecting;
        m_connectCancel = CancellationToken();
        // Detached, so that the start and handshake finish for the other
        // callers even if the caller that began them goes away.
        spawn(runConnect(weak_from_this(), connecting, m_connectCancel));
    }
    co_await connecting->wait();
}

Task<void> EngineClient::runConnect(std::weak_ptr<EngineClient> weak, std::shared_ptr<OneShot<void>> done,
                                    CancellationToken cancelled)
{
    std::exception_ptr error;
    try {
        auto self = weak.lock();
        if (!self) {
            throw EngineFailure(connectionClosed);
        }
        co_await self->startProcess(cancelled);
        nlohmann::json params = nlohmann::json::object();
        params["protocolVersion"] = engineProtocolVersion;
        const auto timeout = engineTimeout(EngineRequestPath::handshake, EngineMethod::hello);
        const Hello hello = co_await self->call<Hello>(EngineMethod::hello, std::move(params), timeout);
        if (hello.protocolVersion != engineProtocolVersion) {
            throw EngineFailure("The bundled engine uses an unsupported protocol. Rebuild the application.");
        }
        if (cancelled.isCancelled()) {
            throw EngineFailure(connectionClosed);
        }
    } catch (...) {
        error = std::current_exception();
    }
    auto self = weak.lock();
    // Only the attempt that is still current may change the client: a stop
    // in the meantime has already cleared it, and a newer attempt may run.
    const bool current = self && self->m_connecting == done;
    if (error) {
        if (current) {
            self->stop(false);
        }
        done->setException(error);
        co_return;
    }
    if (current) {
        self->m_connected = true;
        self->m_connecting.reset();
        self->notifyConnected();
    }
    done->setValue();
}

// MARK: process

Task<void> EngineClient::startProcess(CancellationToken cancelled)
{
    if (m_process != nullptr && g_subprocess_get_identifier(m_process) != nullptr) {
        GSubprocess* old = m_process;
        g_object_ref(old);
        co_await terminateAndWait(old);
        g_object_unref(old);
        if (cancelled.isCancelled()) {
            throw EngineFailure(connectionClosed);
        }
    }
    closeInput();

    if (!g_file_test(m_executable.c_str(), G_FILE_TEST_IS_EXECUTABLE)
        || g_file_test(m_executable.c_str(), G_FILE_TEST_IS_DIR)) {
        throw EngineFailure("The bundled engine is missing. Run scripts/build.sh to rebuild the application.");
    }
    if (g_mkdir_with_parents(m_dataDirectory.c_str(), 0700) != 0) {
        const int code = errno;
        throw EngineFailure("Could not create the folder \"" + m_dataDirectory + "\": " + g_strerror(code));
    }

    ++m_generation;
    m_buffer.clear();
    m_head = 0;
    m_scanned = 0;
    m_stderrTail.clear();
    m_exitStatus.reset();
    m_errorsOpen = true;
    m_parsingInBackground = false;
    m_longLine.clear();
    m_longLineBytes = 0;
    forgetHeldLines();

    // Standard input is a pipe of our own: GSubprocess's pipe is blocking,
    // and a blocking write of many queued requests to an engine that is
    // itself blocked writing answers would freeze the main loop.
    int input[2];
    GError* error = nullptr;
    if (!g_unix_open_pipe(input, FD_CLOEXEC, &error) || !g_unix_set_fd_nonblocking(input[1], TRUE, &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw EngineFailure(message);
    }
    // Output and errors come through pipes of our own too, read with one
    // descriptor watch each for the life of the process.
    int output[2];
    int errors[2];
    if (!g_unix_open_pipe(output, FD_CLOEXEC, &error)) {
        close(input[0]);
        close(input[1]);
        std::string message = error->message;
        g_error_free(error);
        throw EngineFailure(message);
    }
    if (!g_unix_open_pipe(errors, FD_CLOEXEC, &error)) {
        close(input[0]);
        close(input[1]);
        close(output[0]);
        close(output[1]);
        std::string message = error->message;
        g_error_free(error);
        throw EngineFailure(message);
    }
    // A large answer would cross a default pipe in thousands of hand-offs
    // between the engine and the main loop.
    widenPipe(output[0]);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // The launcher closes the child's ends when it goes.
    g_subprocess_launcher_take_stdin_fd(launcher, input[0]);
    g_subprocess_launcher_take_stdout_fd(launcher, output[1]);
    g_subprocess_launcher_take_stderr_fd(launcher, errors[1]);
    const char* argv[] = {m_executable.c_str(), "--data-dir", m_dataDirectory.c_str(), nullptr};
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    if (process == nullptr) {
        close(input[1]);
        close(output[0]);
        close(errors[0]);
        std::string message = error->message;
        g_error_free(error);
        throw EngineFailure(message);
    }
    if (m_process != nullptr) {
        g_object_unref(m_process);
    }
    m_process = process;
    m_input = input[1];
    watchExit();
    startReader(output[0], false);
    startReader(errors[0], true);
}

void EngineClient::startReader(int fd, bool isError)
{
    auto* reader = new StreamReader{weak_from_this(), m_generation, isError, fd,
                                    std::vector<char>(isError ? stderrChunk : stdoutChunk)};
    GSource* source = StreamReader::start(reader);
    if (isError) {
        g_source_unref(source);
        return;
    }
    releaseOutputReader();
    m_outputReader = source;
}

void EngineClient::pauseOutput()
{
    if (m_outputReader != nullptr) {
        StreamReader::pause(m_outputReader);
    }
}

void EngineClient::resumeOutput()
{
    if (m_outputReader != nullptr) {
        StreamReader::resume(m_outputReader);
    }
}

void EngineClient::releaseOutputReader()
{
    if (m_outputReader == nullptr) {
        return;
    }
    // An older process's output is still read to its end, and dropped.
    StreamReader::resume(m_outputReader);
    g_source_unref(m_outputReader);
    m_outputReader = nullptr;
}

void EngineClient::watchExit()
{
    struct ExitWatch {
        std::weak_ptr<EngineClient> client;
        std::uint64_t generation;
    };
    g_subprocess_wait_async(
        m_process, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ExitWatch> watch(static_cast<ExitWatch*>(data));
            auto* process = G_SUBPROCESS(source);
            if (!g_subprocess_wait_finish(process, result, nullptr)) {
                return;
            }
            const int status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process)
                                                                   : g_subprocess_get_term_sig(process);
            if (auto client = watch->client.lock()) {
                client->onExited(watch->generation, status);
            }
        },
        new ExitWatch{weak_from_this(), m_generation});
}

void EngineClient::onStderr(std::uint64_t generation, const char* data, std::size_t size)
{
    if (generation != m_generation) {
        return;
    }
    const std::size_t limit = EngineLimits::current().stderrTailBytes;
    m_stderrTail.append(data, size);
    if (m_stderrTail.size() > limit) {
        m_stderrTail.erase(0, m_stderrTail.size() - limit);
    }
}

void EngineClient::onOutputEnded(std::uint64_t generation)
{
    if (generation == m_generation) {
        failAll(outputEnded, true);
    }
}

void EngineClient::onErrorsEnded(std::uint64_t generation)
{
    if (generation != m_generation) {
        return;
    }
    m_errorsOpen = false;
    if (m_exitStatus) {
        reportExit(generation);
    }
}

void EngineClient::onExited(std::uint64_t generation, int status)
{
    if (generation != m_generation) {
        return;
    }
    m_exitStatus = status;
    if (!m_errorsOpen) {
        reportExit(generation);
        return;
    }
    // Standard error normally ends right after the exit; a child of the
    // engine holding the pipe open must not hold the message back for long.
    struct Later {
        std::weak_ptr<EngineClient> client;
        std::uint64_t generation;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 500,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            if (auto client = later->client.lock()) {
                client->reportExit(later->generation);
            }
            return G_SOURCE_REMOVE;
        },
        new Later{weak_from_this(), generation}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void EngineClient::reportExit(std::uint64_t generation)
{
    if (generation != m_generation || !m_exitStatus) {
        return;
    }
    // What the engine wrote before it exited comes first.
    if (linesHeld()) {
        m_exitWaiting = true;
        return;
    }
    const int status = *m_exitStatus;
    m_exitStatus.reset();
    std::string tail = trimmedText(m_stderrTail);
    failAll("Engine exited (" + std::to_string(status) + "). " + (tail.empty() ? "Reconnect to try again." : tail),
            true);
}

// MARK: stopping

void EngineClient::stop(bool notify)
{
    ++m_generation;
    if (m_connecting) {
        m_connectCancel.cancel();
        m_connecting.reset();
    }
    forgetHeldLines();
    releaseOutputReader();
    failAll(connectionClosed, notify);
    closeInput();
    releaseProcess(false);
}

void EngineClient::releaseProcess(bool terminateNow)
{
    std::erase_if(m_reapers, [](const auto& reaper) { return reaper->isSet(); });
    if (m_process == nullptr) {
        return;
    }
    if (g_subprocess_get_identifier(m_process) != nullptr) {
        auto done = std::make_shared<OneShot<void>>();
        m_reapers.push_back(done);
        // The reaper owns the process reference from here on.
        spawn(reap(m_process, done, terminateNow));
    } else {
        g_object_unref(m_process);
    }
    m_process = nullptr;
}

Task<void> EngineClient::reap(GSubprocess* process, std::shared_ptr<OneShot<void>> done, bool terminateNow)
{
    const bool exited = !terminateNow && co_await waitForExit(process, EngineLimits::current().exitGrace);
    if (!exited) {
        co_await terminateAndWait(process);
    }
    g_object_unref(process);
    done->setValue();
}

Task<void> EngineClient::terminateAndWait(GSubprocess* process)
{
    g_subprocess_send_signal(process, SIGTERM);
    const bool exited = co_await waitForExit(process, EngineLimits::current().terminateGrace);
    if (!exited) {
        // A killed process always ends; the wait is for its reaping, which
        // a busy machine can delay past any grace, and "stopped" means gone.
        g_subprocess_force_exit(process);
        co_await waitForExit(process, std::nullopt);
    }
}

Task<bool> EngineClient::waitForExit(GSubprocess* process, std::optional<std::chrono::milliseconds> limit)
{
    if (g_subprocess_get_identifier(process) == nullptr) {
        co_return true;
    }
    struct Race {
        OneShot<bool> exited;
        GCancellable* cancellable = g_cancellable_new();
        ~Race() { g_object_unref(cancellable); }
    };
    auto race = std::make_shared<Race>();
    g_subprocess_wait_async(
        process, race->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Race>> race(static_cast<std::shared_ptr<Race>*>(data));
            if (g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr)) {
                (*race)->exited.setValue(true);
            }
        },
        new std::shared_ptr<Race>(race));
    GSource* timer = nullptr;
    if (limit) {
        timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, limit->count())));
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<Race>*>(data))->exited.setValue(false);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Race>(race), [](gpointer data) { delete static_cast<std::shared_ptr<Race>*>(data); });
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(timer, context);
        g_main_context_unref(context);
    }

    const bool exited = co_await race->exited.wait();
    g_cancellable_cancel(race->cancellable);
    if (timer != nullptr) {
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    co_return exited;
}

Task<void> EngineClient::whenStopped()
{
    std::vector<std::shared_ptr<OneShot<void>>> reapers = m_reapers;
    for (const auto& reaper : reapers) {
        co_await reaper->wait();
    }
    co_return;
}

} // namespace quillet
