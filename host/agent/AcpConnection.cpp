/*
 * Runs an agent as a supervised child process and exchanges line-delimited JSON-RPC messages with
 * it over its pipes. Lines from stdout become calls to the request and notification handlers, or
 * settle the entry in m_pending that request() left under its id. Asynchronous callbacks hold
 * m_self, a shared cell that the destructor sets to null, so a late one finds no connection
 * instead of a dangling pointer. A protocol breach, the end of output or the process's exit leads
 * to end(), which fails the waiting requests and reports one reason from the main loop.
 */
#include "agent/AcpConnection.h"

#include "core/Errors.h"
#include "core/JsonParse.h"
#include "process/AgentSupervisor.h"
#include "rpc/JsonLineEncoder.h"
#include "rpc/LineReader.h"
#include "rpc/LineWriter.h"

#include <giomm/inputstream.h>
#include <giomm/outputstream.h>
#include <glib-unix.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace quillet::host {

namespace {

using nlohmann::json;

// An agent's message may carry a whole file it read; more than this is no
// protocol line any more.
constexpr std::size_t kMaxAgentLine = std::size_t(16) << 20;
// Bytes kept of the agent's stderr; older ones are dropped from the front.
constexpr std::size_t kStderrTail = 16 * 1024;
// What an agent's refusal may say: a sentence or a few. The application
// shows it whole, and a refusal of megabytes would be one long label.
constexpr std::size_t kRefusalBytes = 1024;
// An agent is not read while this much of its input waits for it, until
// it is down to the second figure.
constexpr std::size_t kInputBacklogHigh = std::size_t(4) << 20;
// The gap between the two figures keeps reading from flipping on and off around a single
// threshold.
constexpr std::size_t kInputBacklogLow = std::size_t(1) << 20;
// After the process exits its last lines may still be in the pipe; give
// them this long before the link counts as gone.
constexpr guint kExitGraceMs = 300;

// Runs in the child between fork and exec, where only async-signal-safe calls such as setpgid are
// allowed. The child leads a new group whose id is its own pid, which is what lets signal()
// address the whole group as -m_pid.
void ownProcessGroup(gpointer)
{
    setpgid(0, 0);
}

// The request an answer's id names: a whole number, or the same number
// written as text ("7", not "07" or "7.0").
std::optional<std::int64_t> requestNumber(const json& id)
{
    if (id.is_number_integer()) {
        return id.get<std::int64_t>();
    }
    if (!id.is_string()) {
        return std::nullopt;
    }
    const std::string& text = id.get_ref<const std::string&>();
    // Eighteen digits stay below the largest 64-bit value (about 9.2e18), so stoll cannot
    // overflow. The check for digits also turns away signs and spaces, which stoll would accept.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos
        || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    return std::stoll(text);
}

std::string shortened(std::string text)
{
    constexpr std::size_t kShown = 200;
    if (text.size() > kShown) {
        text.resize(kShown);
        text += "…";
    }
    return text;
}

} // namespace

// One request that waits for its answer. A `timer` of 0 means that no timeout is armed. Whoever
// settles `result` while the connection lives takes the entry out of m_pending first, so an
// answer, a timeout and end() cannot settle it twice.
struct AcpConnection::Pending {
    OneShot<json> result;
    guint timer = 0;
    gint64 deadline = 0; // monotonic microseconds, while `timer` runs
    std::string method;
};

