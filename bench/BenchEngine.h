#pragma once

// What the benchmarks share: program runs, programs over plain pipes, the
// real engine one request at a time, stall probes and millisecond figures.

#include "core/HugePages.h"

#include <nlohmann/json.hpp>

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillet::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs a program (looked up in PATH) and returns its stdout, or throws.
inline std::string run(const std::vector<std::string>& argv, const std::string& cwd, bool toDevNull = false)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    GSpawnFlags flags
        = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL | (toDevNull ? G_SPAWN_STDOUT_TO_DEV_NULL : 0));
    if (!g_spawn_sync(cwd.c_str(), args.data(), nullptr, flags, nullptr, nullptr, toDevNull ? nullptr : &out, nullptr,
                      &status, &error))
        throw std::runtime_error(error->message);
    if (!g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error(argv[1] + " failed");
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

// As run, feeding `input` on stdin and dropping stdout.
inline void runWithInput(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input)
{
    std::vector<const gchar*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
    g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process)
        throw std::runtime_error(error->message);
    GBytes* bytes = g_bytes_new(input.data(), input.size());
    bool ok = g_subprocess_communicate(process, bytes, nullptr, nullptr, nullptr, &error);
    g_bytes_unref(bytes);
    ok = ok && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
    g_object_unref(process);
    if (error)
        g_error_free(error);
    if (!ok)
        throw std::runtime_error(argv[1] + " failed");
}

inline std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A file of the build tree, given relative to it.
inline std::string buildPath(const std::string& relative)
{
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    gchar* benchDir = g_path_get_dirname(self);
    const std::string path = std::string(benchDir) + "/../" + relative;
    g_free(self);
    g_free(benchDir);
    return path;
}

// The engine built beside this benchmark.
inline std::string hostEnginePath()
{
    return buildPath("bin/quillet-host");
}

// A private temporary folder.
inline std::string makeTempDir()
{
    gchar* tmp = g_dir_make_tmp("quillet-bench-XXXXXX", nullptr);
    if (!tmp)
        throw std::runtime_error("cannot make a temporary folder");
    const std::string root = tmp;
    g_free(tmp);
    return root;
}

// A temporary clone folder `repo` (with its `src`) and an engine data folder
// `data` under `root`, with git's identity set for the commits made there.
struct BenchFolders {
    std::string root;
    std::string repo;
    std::string data;
};

inline BenchFolders makeBenchFolders()
{
    BenchFolders folders;
    folders.root = makeTempDir();
    folders.repo = folders.root + "/repo";
    folders.data = folders.root + "/data";
    g_mkdir_with_parents((folders.repo + "/src").c_str(), 0700);
    g_mkdir_with_parents(folders.data.c_str(), 0700);
    g_setenv("GIT_AUTHOR_NAME", "Bench", TRUE);
    g_setenv("GIT_AUTHOR_EMAIL", "bench@example.com", TRUE);
    g_setenv("GIT_COMMITTER_NAME", "Bench", TRUE);
    g_setenv("GIT_COMMITTER_EMAIL", "bench@example.com", TRUE);
    return folders;
}

// The two commits of a synthetic pull request in `repo`: `files` files of
// `lines` lines each under src/, every line changed between base and head.
// With `headBranch`, head is committed on a branch of that name. With
// `latin1`, every head line ends in a byte that is not UTF-8, as files in
// an older encoding have.
struct SyntheticRange {
    std::string base;
    std::string head;
};

inline SyntheticRange commitSyntheticRange(const std::string& root, const std::string& repo, int files, int lines,
                                           const std::string& headBranch = {}, bool latin1 = false)
{
    std::cout << "Building a synthetic pull request: " << files << " files, " << files * lines << " changed lines..."
              << std::endl;
    run({"git", "init", "-q", "-b", "main", repo}, root);
    auto writeFiles = [&](bool head) {
        for (int f = 0; f < files; ++f) {
            std::ofstream out(repo + "/src/file" + std::to_string(f) + ".txt");
            for (int l = 0; l < lines; ++l)
                out << (head ? "changed " : "original ") << "line " << l << " of file " << f
                    << (head && latin1 ? "\xe9" : "") << '\n';
        }
    };
    SyntheticRange range;
    writeFiles(false);
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "base"}, repo);
    range.base = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    if (!headBranch.empty())
        run({"git", "checkout", "-q", "-b", headBranch}, repo);
    writeFiles(true);
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "head"}, repo);
    range.head = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    return range;
}

