#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

using namespace std::chrono_literals;

// Runs the real quillet-host over pipes, for tests: sends requests, reads
// responses and events with time-outs, and can restart, kill or hang up on
// the engine. Plain POSIX I/O; no main loop needed.
class HostClient {
public:
    struct Options {
        // Empty: a fresh temporary folder, removed again by the destructor.
        std::string dataDir;
        // Added to (or replacing in) the inherited environment.
        std::map<std::string, std::string> env;
        // Start the engine in the constructor.
        bool start = true;
        // A program (and its arguments) that runs the engine's command
        // line by exec, so the engine keeps its process id: what it sets up
        // holds for the engine and all it starts.
        std::vector<std::string> launcher;
    };

    HostClient();
    explicit HostClient(Options options);
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // Starts the engine on the data folder (it must not be running).
    void start();
    // Closes stdin, waits for the exit (SIGKILL after 5 s) and starts again
    // on the same data folder.
    void restart();
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const std::string& dataDir() const { return m_dataDir; }

    // Sends a request and returns its id.
    int64_t send(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    // Writes bytes as they are (add the newline yourself).
    void sendRaw(const std::string& bytes);

    // Sends and waits for the response object (with "result" or "error").
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = 30s);
    // As call, but returns "result" and fails the test (throws) on an error.
    nlohmann::json result(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                          std::chrono::milliseconds timeout = 30s);

    // The response with this id; events and other lines read meanwhile are
    // kept. Throws std::runtime_error on time-out or end of output.
    nlohmann::json waitResponse(const nlohmann::json& id, std::chrono::milliseconds timeout = 30s);
    // The next line the engine writes that is not yet consumed, parsed, or
    // none on time-out/end of output.
    std::optional<nlohmann::json> nextMessage(std::chrono::milliseconds timeout = 30s);
    // The first event named `event` (already received or arriving within
    // the time-out); it is consumed.
    std::optional<nlohmann::json> waitEvent(const std::string& event, std::chrono::milliseconds timeout = 10s);
    // Events received and not consumed yet.
    std::vector<nlohmann::json> takeEvents();
    // Raw output lines that were not valid JSON.
    const std::vector<std::string>& badLines() const { return m_badLines; }

    void closeStdin();
    void kill(int signal);
    // The exit status (or 128 + signal) once the engine exits within the
    // time-out; reaps it.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);
    // Everything the engine wrote on stderr so far.
    std::string stderrText();

    // A new private temporary folder.
    static std::string makeTempDir();
    static void removeTree(const std::string& path);

private:
    // Reads whatever is available within `timeout`; false at end of output.
    bool pump(std::chrono::milliseconds timeout);
    void drainStderr();
    void stopProcess();

    Options m_options;
    std::string m_dataDir;
    std::string m_ownedRoot; // temporary folder to remove, if ours
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_outBuffer;
    std::string m_stderrText;
    std::deque<nlohmann::json> m_messages; // parsed, not yet consumed
    std::vector<std::string> m_badLines;
    int64_t m_nextId = 0;
};

// Polls `done`, which watches an engine from outside, until it holds or
// `deadline` passes.
inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace quillet::test
