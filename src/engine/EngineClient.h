#pragma once

#include "core/EngineRecords.h"
#include "core/JSONValue.h"
#include "core/JsonParse.h"
#include "core/Task.h"
#include "core/EngineEvents.h"
#include "engine/EngineLimits.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quillet {

namespace detail {
template <class T>
struct EngineOptional : std::false_type {
};
template <class U>
struct EngineOptional<std::optional<U>> : std::true_type {
    using Inner = U;
};

// A result read as `T`: JSONValue keeps it raw, an optional takes null as
// none, every other type rejects null.
template <class T>
T decodeEngineResult(JSONValue value)
{
    if constexpr (std::is_same_v<T, JSONValue>) {
        return value;
    } else if constexpr (EngineOptional<T>::value) {
        if (value.isNull()) {
            return std::nullopt;
        }
        return T(decodeEngineResult<typename EngineOptional<T>::Inner>(std::move(value)));
    } else {
        return decodeJson<T>(value.json());
    }
}
} // namespace detail

// The application's one link to the engine process "quillet-host": a child
// process spoken to with newline-delimited JSON-RPC 2.0 over its standard
// input and output, on the main loop. Requests are matched to responses by id;
// events are decoded once, as they arrive, and go to every observer as typed
// records (core/EngineEvents.h); any fault of the link fails every waiting
// request and tells the observers, once. A line the client cannot frame or
// understand also ends that engine: the rest of its output is not read.
//
// Always held by a shared_ptr (`create`, `shared`): the process's callbacks
// hold it weakly, so they become no-ops once it is gone.
class EngineClient : public std::enable_shared_from_this<EngineClient> {
public:
    using EventCallback = std::function<void(const TypedEngineEvent&)>;
    using DisconnectCallback = std::function<void(const std::string& message)>;
    using ConnectCallback = std::function<void()>;

    // Without an executable, "quillet-host" beside the running executable;
    // without a data directory, $QUILLET_DATA_DIR, else
    // <user data dir>/com.dornfeld.quillet/live-engine. Nothing starts yet.
    static std::shared_ptr<EngineClient> create(std::optional<std::string> executable = std::nullopt,
                                                std::optional<std::string> dataDirectory = std::nullopt);
    // The process-wide client, created with the defaults on first use.
    static std::shared_ptr<EngineClient> shared();

    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;
    ~EngineClient();

    // Registers an observer under a new UUID, which it returns.
    std::string addObserver(EventCallback event, DisconnectCallback disconnect);
    // The same, also told each time an engine has accepted the handshake
    // (a reconnect after a disconnect, for one).
    std::string addObserver(EventCallback event, DisconnectCallback disconnect, ConnectCallback connected);
    void removeObserver(const std::string& token);

    // Makes sure an engine runs and has accepted the "hello" handshake.
    // Concurrent callers share one start and one handshake and see the same
    // outcome. Never notifies observers of a failed connect.
    Task<void> connect();

    // Sends one request and waits for its result. Never starts the engine.
    // `timeout` none waits without a deadline. Cancelling `cancel` ends the
    // wait with a CancellationError; the engine's late answer is ignored.
    // With a `resultReader`, the result's value goes to it as the answer's
    // line is parsed (on a worker thread for a long line), instead of into a
    // tree, and the result returned is null; the reader may be looked at once
    // the call has returned. An answer that gives its result before its id
    // is parsed as usual and returned whole.
    Task<JSONValue> call(std::string method, nlohmann::json params, std::optional<std::chrono::milliseconds> timeout,
                         CancellationToken cancel = {}, std::shared_ptr<JsonValueReader> resultReader = nullptr);

    // The same, decoded into `T` (a record, a list, an optional, JSONValue).
    template <class T>
    Task<T> call(std::string method, nlohmann::json params, std::optional<std::chrono::milliseconds> timeout,
                 CancellationToken cancel = {})
    {
        JSONValue value = co_await call(std::move(method), std::move(params), timeout, std::move(cancel));
        co_return detail::decodeEngineResult<T>(std::move(value));
    }

