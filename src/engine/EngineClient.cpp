#include "engine/EngineClient.h"

#include "core/JsonParse.h"
#include "engine/EngineMethods.h"
#include "engine/EngineResults.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string_view>

namespace quillet {

namespace {

const char* const connectionClosed = "Rust helper connection closed.";
const char* const outputEnded = "The Rust helper disconnected. Reconnect to try again.";
const char* const responseTooLargeMessage = "Rust response exceeded 128 MiB.";
const char* const invalidResponse = "Invalid response from the Rust helper.";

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

// The outcome of parsing one line: a value, or the parser's description.
struct EngineClient::ParsedLine {
    nlohmann::json value;
    std::optional<std::string> error;

    template <class Text>
    static ParsedLine parse(const Text& text)
    {
        ParsedLine line;
        try {
            line.value = parseJson(text);
        } catch (const DecodingError& e) {
            line.error = e.message();
        }
        return line;
    }
};

// One read loop over a pipe of one process: a single descriptor watch for
// the pipe's life, read directly when it is readable, instead of a new
// asynchronous operation (task, source, extra failed read) for every chunk.
struct EngineClient::StreamReader {
    std::weak_ptr<EngineClient> client;
    std::uint64_t generation;
    bool isError;
    // The read end of the pipe, owned by the reader.
    int fd;
    std::vector<char> buffer;

    static void start(StreamReader* reader)
    {
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, reader->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           &StreamReader::ready, reader, &StreamReader::finish);
    }