// Points the engine of `data` at a fixture hosting file, written under
// `root`, that lists one open pull request, #1 of acme/bench, from `headRef`
// at `head` onto main at `base`.
inline void writeFixturePull(const std::string& root, const std::string& data, const std::string& title,
                             const std::string& headRef, const std::string& head, const std::string& base)
{
    const nlohmann::json hosting{{"version", 1},
                                 {"viewer", "reviewer"},
                                 {"repos",
                                  {{"acme/bench",
                                    {{"pulls",
                                      {{{"number", 1},
                                        {"title", title},
                                        {"author", "bench"},
                                        {"state", "open"},
                                        {"headRefName", headRef},
                                        {"baseRefName", "main"},
                                        {"headSha", head},
                                        {"baseSha", base}}}}}}}}};
    std::ofstream(root + "/hosting.json") << hosting.dump();
    std::ofstream(data + "/engine-config.json")
        << nlohmann::json{{"hosting", {{"backend", "fixture"}, {"file", root + "/hosting.json"}}}}.dump();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Records the longest gap between dispatches of a 1 ms timer on the main
// context: the longest stall of the main loop while it runs.
struct StallProbe {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    guint source = 0;

    void start()
    {
        last = Clock::now();
        longest = {};
        source = g_timeout_add(1, &StallProbe::tick, this);
    }
    // The gap up to now counts: a stall the run ended on is one.
    void stop()
    {
        tick(this);
        g_source_remove(source);
    }
    static gboolean tick(gpointer data)
    {
        auto* probe = static_cast<StallProbe*>(data);
        const auto now = Clock::now();
        probe->longest = std::max(probe->longest, now - probe->last);
        probe->last = now;
        return G_SOURCE_CONTINUE;
    }
};

// A program over plain pipes with blocking reads and writes: the floor the
// benchmarks set the application's link against, and the transport of the
// one-request-at-a-time engine below. Closing its input ends the program,
// which is then waited for.
class PipeProcess {
public:
    PipeProcess(const std::vector<std::string>& argv, const std::string& cwd = {})
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr,
                                      G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid, &m_in, &m_out, nullptr,
                                      &error))
            throw std::runtime_error(error->message);
    }
    ~PipeProcess()
    {
        close(m_in);
        close(m_out);
        waitpid(m_pid, nullptr, 0);
        g_spawn_close_pid(m_pid);
    }
    PipeProcess(const PipeProcess&) = delete;
    PipeProcess& operator=(const PipeProcess&) = delete;

    GPid pid() const { return m_pid; }

    void write(const std::string& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                throw std::runtime_error("write failed");
            at += std::size_t(n);
        }
    }

    // The next line, newline excluded.
    std::string nextLine()
    {
        while (true) {
            // Only the new bytes are searched: a long line arrives in many reads.
            const auto newline = m_buffer.find('\n', m_scanned);
            if (newline != std::string::npos) {
                std::string line;
                if (newline + 1 == m_buffer.size()) {
                    // The usual case, a line that ends what was read: it
                    // leaves without a copy (of what may be megabytes).
                    m_buffer.pop_back();
                    line.swap(m_buffer);
                } else {
                    line = m_buffer.substr(0, newline);
                    m_buffer.erase(0, newline + 1);
                }
                m_scanned = 0;
                return line;
            }
            m_scanned = m_buffer.size();
            // Read straight into the buffer, as much as the pipe holds,
            // growing it as the engine grows its own large texts: the
            // reader's page faults are not the engine's time.
            constexpr std::size_t kRead = std::size_t(1) << 20;
            const std::size_t had = m_buffer.size();
            quillet::growOnHugePages(m_buffer, kRead);
            m_buffer.resize(had + kRead);
            const ssize_t n = ::read(m_out, m_buffer.data() + had, kRead);
            m_buffer.resize(had + std::size_t(std::max<ssize_t>(n, 0)));
            if (n <= 0)
                throw std::runtime_error("the program closed its output");
        }
    }

private:
    GPid m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::size_t m_scanned = 0;
};

// The engine over pipes, one request at a time.
class Engine {
public:
    Engine(const std::string& program, const std::string& dataDir) : m_process({program, "--data-dir", dataDir}) {}

    nlohmann::json call(const std::string& method, const nlohmann::json& params)
    {
        send(method, params);
        while (true) {
            nlohmann::json message = nlohmann::json::parse(m_process.nextLine());
            if (message.contains("id") && message["id"] == m_id)
                return resultOf(method, message);
        }
    }

    // A response line to one request, not parsed yet.
    struct Answer {
        int id = 0;
        std::string line;
    };
    // Sends a request and returns the next line the engine writes: with one
    // request in flight and no events, its response, unparsed, so a timing
    // can leave out the client's parse. result() checks and parses it.
    Answer request(const std::string& method, const nlohmann::json& params)
    {
        send(method, params);
        return Answer{m_id, m_process.nextLine()};
    }
    static nlohmann::json result(const std::string& method, const Answer& answer)
    {
        nlohmann::json message = nlohmann::json::parse(answer.line);
        if (!message.contains("id") || message["id"] != answer.id)
            throw std::runtime_error(method + ": the engine answered out of turn");
        return resultOf(method, message);
    }

    // Sends a request without waiting: several may be in flight, their
    // answers read with nextLine() in whatever order they come. The
    // request's id.
    int send(const std::string& method, const nlohmann::json& params)
    {
        m_process.write(
            nlohmann::json{{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", method}, {"params", params}}.dump() + "\n");
        return m_id;
    }
    std::string nextLine() { return m_process.nextLine(); }
    GPid pid() const { return m_process.pid(); }

private:
    static nlohmann::json resultOf(const std::string& method, const nlohmann::json& message)
    {
        if (message.contains("error"))
            throw std::runtime_error(method + ": " + message["error"].dump());
        return message["result"];
    }

    PipeProcess m_process;
    int m_id = 0;
};

} // namespace quillet::bench