    // Fails every pending request with "Engine connection closed.",
    // tells the observers when `notify`, closes the engine's input and lets
    // it go: it gets EngineLimits::exitGrace to exit, then SIGTERM, then after
    // EngineLimits::terminateGrace it is killed. Returns at once; the main
    // loop never waits on the engine.
    void stop(bool notify);

    // Completes when every process this client has let go of has exited
    // (for the end of the application and for tests).
    Task<void> whenStopped();

    bool isConnected() const noexcept { return m_connected; }
    // The last request id used; ids are never reused, not across restarts.
    std::int64_t nextID() const noexcept { return m_nextID; }
    std::size_t pendingCount() const noexcept { return m_pending.size(); }
    // How many lines were parsed off the main thread so far (for tests).
    std::size_t backgroundParses() const noexcept { return m_backgroundParses; }
    // The running engine's process id, if one is running.
    std::optional<int> processId() const;
    const std::string& executable() const noexcept { return m_executable; }
    const std::string& dataDirectory() const noexcept { return m_dataDirectory; }

private:
    struct Observer {
        EventCallback event;
        DisconnectCallback disconnect;
        ConnectCallback connected;
    };
    using Deadlines = std::multimap<gint64, std::int64_t>;
    struct Pending {
        std::shared_ptr<OneShot<JSONValue>> result;
        std::string method;
        // This request's place among m_deadlines, if it has a time-out.
        std::optional<Deadlines::iterator> deadline;
    };
    struct ParsedLine;
    struct StreamReader;
    struct ResultReaders;

    EngineClient(std::string executable, std::string dataDirectory);

    static Task<void> runConnect(std::weak_ptr<EngineClient> weak, std::shared_ptr<OneShot<void>> done,
                                 CancellationToken cancelled);
    Task<void> startProcess(CancellationToken cancelled);
    // Waits for a released process to exit: after EngineLimits::exitGrace,
    // or at once when `terminateNow`, it is terminated and then killed.
    static Task<void> reap(GSubprocess* process, std::shared_ptr<OneShot<void>> done, bool terminateNow);
    // True once the process has exited and been reaped; false when `limit` passes first.
    static Task<bool> waitForExit(GSubprocess* process, std::optional<std::chrono::milliseconds> limit);
    static Task<void> terminateAndWait(GSubprocess* process);

    void startReader(int fd, bool isError);
    // Standard output's reader stops and starts again: it waits while read
    // lines are left for a later turn of the main loop.
    void pauseOutput();
    void resumeOutput();
    void releaseOutputReader();
    void watchExit();
    void onStdout(std::uint64_t generation, const char* data, std::size_t size);
    void onStderr(std::uint64_t generation, const char* data, std::size_t size);
    void onOutputEnded(std::uint64_t generation);
    void onErrorsEnded(std::uint64_t generation);
    void onExited(std::uint64_t generation, int status);
    void reportExit(std::uint64_t generation);
    void processBuffer();
    // Leaves the buffered lines for a later turn of the main loop.
    void deferLines();
    void onLinesTurn(std::uint64_t generation);
    void stopLinesBackstop();
    // A process's lines left for later, and its exit waiting for them, are
    // forgotten as it is stopped, abandoned or replaced.
    void forgetHeldLines();
    // Lines read are still to be handled (left for a later turn, or a long
    // one parsed on a worker): reading, and the report of an exit, wait.
    bool linesHeld() const;
    // Reads on, and reports an exit that waited, once no line is held.
    void releaseHeldOutput(std::uint64_t generation);
    void startBackgroundParse(std::vector<std::string> pieces);
    void collectLongLine(const char* data, std::size_t size);
    void onBackgroundParsed(std::uint64_t generation, ParsedLine line);
    bool handleLine(ParsedLine line);
    void dispatchEvent(EngineEvent&& event);
    // Fails everything with `message`, notifying once, and ends the process.
    void abandonProcess(const std::string& message);
    void releaseProcess(bool terminateNow);