    static gboolean ready(gint, GIOCondition, gpointer data)
    {
        auto* reader = static_cast<StreamReader*>(data);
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

    static void finish(gpointer data)
    {
        auto* reader = static_cast<StreamReader*>(data);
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
    return std::shared_ptr<EngineClient>(new EngineClient(executable ? std::move(*executable) : defaultExecutable(),
                                                          dataDirectory ? std::move(*dataDirectory)
                                                                        : defaultDataDirectory()));
}

std::shared_ptr<EngineClient> EngineClient::shared()
{
    static std::shared_ptr<EngineClient> client = create();
    return client;
}

EngineClient::EngineClient(std::string executable, std::string dataDirectory)
    : m_executable(std::move(executable)), m_dataDirectory(std::move(dataDirectory))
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
    closeInput();
    if (m_process != nullptr) {
        // The engine exits on the end of its input; nothing is left to wait
        // for it once the client is gone.
        g_object_unref(m_process);
    }
}

std::string EngineClient::addObserver(EventCallback event, DisconnectCallback disconnect)
{
    gchar* uuid = g_uuid_string_random();
    std::string token = uuid;
    g_free(uuid);
    m_observers.emplace(token, Observer{std::move(event), std::move(disconnect)});
    return token;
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
            throw EngineFailure("The bundled Rust helper uses an unsupported protocol. Rebuild the app.");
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
        throw EngineFailure("The bundled Rust helper is missing. Run scripts/build.sh to rebuild the app.");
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
    StreamReader::start(reader);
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
    const int status = *m_exitStatus;
    m_exitStatus.reset();
    std::string tail = trimmedText(m_stderrTail);
    failAll("Rust helper exited (" + std::to_string(status) + "). " + (tail.empty() ? "Reconnect to try again." : tail),
            true);
}

// MARK: reading

void EngineClient::onStdout(std::uint64_t generation, const char* data, std::size_t size)
{
    if (generation != m_generation) {
        return;
    }
    if (m_longLineBytes > 0 && !m_parsingInBackground) {
        collectLongLine(data, size);
        return;
    }
    m_buffer.append(data, size);
    if (!m_parsingInBackground) {
        processBuffer();
    }
}

void EngineClient::collectLongLine(const char* data, std::size_t size)
{
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
    const std::size_t taken = newline != nullptr ? static_cast<std::size_t>(newline - data) : size;
    m_longLine.emplace_back(data, taken);
    m_longLineBytes += taken;
    if (m_longLineBytes > EngineLimits::current().responseBytes) {
        abandonProcess(responseTooLargeMessage);
        return;
    }
    if (newline == nullptr) {
        return;
    }
    // What follows the line waits in the buffer until the line is parsed.
    m_buffer.assign(newline + 1, size - taken - 1);
    m_head = 0;
    m_scanned = 0;
    auto pieces = std::move(m_longLine);
    m_longLine.clear();
    m_longLineBytes = 0;
    startBackgroundParse(std::move(pieces));
}

void EngineClient::processBuffer()
{
    const std::uint64_t generation = m_generation;
    const std::size_t limit = EngineLimits::current().responseBytes;
    const std::size_t longLine = EngineLimits::current().backgroundParseBytes;
    while (!m_parsingInBackground && generation == m_generation) {
        const char* base = m_buffer.data();
        const void* newline = std::memchr(base + m_scanned, '\n', m_buffer.size() - m_scanned);
        if (newline == nullptr) {
            m_scanned = m_buffer.size();
            break;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - base);
        const std::size_t length = end - m_head;
        if (length > limit) {
            abandonProcess(responseTooLargeMessage);
            return;
        }
        if (length >= longLine) {
            std::vector<std::string> pieces;
            pieces.emplace_back(base + m_head, length);
            m_head = end + 1;
            m_scanned = m_head;
            m_buffer.erase(0, m_head);
            m_head = 0;
            m_scanned = 0;
            startBackgroundParse(std::move(pieces));
            return;
        }
        ParsedLine line = ParsedLine::parse(std::string_view(base + m_head, length));
        m_head = end + 1;
        m_scanned = m_head;
        if (!handleLine(std::move(line))) {
            break;
        }
    }
    if (generation != m_generation) {
        return;
    }
    if (m_head > 0 && !m_parsingInBackground) {
        m_buffer.erase(0, m_head);
        m_scanned -= m_head;
        m_head = 0;
    }
    if (m_parsingInBackground || m_scanned != m_buffer.size()) {
        return;
    }
    if (m_buffer.size() - m_head > limit) {
        abandonProcess(responseTooLargeMessage);
    } else if (m_buffer.size() - m_head >= longLine) {
        // A long line is on its way: collect the rest in pieces.
        m_longLine.push_back(std::move(m_buffer));
        m_longLineBytes = m_longLine.back().size();
        m_buffer.clear();
        m_head = 0;
        m_scanned = 0;
    }
}

void EngineClient::startBackgroundParse(std::vector<std::string> pieces)
{
    // Joining the pieces and parsing them happen on a worker thread; the
    // result comes back to the main context, and lines behind this one wait
    // for it, so answers keep the order in which they arrived.
    struct Work {
        std::weak_ptr<EngineClient> client;
        std::uint64_t generation;
        std::vector<std::string> pieces;
        ParsedLine parsed;
    };
    auto* work = new Work{weak_from_this(), m_generation, std::move(pieces), {}};
    m_parsingInBackground = true;

    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            std::unique_ptr<Work> work(static_cast<Work*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
            if (!work) {
                return;
            }
            if (auto client = work->client.lock()) {
                client->onBackgroundParsed(work->generation, std::move(work->parsed));
            }
        },
        nullptr);
    g_task_set_task_data(task, work, nullptr);
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* work = static_cast<Work*>(data);
        work->parsed = ParsedLine::parse(work->pieces);
        std::vector<std::string>().swap(work->pieces);
        g_task_return_pointer(task, work, nullptr);
    });
    g_object_unref(task);
}

void EngineClient::onBackgroundParsed(std::uint64_t generation, ParsedLine line)
{
    if (generation != m_generation || !m_parsingInBackground) {
        return;
    }
    m_parsingInBackground = false;
    if (handleLine(std::move(line)) && generation == m_generation) {
        processBuffer();
    }
}