// Spawns the agent, then sets up its pipes and the watch for its exit. Throws EngineFailure when
// the process cannot be started.
AcpConnection::AcpConnection(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::map<std::string, std::optional<std::string>>& env, Handlers handlers)
    : m_handlers(std::move(handlers))
    , m_cancellable(g_cancellable_new())
    , m_self(std::make_shared<AcpConnection*>(this))
{
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // A name without a value is removed from the environment the child would otherwise inherit.
    for (const auto& [name, value] : env) {
        if (value) {
            g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
        } else {
            g_subprocess_launcher_unsetenv(launcher, name.c_str());
        }
    }
    g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    g_subprocess_launcher_set_child_setup(launcher, ownProcessGroup, nullptr, nullptr);
    // The supervisor ends whatever the agent leaves running, even when
    // the engine itself is killed.
    const std::vector<std::string> supervised = AgentSupervisor::command(argv);
    // The pointers borrow from `supervised`, which must stay alive and unchanged until the spawn;
    // the array ends with a null, as argv does.
    std::vector<const gchar*> args;
    for (const auto& arg : supervised) {
        args.push_back(arg.c_str());
    }
    args.push_back(nullptr);
    GError* error = nullptr;
    m_process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (m_process == nullptr) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        // The destructor does not run for a constructor that throws, so this is released by hand.
        g_clear_object(&m_cancellable);
        throw EngineFailure("The agent could not be started: " + message);
    }
    // GLib gives no identifier once the process has already terminated; signal() sends nothing
    // without a positive pid.
    if (const char* id = g_subprocess_get_identifier(m_process)) {
        m_pid = std::strtoll(id, nullptr, 10);
    }

    GOutputStream* input = g_subprocess_get_stdin_pipe(m_process);
    // A blocking pipe would stall the main loop on an agent that stops
    // reading.
    int fd = -1;
    g_object_get(input, "fd", &fd, nullptr);
    if (fd >= 0) {
        g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
    }
    // The subprocess owns its pipe streams, so wrapping takes an extra reference (the `true`); the
    // same goes for stdout below.
    m_writer = std::make_unique<LineWriter>(Glib::wrap(input, true), [] {});

    auto self = m_self;
    // An agent that does not take its answers gets no more of them: it is
    // not read until it has taken most of what waits for it.
    m_writer->watchBacklog(kInputBacklogHigh, kInputBacklogLow, [self](bool backlogged) {
        if (*self != nullptr) {
            (*self)->m_inputBacklogged = backlogged;
            (*self)->updateReading();
        }
    });
    m_reader = std::make_unique<LineReader>(
        kMaxAgentLine,
        LineReader::Handlers{
            [self](std::string line) {
                if (*self != nullptr) {
                    (*self)->onLine(std::move(line));
                }
            },
            [self](std::optional<json>) {
                if (*self != nullptr) {
                    (*self)->signal(SIGKILL);
                    (*self)->end("The agent wrote a message longer than 16 MiB; the session was ended.");
                }
            },
            [self] {
                if (*self != nullptr) {
                    (*self)->onEndOfOutput();
                }
            },
        });
    m_reader->start(Glib::wrap(g_subprocess_get_stdout_pipe(m_process), true));
    readStderr();

    // The callback comes once and frees the holder that carried m_self through the C interface. If
    // the connection is gone by then, freeing the holder is all it does.
    g_subprocess_wait_async(
        m_process, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<AcpConnection*>*>(data);
            if (**holder != nullptr) {
                g_subprocess_wait_finish((**holder)->m_process, result, nullptr);
                (**holder)->onExit();
            }
            delete holder;
        },
        new std::shared_ptr<AcpConnection*>(m_self));
}

// The shared cell is cleared first, so that callbacks still queued in the main loop leave this
// object alone. Then the coroutines waiting for an answer or for room are released, as nothing
// would wake them later.
AcpConnection::~AcpConnection()
{
    *m_self = nullptr;
    // The pending stderr read still calls back after this, with an error, and frees its holder
    // there.
    g_cancellable_cancel(m_cancellable);
    for (auto& [id, pending] : m_pending) {
        if (pending->timer != 0) {
            g_source_remove(pending->timer);
        }
        pending->result.setException(std::make_exception_ptr(EngineFailure("The agent session ended.")));
    }
    for (auto& wake : m_roomWaiters) {
        wake();
    }
    m_reader.reset();
    m_writer.reset();
    if (m_process != nullptr && !m_exited) {
        // The owner stops the agent in stages before it lets go; this is
        // the last resort for a process still running.
        signal(SIGKILL);
    }
    g_clear_object(&m_process);
    g_clear_object(&m_cancellable);
}

// Reads one chunk and starts the next read from the callback, so one read at a time uses
// m_stderrBuffer. Draining the pipe also matters in itself: an agent whose stderr pipe is full
// would block on its next write.
void AcpConnection::readStderr()
{
    GInputStream* stream = g_subprocess_get_stderr_pipe(m_process);
    g_input_stream_read_async(
        stream, m_stderrBuffer, sizeof m_stderrBuffer, G_PRIORITY_DEFAULT, m_cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<AcpConnection*>*>(data);
            const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
            AcpConnection* self = **holder;
            delete holder;
            // A size of 0 is the end of the stream and a negative one an error or the
            // cancellation; each ends the chain of reads.
            if (self == nullptr || size <= 0) {
                return;
            }
            self->m_stderr.append(self->m_stderrBuffer, std::size_t(size));
            // For example, 20,000 bytes lose their first 3,616, which leaves the last 16,384.
            if (self->m_stderr.size() > kStderrTail) {
                self->m_stderr.erase(0, self->m_stderr.size() - kStderrTail);
            }
            self->readStderr();
        },
        new std::shared_ptr<AcpConnection*>(m_self));
}

