#pragma once

#include "core/Errors.h"
#include "core/Task.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::host {

class LineReader;
class LineWriter;

// A request the agent did not answer within its time.
class AcpTimeout : public EngineFailure {
public:
    using EngineFailure::EngineFailure;
};

// One agent process and the JSON-RPC 2.0 link over its standard streams
// (newline-delimited, the engine being the client). The process runs in
// its own process group so a stop reaches the helpers it starts.
//
// Everything the agent writes is untrusted: a line that is not a JSON-RPC
// object, or one longer than the cap, breaks the link and ends the process.
// `ended` runs once, on the main loop, when the link breaks or the process
// exits, whichever comes first; requests still waiting then fail.
class AcpConnection {
public:
    struct Handlers {
        // A notification from the agent.
        std::function<void(const std::string& method, const nlohmann::json& params)> notification;
        // A request from the agent; answer it with respond or respondError.
        std::function<void(const nlohmann::json& id, const std::string& method, const nlohmann::json& params)> request;
        // The link is gone; `reason` is ready to show.
        std::function<void(const std::string& reason)> ended;
    };

    // Starts `argv` (argv[0] an absolute path) in `cwd`. Throws
    // EngineFailure when the program cannot start.
    AcpConnection(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::map<std::string, std::optional<std::string>>& env, Handlers handlers);
    ~AcpConnection();
    AcpConnection(const AcpConnection&) = delete;
    AcpConnection& operator=(const AcpConnection&) = delete;

    // Sends a request and waits for its result. An error answer or a broken
    // link throws EngineFailure, the time-out AcpTimeout.
    Task<nlohmann::json> request(std::string method, nlohmann::json params,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Gives every waiting `method` request at most `limit` more to be
    // answered (a shorter time-out it already has stays).
    void expire(const std::string& method, std::chrono::milliseconds limit);
    void notify(const std::string& method, nlohmann::json params);
    void respond(const nlohmann::json& id, nlohmann::json result);
    void respondError(const nlohmann::json& id, int code, const std::string& message);

    // Stops (false) or resumes (true) reading what the agent writes; a
    // stopped agent blocks once its pipe is full.
    void setReading(bool reading);
    // Returns once the agent has taken most of the input waiting for it
    // (at once when little waits), or the link is gone.
    Task<void> inputRoom();
    // Closes the agent's standard input once everything queued is written.
    void closeInput();
    // Sends `signal` to the agent's process group.
    void signal(int signal);
    // Waits until the process has exited or `limit` passed; true when it
    // exited.
    Task<bool> waitExit(std::chrono::milliseconds limit);
    bool exited() const { return m_exited; }
    // The link is gone (its `ended` handler may not have run yet).
    bool ended() const { return m_ended; }
    // The last bytes the agent wrote on its standard error, with `secret`
    // (when not empty) blotted out.
    std::string stderrTail(const std::string& secret) const;
    // The exit as a sentence ("exited with status 3", "was killed by
    // signal 9"), or empty while it runs.
    std::string exitDescription() const;
    std::int64_t pid() const { return m_pid; }

private:
    struct Pending;
    void onLine(std::string line);
    void onExit();
    void onEndOfOutput();
    void endLater(guint delayMs);
    void end(const std::string& reason);
    void write(const nlohmann::json& message);
    void readStderr();
    void failPending(const std::string& reason);
    void armTimeout(std::int64_t id, Pending& pending, std::chrono::milliseconds limit);
    void updateReading();

    Handlers m_handlers;
    GSubprocess* m_process = nullptr;
    std::int64_t m_pid = 0;
    std::unique_ptr<LineReader> m_reader;
    std::unique_ptr<LineWriter> m_writer;
    GCancellable* m_cancellable = nullptr;
    std::string m_stderr; // tail of standard error
    char m_stderrBuffer[4096];
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, std::shared_ptr<Pending>> m_pending; // requests by id
    bool m_ended = false;
    bool m_exited = false;
    bool m_outputEnded = false;     // the agent's standard output closed
    bool m_outputHeld = false;      // the owner stopped reading
    bool m_inputBacklogged = false; // the agent does not take its input
    std::vector<std::function<void()>> m_exitWaiters;
    std::vector<std::function<void()>> m_roomWaiters;
    // Lets GIO callbacks that arrive after destruction do nothing.
    std::shared_ptr<AcpConnection*> m_self;
};

} // namespace quillet::host