void EngineClient::abandonProcess(const std::string& message)
{
    // After a line that cannot be framed or understood, nothing more this
    // process writes can be trusted: a new token drops the rest of its
    // output, its end and its exit, so observers hear of it once, and it is
    // ended at once rather than left running beside the next engine.
    ++m_generation;
    if (m_connecting) {
        m_connectCancel.cancel();
        m_connecting.reset();
    }
    closeInput();
    releaseProcess(true);
    std::string().swap(m_buffer);
    std::vector<std::string>().swap(m_longLine);
    m_longLineBytes = 0;
    m_head = 0;
    m_scanned = 0;
    m_parsingInBackground = false;
    failAll(message, true);
}

bool EngineClient::handleLine(ParsedLine line)
{
    if (line.error) {
        abandonProcess(*line.error);
        return false;
    }
    nlohmann::json& object = line.value;
    const auto version = object.is_object() ? object.find("jsonrpc") : object.end();
    if (!object.is_object() || version == object.end() || !version->is_string() || *version != "2.0") {
        abandonProcess(invalidResponse);
        return false;
    }
    const auto method = object.find("method");
    const auto params = object.find("params");
    const auto id = object.find("id");
    if (method != object.end() && method->is_string() && *method == "event" && id == object.end()
        && params != object.end() && params->is_object()) {
        EngineEvent event;
        try {
            event = EngineEvent::fromJson(*params);
        } catch (const std::exception& e) {
            abandonProcess(e.what());
            return false;
        }
        dispatchEvent(event);
        return true;
    }
    if (id == object.end() || !id->is_number_integer()) {
        abandonProcess("Rust response is missing its ID.");
        return false;
    }
    const std::int64_t requestID = id->get<std::int64_t>();
    const auto error = object.find("error");
    if (error != object.end() && error->is_object()) {
        const auto message = error->find("message");
        std::optional<std::string> kind;
        const auto data = error->find("data");
        if (data != error->end() && data->is_object()) {
            const auto found = data->find("kind");
            if (found != data->end() && found->is_string()) {
                kind = found->get<std::string>();
            }
        }
        failPending(requestID, std::make_exception_ptr(EngineFailure(
                                   message != error->end() && message->is_string() ? message->get<std::string>()
                                                                                    : "Rust operation failed.",
                                   std::move(kind))));
        return true;
    }
    const auto result = object.find("result");
    if (result == object.end()) {
        abandonProcess("Rust response has no result or error.");
        return false;
    }
    completePending(requestID, JSONValue(std::move(*result)));
    return true;
}

void EngineClient::dispatchEvent(const EngineEvent& event)
{
    std::vector<EventCallback> callbacks;
    callbacks.reserve(m_observers.size());
    for (const auto& [token, observer] : m_observers) {
        callbacks.push_back(observer.event);
    }
    for (const auto& callback : callbacks) {
        if (!callback) {
            continue;
        }
        try {
            callback(event);
        } catch (const std::exception& e) {
            g_warning("An engine event observer failed: %s", e.what());
        }
    }
}

// MARK: requests

Task<JSONValue> EngineClient::call(std::string method, nlohmann::json params,
                                   std::optional<std::chrono::milliseconds> timeout, CancellationToken cancel)
{
    const std::int64_t id = ++m_nextID;
    std::string line;
    try {
        // Written out directly rather than built as an object and dumped:
        // the same bytes (keys in the parser's sorted order), without a tree
        // of allocations for every small request.
        const std::string idText = std::to_string(id);
        const std::string methodText = nlohmann::json(method).dump();
        const std::string paramsText = params.is_null() ? std::string("{}") : params.dump();
        line.reserve(40 + idText.size() + methodText.size() + paramsText.size());
        line.append("{\"id\":").append(idText);
        line.append(",\"jsonrpc\":\"2.0\",\"method\":").append(methodText);
        line.append(",\"params\":").append(paramsText);
        line.push_back('}');
    } catch (const nlohmann::json::exception& e) {
        throw EngineFailure(e.what());
    }
    line.push_back('\n');
    if (line.size() > EngineLimits::current().requestBytes) {
        throw EngineFailure("Engine request exceeds 64 KiB.", "validation");
    }

    auto result = std::make_shared<OneShot<JSONValue>>();
    registerPending(id, method, result, timeout);
    if (m_input < 0) {
        failPending(id, std::make_exception_ptr(EngineFailure("Rust helper is not connected.")));
    } else {
        enqueueWrite(std::move(line), id);
    }

    // Whatever way this wait ends, including the caller going away, the
    // request leaves the pending table; a late answer then finds nothing.
    struct Withdraw {
        std::weak_ptr<EngineClient> client;
        std::int64_t id;
        ~Withdraw()
        {
            if (auto self = client.lock()) {
                self->takePending(id);
            }
        }
    } withdraw{weak_from_this(), id};
    CancellationRegistration registration = cancel.onCancel([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            self->failPending(id, std::make_exception_ptr(CancellationError()));
        }
    });

    JSONValue value = co_await result->take();
    co_return value;
}