// Sorts one message by its fields: a method with an id is a request from the agent, a method alone
// a notification, and an id alone an answer to request(). Blank lines are skipped, and so are
// lines that arrive after end(). A line that fits none of these kills the agent.
void AcpConnection::onLine(std::string line)
{
    if (m_ended || line.find_first_not_of(" \t\r") == std::string::npos) {
        return;
    }
    // Bounded: every later pass over the message (copies, comparisons,
    // writing) recurses once per level, and an agent may nest as deep as a
    // line of 16 MiB allows.
    json message;
    try {
        message = parseJson(line);
    } catch (const JsonDepthError&) {
        signal(SIGKILL);
        end("The agent wrote a message that nests arrays and objects more than " + std::to_string(kMaximumJsonDepth)
            + " levels deep; the session was ended.");
        return;
    } catch (const DecodingError&) {
        // Text that does not parse becomes null, so the check for an object below rejects it along
        // with valid JSON such as `7` or `[]`.
        message = nullptr;
    }
    if (!message.is_object()) {
        signal(SIGKILL);
        end("The agent wrote output that is not the Agent Client Protocol: " + shortened(line));
        return;
    }
    const auto method = message.find("method");
    const auto id = message.find("id");
    if (method != message.end() && method->is_string()) {
        json params = json::object();
        if (const auto given = message.find("params"); given != message.end()) {
            params = std::move(*given);
        }
        // A null id counts as none, so such a message is handled as a notification.
        if (id != message.end() && !id->is_null()) {
            if (m_handlers.request) {
                m_handlers.request(*id, method->get<std::string>(), params);
            }
        } else if (m_handlers.notification) {
            m_handlers.notification(method->get<std::string>(), params);
        }
        return;
    }
    if (id == message.end()) {
        signal(SIGKILL);
        end("The agent wrote output that is not the Agent Client Protocol: " + shortened(line));
        return;
    }
    // JSON-RPC lets a peer answer with the id as text; this end only ever
    // sends whole numbers, so any other id answers nothing it asked.
    const std::optional<std::int64_t> number = requestNumber(*id);
    // An answer with id 7 or "7" finds request 7; one with "07" or null finds nothing and is
    // dropped.
    const auto found = number ? m_pending.find(*number) : m_pending.end();
    if (found == m_pending.end()) {
        return; // an answer to a request that timed out or was never sent
    }
    // The copy keeps the entry alive once it is erased from the map. Erasing it and removing its
    // timer before the result is set leaves no second way to settle it.
    std::shared_ptr<Pending> pending = found->second;
    m_pending.erase(found);
    if (pending->timer != 0) {
        g_source_remove(pending->timer);
    }
    if (const auto error = message.find("error"); error != message.end()) {
        std::string text = "The agent refused " + pending->method;
        if (error->is_object() && error->contains("message") && (*error)["message"].is_string()) {
            text += ": " + unicode::boundedText((*error)["message"].get_ref<const std::string&>(), kRefusalBytes);
        }
        pending->result.setException(std::make_exception_ptr(EngineFailure(text)));
        return;
    }
    // An answer with neither a result nor an error counts as success with a null result.
    json result = nullptr;
    if (const auto given = message.find("result"); given != message.end()) {
        result = std::move(*given);
    }
    pending->result.setValue(std::move(result));
}

// Ends the connection after a delay and picks the reason only when the timer fires. If the output
// closes at 0 ms and the exit is seen at 20 ms, onExit() schedules an end without delay that
// reports the exit status; the timer set for 300 ms then finds the connection ended and changes
// nothing. Without an exit in that time, the reason is the closed connection.
void AcpConnection::endLater(guint delayMs)
{
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delayMs,
        [](gpointer data) -> gboolean {
            AcpConnection* self = **static_cast<std::shared_ptr<AcpConnection*>*>(data);
            if (self != nullptr) {
                self->end(self->m_exited ? "The agent " + self->exitDescription() + "."
                                         : std::string("The agent closed its connection."));
            }
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<AcpConnection*>(m_self),
        [](gpointer data) { delete static_cast<std::shared_ptr<AcpConnection*>*>(data); });
}

void AcpConnection::onEndOfOutput()
{
    // Tells onExit() that no lines are left to wait for.
    m_outputEnded = true;
    // The exit usually follows at once and says more than the closed pipe.
    endLater(m_exited ? 0 : kExitGraceMs);
}