    void registerPending(std::int64_t id, const std::string& method, std::shared_ptr<OneShot<JSONValue>> result,
                         std::optional<std::chrono::milliseconds> timeout);
    // Removes the entry and completes it; false when it was not pending.
    bool completePending(std::int64_t id, JSONValue result);
    bool failPending(std::int64_t id, std::exception_ptr error);
    std::optional<Pending> takePending(std::int64_t id);
    void failAll(const std::string& message, bool notify);
    void notifyConnected();
    void armDeadlineTimer();
    void expireDeadlines();

    void enqueueWrite(std::string line, std::int64_t id);
    void flushWrites();
    void closeInput();

    std::map<std::string, Observer> m_observers;
    GSubprocess* m_process = nullptr;
    // Write end of the engine's standard input, non-blocking, or -1.
    int m_input = -1;
    // Standard-output bytes not yet cut into lines; lines start at m_head and
    // bytes before m_scanned are known to hold no newline.
    std::string m_buffer;
    std::size_t m_head = 0;
    std::size_t m_scanned = 0;
    std::string m_stderrTail;
    // The exit status waits here until standard error has been read to its
    // end, so the exit message carries the engine's last words.
    std::optional<int> m_exitStatus;
    bool m_errorsOpen = false;
    std::unordered_map<std::int64_t, Pending> m_pending;
    // The result readers of pending requests that have one, shared with the
    // worker threads that parse long lines; made with the first of them.
    std::shared_ptr<ResultReaders> m_resultReaders;
    // Monotonic deadlines of pending requests, served by one timer source
    // (thousands of requests in flight must not mean thousands of sources).
    Deadlines m_deadlines;
    GSource* m_deadlineTimer = nullptr;
    // Output of the current process collected for one long line (beyond
    // EngineLimits::backgroundParseBytes) not yet ended, in pieces, so the
    // main loop never copies or grows one huge buffer.
    std::vector<std::string> m_longLine;
    std::size_t m_longLineBytes = 0;
    std::int64_t m_nextID = 0;
    // Token of the current process; every callback of an older process (or of
    // one let go by stop) carries an older value and is dropped.
    std::uint64_t m_generation = 1;
    bool m_connected = false;
    std::shared_ptr<OneShot<void>> m_connecting;
    CancellationToken m_connectCancel;
    // A long line is being parsed on a worker thread; later lines wait.
    bool m_parsingInBackground = false;
    std::size_t m_backgroundParses = 0;
    // The current process's standard-output reader (a reference), which
    // pauses while lines wait for a later turn.
    GSource* m_outputReader = nullptr;
    // Lines read are left for a later turn of the main loop (see
    // EngineLimits::linesTurn); output is not read meanwhile.
    bool m_linesWaiting = false;
    // The later turns the waiting lines were given, and the timer that gives
    // them one when none came for a while.
    std::uint64_t m_linesTurns = 0;
    guint m_linesBackstop = 0;
    // The engine's exit was reported while lines waited: it is told after
    // them.
    bool m_exitWaiting = false;
    // Request bytes the pipe has not taken yet, from m_writeHead on, and the
    // ids of the requests they carry with the offset where each line ends.
    std::string m_writeQueue;
    std::size_t m_writeHead = 0;
    std::deque<std::pair<std::size_t, std::int64_t>> m_writeQueueIDs;
    // Watches the pipe for room while bytes wait.
    guint m_writeWatch = 0;
    // Processes let go by stop, until they have exited.
    std::vector<std::shared_ptr<OneShot<void>>> m_reapers;
    std::string m_executable;
    std::string m_dataDirectory;
};

// Guarded: a worker thread parsing a long line looks readers up while the
// main thread adds and removes them.
struct EngineClient::ResultReaders {
    std::mutex mutex;
    std::unordered_map<std::int64_t, std::shared_ptr<JsonValueReader>> readers;

    std::shared_ptr<JsonValueReader> find(std::int64_t id)
    {
        const std::lock_guard lock(mutex);
        const auto found = readers.find(id);
        return found != readers.end() ? found->second : nullptr;
    }
    bool empty()
    {
        const std::lock_guard lock(mutex);
        return readers.empty();
    }
};

} // namespace quillet