void EngineClient::registerPending(std::int64_t id, const std::string& method,
                                   std::shared_ptr<OneShot<JSONValue>> result,
                                   std::optional<std::chrono::milliseconds> timeout)
{
    Pending entry{std::move(result), method, std::nullopt};
    if (timeout) {
        const gint64 due = g_get_monotonic_time() + std::max<gint64>(0, timeout->count()) * 1000;
        entry.deadline = m_deadlines.emplace(due, id);
        // The timer only needs moving when this is now the earliest deadline;
        // moving it wakes the main context, which is not free per request.
        if (m_deadlineTimer == nullptr || *entry.deadline == m_deadlines.begin()) {
            armDeadlineTimer();
        }
    }
    m_pending.emplace(id, std::move(entry));
}

void EngineClient::armDeadlineTimer()
{
    if (m_deadlineTimer == nullptr) {
        static GSourceFuncs funcs = {
            nullptr,
            nullptr,
            [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
            nullptr,
            nullptr,
            nullptr,
        };
        m_deadlineTimer = g_source_new(&funcs, sizeof(GSource));
        g_source_set_callback(
            m_deadlineTimer,
            [](gpointer data) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<EngineClient>*>(data)->lock()) {
                    self->expireDeadlines();
                }
                return G_SOURCE_CONTINUE;
            },
            new std::weak_ptr<EngineClient>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<EngineClient>*>(data); });
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(m_deadlineTimer, context);
        g_main_context_unref(context);
    }
    // Deadlines that pass are cleared lazily: the timer wakes for the
    // earliest one still registered.
    g_source_set_ready_time(m_deadlineTimer, m_deadlines.empty() ? -1 : m_deadlines.begin()->first);
}

void EngineClient::expireDeadlines()
{
    const gint64 now = g_get_monotonic_time();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const std::int64_t id = m_deadlines.begin()->second;
        const auto found = m_pending.find(id);
        const std::string method = found != m_pending.end() ? found->second.method : std::string();
        failPending(id, std::make_exception_ptr(
                            EngineFailure("Rust operation " + method + " timed out. Try again or reconnect.")));
    }
    armDeadlineTimer();
}

std::optional<EngineClient::Pending> EngineClient::takePending(std::int64_t id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end()) {
        return std::nullopt;
    }
    Pending entry = std::move(found->second);
    m_pending.erase(found);
    if (entry.deadline) {
        m_deadlines.erase(*entry.deadline);
        entry.deadline.reset();
    }
    return entry;
}

bool EngineClient::completePending(std::int64_t id, JSONValue result)
{
    auto entry = takePending(id);
    if (!entry) {
        return false;
    }
    entry->result->setValue(std::move(result));
    return true;
}

bool EngineClient::failPending(std::int64_t id, std::exception_ptr error)
{
    auto entry = takePending(id);
    if (!entry) {
        return false;
    }
    entry->result->setException(std::move(error));
    return true;
}