void AcpConnection::onExit()
{
    m_exited = true;
    // Moved out first, so that a waiter added during a wake cannot disturb the loop.
    auto waiters = std::move(m_exitWaiters);
    for (auto& wake : waiters) {
        wake();
    }
    // Lines still in the pipe are read first.
    endLater(m_outputEnded ? 0 : kExitGraceMs);
}

// Empty while the process runs: GLib allows the status queries below only after the wait has
// finished.
std::string AcpConnection::exitDescription() const
{
    if (!m_exited) {
        return {};
    }
    if (g_subprocess_get_if_exited(m_process)) {
        return "exited with status " + std::to_string(g_subprocess_get_exit_status(m_process));
    }
    if (g_subprocess_get_if_signaled(m_process)) {
        return "was ended by signal " + std::to_string(g_subprocess_get_term_sig(m_process));
    }
    return "ended";
}

// The first reason wins; later calls return at once. m_ended is set before anything is woken, so
// code that resumes can neither write nor start a request, and updateReading() then lets go of
// those waiting in inputRoom().
void AcpConnection::end(const std::string& reason)
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    failPending(reason);
    updateReading();
    // Told from the loop, not from inside the reader's callback: the handler
    // may well destroy this connection.
    struct Ending {
        std::shared_ptr<AcpConnection*> self;
        std::string reason;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* ending = static_cast<Ending*>(data);
            AcpConnection* self = *ending->self;
            if (self != nullptr && self->m_handlers.ended) {
                // Moved into a local because the handler may destroy the connection, and with it
                // the function object that would still be running.
                auto ended = std::move(self->m_handlers.ended);
                ended(ending->reason);
            }
            return G_SOURCE_REMOVE;
        },
        new Ending{m_self, reason}, [](gpointer data) { delete static_cast<Ending*>(data); });
}

// The map is emptied before the first exception is set, so whatever that wakes sees no stale
// entries.
void AcpConnection::failPending(const std::string& reason)
{
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, entry] : pending) {
        if (entry->timer != 0) {
            g_source_remove(entry->timer);
        }
        entry->result.setException(std::make_exception_ptr(EngineFailure(reason)));
    }
}

// After end() messages are dropped silently; only request() reports the ended session to its
// caller.
void AcpConnection::write(const json& message)
{
    if (!m_ended) {
        m_writer->send(JsonLineEncoder::encode(message));
    }
}

// Sends a request and waits for its result. Without a timeout the wait lasts until the agent
// answers, the connection ends or is destroyed, or expire() sets a limit. A refusal, a timeout and
// an end of the session all arrive as exceptions.
Task<json> AcpConnection::request(std::string method, json params, std::optional<std::chrono::milliseconds> timeout)
{
    if (m_ended) {
        throw EngineFailure("The agent session ended.");
    }
    // Ids are not reused, so a late answer to a request that timed out cannot be taken for the
    // answer to a newer one.
    const std::int64_t id = m_nextId++;
    auto pending = std::make_shared<Pending>();
    pending->method = method;
    m_pending.emplace(id, pending);
    if (timeout) {
        armTimeout(id, *pending, *timeout);
    }
    write({{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}});
    // The local `pending` keeps the result alive after its entry leaves the map. Nothing after the
    // await touches the connection, which may be gone by then.
    Task<json> waiting = pending->result.take();
    co_return co_await std::move(waiting);
}

// Replaces a timer that is already running, so a request has at most one. The callback looks the
// request up by id, and an entry that has been settled meanwhile is simply not found.
void AcpConnection::armTimeout(std::int64_t id, Pending& pending, std::chrono::milliseconds limit)
{
    struct Expiry {
        std::shared_ptr<AcpConnection*> self;
        std::int64_t id;
    };
    if (pending.timer != 0) {
        g_source_remove(pending.timer);
    }
    // Milliseconds to microseconds: a limit of 500 ms sets the deadline 500,000 past the current
    // monotonic time.
    pending.deadline = g_get_monotonic_time() + limit.count() * 1000;
    pending.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(limit.count()),
        [](gpointer data) -> gboolean {
            auto* expiry = static_cast<Expiry*>(data);
            AcpConnection* self = *expiry->self;
            if (self != nullptr) {
                const auto found = self->m_pending.find(expiry->id);
                if (found != self->m_pending.end()) {
                    auto entry = found->second;
                    self->m_pending.erase(found);
                    // GLib removes the source itself when this callback returns, so its id must
                    // not be passed to g_source_remove again.
                    entry->timer = 0;
                    entry->result.setException(
                        std::make_exception_ptr(AcpTimeout("The agent did not answer " + entry->method + " in time.")));
                }
            }
            return G_SOURCE_REMOVE;
        },
        new Expiry{m_self, id}, [](gpointer data) { delete static_cast<Expiry*>(data); });
}

