#pragma once

#include "core/Task.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// One program run: argument list only, never a shell.
struct ProcessRequest {
    // argv[0] is a program name looked up in PATH once, or an absolute path.
    std::vector<std::string> argv;
    std::optional<std::string> cwd;
    // Variables to set (value) or remove (nullopt); the rest is inherited.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> stdinData;
    std::size_t stdoutCap = std::size_t(256) << 20;
    std::size_t stderrCap = std::size_t(64) << 10;
};

struct ProcessResult {
    bool exited = false; // ended normally (not by a signal)
    int exitStatus = -1; // exit code when exited
    std::string out;
    std::string err;           // the tail when over the cap
    bool outTruncated = false; // stdout hit its cap; the process was stopped
    std::int64_t queuedUs = 0; // time spent waiting for a free slot
    std::int64_t ranUs = 0;    // from the start to the last output and the exit
    bool ok() const { return exited && exitStatus == 0 && !outTruncated; }
};

// Runs processes asynchronously on the GLib main loop, at most
// `maxConcurrent` at once; later requests wait in order.
class ProcessRunner {
public:
    explicit ProcessRunner(int maxConcurrent = 4);
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // A failure to start (program missing) throws EngineFailure.
    Task<ProcessResult> run(ProcessRequest request);

    // Callback form; `done` gets either a result or an error text.
    void start(ProcessRequest request, std::function<void(std::optional<ProcessResult>, std::string error)> done);

    // Absolute path of a program, looked up in PATH once and then cached;
    // nullopt when not found.
    static std::optional<std::string> resolveProgram(const std::string& name);

private:
    void launch(ProcessRequest request, std::function<void(std::optional<ProcessResult>, std::string)> done,
                std::int64_t queuedUs);
    void release();

    int m_maxConcurrent;
    int m_running = 0;
    // requests waiting for a free slot
    std::deque<std::function<void()>> m_waiting;
};

} // namespace quillet