void EngineClient::failAll(const std::string& rawMessage, bool notify)
{
    // Messages may quote the engine's output; waiting callers and observers
    // show them in labels.
    const std::string message = errorText(rawMessage);
    m_connected = false;
    std::vector<std::int64_t> ids;
    ids.reserve(m_pending.size());
    for (const auto& [id, entry] : m_pending) {
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (const std::int64_t id : ids) {
        failPending(id, std::make_exception_ptr(EngineFailure(message)));
    }
    if (!notify) {
        return;
    }
    std::vector<DisconnectCallback> callbacks;
    callbacks.reserve(m_observers.size());
    for (const auto& [token, observer] : m_observers) {
        callbacks.push_back(observer.disconnect);
    }
    for (const auto& callback : callbacks) {
        if (!callback) {
            continue;
        }
        try {
            callback(message);
        } catch (const std::exception& e) {
            g_warning("An engine disconnect observer failed: %s", e.what());
        }
    }
}

// MARK: writing

void EngineClient::enqueueWrite(std::string line, std::int64_t id)
{
    m_writeQueue += line;
    m_writeQueueIDs.emplace_back(m_writeQueue.size(), id);
    if (m_writeWatch == 0) {
        flushWrites();
    }
}

void EngineClient::flushWrites()
{
    while (m_input >= 0 && m_writeHead < m_writeQueue.size()) {
        const ssize_t written = ::write(m_input, m_writeQueue.data() + m_writeHead, m_writeQueue.size() - m_writeHead);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            if (m_writeWatch == 0) {
                // The pipe is full: go on when the engine has read some.
                std::weak_ptr<EngineClient>* weak = new std::weak_ptr<EngineClient>(weak_from_this());
                m_writeWatch = g_unix_fd_add_full(
                    G_PRIORITY_DEFAULT, m_input, G_IO_OUT,
                    [](gint, GIOCondition, gpointer data) -> gboolean {
                        auto self = static_cast<std::weak_ptr<EngineClient>*>(data)->lock();
                        if (!self) {
                            return G_SOURCE_REMOVE;
                        }
                        self->flushWrites();
                        if (self->m_writeHead < self->m_writeQueue.size() && self->m_input >= 0) {
                            return G_SOURCE_CONTINUE;
                        }
                        self->m_writeWatch = 0;
                        return G_SOURCE_REMOVE;
                    },
                    weak, [](gpointer data) { delete static_cast<std::weak_ptr<EngineClient>*>(data); });
            }
            return;
        }
        if (written < 0) {
            // The engine's input is gone: every request not fully written
            // fails with the write's error.
            const std::string message = g_strerror(errno);
            auto ids = std::move(m_writeQueueIDs);
            m_writeQueueIDs.clear();
            m_writeQueue.clear();
            m_writeHead = 0;
            for (const auto& [end, id] : ids) {
                failPending(id, std::make_exception_ptr(EngineFailure(message)));
            }
            return;
        }
        m_writeHead += static_cast<std::size_t>(written);
        while (!m_writeQueueIDs.empty() && m_writeQueueIDs.front().first <= m_writeHead) {
            m_writeQueueIDs.pop_front();
        }
    }
    if (m_writeHead == m_writeQueue.size()) {
        m_writeQueue.clear();
        m_writeHead = 0;
    } else if (m_writeHead > (1u << 20) && m_writeHead > m_writeQueue.size() / 2) {
        m_writeQueue.erase(0, m_writeHead);
        for (auto& entry : m_writeQueueIDs) {
            entry.first -= m_writeHead;
        }
        m_writeHead = 0;
    }
}

void EngineClient::closeInput()
{
    if (m_writeWatch != 0) {
        g_source_remove(m_writeWatch);
        m_writeWatch = 0;
    }
    m_writeQueue.clear();
    m_writeQueueIDs.clear();
    m_writeHead = 0;
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
}

// MARK: stopping

void EngineClient::stop(bool notify)
{
    ++m_generation;
    if (m_connecting) {
        m_connectCancel.cancel();
        m_connecting.reset();
    }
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
        g_subprocess_force_exit(process);
        co_await waitForExit(process, EngineLimits::current().terminateGrace);
    }
}

Task<bool> EngineClient::waitForExit(GSubprocess* process, std::chrono::milliseconds limit)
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
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, limit.count())));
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

    const bool exited = co_await race->exited.wait();
    g_cancellable_cancel(race->cancellable);
    g_source_destroy(timer);
    g_source_unref(timer);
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