// Puts a limit on requests of this method that are already waiting, and only ever shortens the
// wait. With a limit of 2 s, a request with 10 s left or no timeout is cut to 2 s, while one with
// 1 s left keeps its timer. Later requests are not affected.
void AcpConnection::expire(const std::string& method, std::chrono::milliseconds limit)
{
    const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
    for (auto& [id, pending] : m_pending) {
        if (pending->method == method && (pending->timer == 0 || pending->deadline > deadline)) {
            armTimeout(id, *pending, limit);
        }
    }
}

void AcpConnection::notify(const std::string& method, json params)
{
    write({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// The agent's id goes back exactly as it came, so an id sent as text is answered as text.
void AcpConnection::respond(const json& id, json result)
{
    write({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void AcpConnection::respondError(const json& id, int code, const std::string& message)
{
    write({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// This hold is separate from the one for backlogged input: reading resumes only when neither
// applies.
void AcpConnection::setReading(bool reading)
{
    m_outputHeld = !reading;
    updateReading();
}

// Lets a sender wait until the agent has taken most of its input. It also returns when the
// connection ends or is destroyed, so a return does not prove that there is room or that the
// session still runs.
Task<void> AcpConnection::inputRoom()
{
    if (!m_inputBacklogged || m_ended) {
        co_return;
    }
    auto room = std::make_shared<OneShot<bool>>();
    m_roomWaiters.push_back([room] { room->setValue(true); });
    Task<bool> waiting = room->wait();
    co_await std::move(waiting);
}

// Applies the current state after m_inputBacklogged, m_outputHeld or m_ended has changed: it
// releases those waiting for room, then pauses or resumes the reader.
void AcpConnection::updateReading()
{
    if (!m_inputBacklogged || m_ended) {
        // Woken on a later turn of the loop, never inside this call.
        auto waiters = std::move(m_roomWaiters);
        m_roomWaiters.clear();
        for (auto& wake : waiters) {
            wake();
        }
    }
    // The backlog watch is installed before the constructor creates the reader, so there may be
    // none yet.
    if (!m_reader) {
        return;
    }
    if (m_outputHeld || m_inputBacklogged) {
        m_reader->pause();
    } else {
        m_reader->resume();
    }
}

void AcpConnection::closeInput()
{
    if (m_writer) {
        m_writer->finish();
    }
}

void AcpConnection::signal(int signal)
{
    // Once the exit has been seen the system may give the pid to another process, so nothing is
    // sent any more.
    if (m_exited || m_pid <= 0) {
        return;
    }
    // The supervisor passes the signal on to the agent's group and to what
    // the agent left behind.
    signal = AgentSupervisor::requestFor(signal);
    // A negative pid addresses the whole process group; if that fails, the signal goes to the
    // process alone.
    if (::kill(-pid_t(m_pid), signal) != 0) {
        ::kill(pid_t(m_pid), signal);
    }
}

// Gives true when the process has exited and false when the limit passes first. It only waits and
// sends no signal.
Task<bool> AcpConnection::waitExit(std::chrono::milliseconds limit)
{
    if (m_exited) {
        co_return true;
    }
    auto done = std::make_shared<OneShot<bool>>();
    m_exitWaiters.push_back([done] { done->setValue(true); });
    // The timer holds its own reference to the result, so a waiter still gets its false if the
    // connection is destroyed before the process exits.
    auto* holder = new std::shared_ptr<OneShot<bool>>(done);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(limit.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<OneShot<bool>>*>(data))->setValue(false);
            return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::shared_ptr<OneShot<bool>>*>(data); });
    Task<bool> waiting = done->wait();
    co_return co_await std::move(waiting);
}

std::string AcpConnection::stderrTail(const std::string& secret) const
{
    std::string tail = m_stderr;
    // An empty secret would match at every position, so the search is skipped for it.
    if (!secret.empty()) {
        for (std::size_t at = tail.find(secret); at != std::string::npos; at = tail.find(secret, at)) {
            tail.replace(at, secret.size(), "[hidden]");
        }
    }
    return errorText(tail);
}

} // namespace quillet::host
