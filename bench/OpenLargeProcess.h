#pragma once

// The application as the whole-path benchmark drives it: launched in its
// own user folders with its milestone trace on, asked again by link through
// a second launch, driven through the actions it exports on the session
// bus, and measured through /proc.

#include "BenchEngine.h"
#include "OpenLargeFixture.h"
#include "ProcFigures.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>
#include <glib/gstdio.h>
#include <unistd.h>

namespace quillet::bench {

// The milestone lines the application appends (core/BenchTrace.h).
class TraceFile {
public:
    struct Mark {
        gint64 time = 0; // monotonic microseconds
        std::string milestone;
        double stall = 0; // longest main-loop stall so far, ms
        std::string detail;
    };

    explicit TraceFile(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }

    // Every mark read so far.
    const std::vector<Mark>& marks() const
    {
        readNew();
        return m_marks;
    }

    std::size_t count() const
    {
        readNew();
        return m_marks.size();
    }

    // The first mark of `milestone` at or after index `from`, waiting for it
    // (bounded, so that a broken run ends instead of hanging).
    Mark waitFor(const std::string& milestone, std::size_t from, int boundSeconds = 300) const
    {
        const gint64 until = g_get_monotonic_time() + gint64(boundSeconds) * G_USEC_PER_SEC;
        while (true) {
            readNew();
            for (std::size_t i = from; i < m_marks.size(); ++i) {
                if (m_marks[i].milestone == milestone) {
                    return m_marks[i];
                }
                if (m_marks[i].milestone == milestone + "-missing") {
                    throw std::runtime_error(milestone + " never showed on the page");
                }
            }
            if (g_get_monotonic_time() > until) {
                throw std::runtime_error("the application never reached " + milestone);
            }
            g_usleep(1000);
        }
    }

private:
    void readNew() const
    {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(std::streamoff(m_offset));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) {
                break; // a line still being written
            }
            m_offset += line.size() + 1;
            std::istringstream fields(line);
            Mark mark;
            fields >> mark.time >> mark.milestone >> mark.stall;
            std::getline(fields >> std::ws, mark.detail);
            m_marks.push_back(std::move(mark));
        }
    }

    std::string m_path;
    mutable std::size_t m_offset = 0;
    mutable std::vector<Mark> m_marks;
};

// The resident memory of a process, read every few milliseconds on a
// thread of its own until stopped: when its peak came, to be set beside the
// application's milestones (--trace).
class ResidentWatch {
public:
    struct Sample {
        gint64 time = 0; // monotonic microseconds
        double mb = 0;
    };

    explicit ResidentWatch(int pid)
        : m_thread([this, pid] {
            const std::string path = "/proc/" + std::to_string(pid) + "/statm";
            const double page = double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
            while (!m_stop.load()) {
                std::ifstream statm(path);
                long size = 0;
                long resident = 0;
                if (statm >> size >> resident) {
                    const double mb = double(resident) * page;
                    std::lock_guard lock(m_mutex);
                    if (mb > m_peak.mb) {
                        m_peak = Sample{g_get_monotonic_time(), mb};
                    }
                }
                g_usleep(2000);
            }
        })
    {
    }
    ~ResidentWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    ResidentWatch(const ResidentWatch&) = delete;
    ResidentWatch& operator=(const ResidentWatch&) = delete;

    // The highest reading so far, and when.
    Sample peak() const
    {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    mutable std::mutex m_mutex;
    Sample m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: starts once the rest is made
};

// One line of /proc/<pid>/stat: its name, parent, CPU time and minor page
// faults so far.
struct ProcessEntry {
    std::string name;
    int parent = 0;
    double cpuMs = 0; // user and system time
    long minorFaults = 0;
};

// A process's or a thread's stat file (/proc/<pid>/stat,
// /proc/<pid>/task/<tid>/stat), or nothing once it has gone.
inline std::optional<ProcessEntry> readStat(const std::string& path)
{
    std::ifstream stat(path);
    std::string text;
    std::getline(stat, text);
    // The name stands in parentheses and may hold spaces and parentheses
    // itself: it ends at the last one.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    ProcessEntry entry;
    entry.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    rest >> field >> entry.parent;
    // minflt is the 10th field, utime and stime the 14th and 15th; the
    // parent was the 4th.
    for (int i = 5; i < 14 && rest >> field; ++i) {
        if (i == 10) {
            entry.minorFaults = std::atol(field.c_str());
        }
    }
    long user = 0;
    long system = 0;
    rest >> user >> system;
    entry.cpuMs = double(user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    return entry;
}

inline std::map<int, ProcessEntry> processTable()
{
    std::map<int, ProcessEntry> table;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (proc == nullptr) {
        return table;
    }
    while (const char* entry = g_dir_read_name(proc)) {
        const int pid = std::atoi(entry);
        if (pid <= 0) {
            continue;
        }
        if (auto process = readStat("/proc/" + std::string(entry) + "/stat")) {
            table[pid] = std::move(*process);
        }
    }
    g_dir_close(proc);
    return table;
}

inline bool descendsFrom(const std::map<int, ProcessEntry>& table, int pid, int ancestor)
{
    for (auto up = table.find(pid); up != table.end() && up->second.parent > 1; up = table.find(up->second.parent)) {
        if (up->second.parent == ancestor) {
            return true;
        }
    }
    return false;
}

// Processes below `ancestor` whose name starts with `name`.
inline std::vector<int> descendantsNamed(int ancestor, const std::string& name)
{
    const auto table = processTable();
    std::vector<int> found;
    for (const auto& [pid, process] : table) {
        if (process.name.rfind(name, 0) == 0 && descendsFrom(table, pid, ancestor)) {
            found.push_back(pid);
        }
    }
    return found;
}

// CPU time so far of `root` and of each process below it, summed by name
// (WebKit's processes one by one).
inline std::map<std::string, double> cpuByName(int root)
{
    const auto table = processTable();
    std::map<std::string, double> sums;
    for (const auto& [pid, process] : table) {
        if (pid == root || descendsFrom(table, pid, root)) {
            // Each window has web processes of its own: told apart by id.
            const bool web = process.name.rfind("WebKit", 0) == 0;
            sums[web ? process.name + " " + std::to_string(pid) : process.name] += process.cpuMs;
        }
    }
    return sums;
}

// CPU time so far of each thread of `pid`, summed by thread name, and how
// many threads bear each name. WebKit names its threads: a page's
// highlighter workers run on "WebCore: Worker" threads, its compilers on
// "JIT Worklist" ones.
struct ThreadsCpu {
    double ms = 0;
    int count = 0;
};

inline std::map<std::string, ThreadsCpu> threadCpuByName(int pid)
{
    std::map<std::string, ThreadsCpu> sums;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    GDir* dir = g_dir_open(tasks.c_str(), 0, nullptr);
    if (dir == nullptr) {
        return sums;
    }
    while (const char* entry = g_dir_read_name(dir)) {
        if (auto thread = readStat(tasks + "/" + entry + "/stat")) {
            auto& sum = sums[thread->name];
            sum.ms += thread->cpuMs;
            ++sum.count;
        }
    }
    g_dir_close(dir);
    return sums;
}

// What the threads of one process spent between two readings of
// threadCpuByName, the busiest names first, as text.
inline std::string threadCpuSpent(const std::map<std::string, ThreadsCpu>& before,
                                  const std::map<std::string, ThreadsCpu>& after)
{
    std::vector<std::pair<double, std::string>> spent;
    for (const auto& [name, now] : after) {
        const auto was = before.find(name);
        const double ms = now.ms - (was == before.end() ? 0.0 : was->second.ms);
        if (ms >= 1) {
            char part[96];
            std::snprintf(part, sizeof part, "%s x%d %.0f ms", name.c_str(), now.count, ms);
            spent.emplace_back(ms, part);
        }
    }
    std::sort(spent.begin(), spent.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (const auto& [ms, part] : spent) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

// What each process spent between two readings of cpuByName, as text.
inline std::string cpuSpent(const std::map<std::string, double>& before, const std::map<std::string, double>& after)
{
    std::string text;
    for (const auto& [name, ms] : after) {
        const auto was = before.find(name);
        const double spent = ms - (was == before.end() ? 0.0 : was->second);
        if (spent >= 1) {
            char part[96];
            std::snprintf(part, sizeof part, "%s%s %.0f ms", text.empty() ? "" : ", ", name.c_str(), spent);
            text += part;
        }
    }
    return text;
}

// A system-wide `perf record` for the length of one open (--profile), so
// that the application, its web processes and the engine are sampled side
// by side; each is told apart afterwards by its process id
// (`perf report --sort pid,dso,sym`). Nothing when no folder is given.
class Profile {
public:
    Profile(const std::string& folder, const std::string& name)
    {
        if (folder.empty()) {
            return;
        }
        m_path = folder + "/" + name + ".data";
        const std::vector<const gchar*> argv{"perf", "record", "-a",           "-g",      "-F",
                                             "499",  "-o",     m_path.c_str(), "--quiet", nullptr};
        GError* error = nullptr;
        m_perf = g_subprocess_newv(
            argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
            &error);
        if (m_perf == nullptr) {
            std::fprintf(stderr, "perf did not start: %s\n", error->message);
            g_error_free(error);
            return;
        }
        // Recording has begun once perf has written its header.
        const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
        while (fileSize(m_path) == 0 && g_get_monotonic_time() < until) {
            g_usleep(1000);
        }
    }
    ~Profile() { stop(); }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    void stop()
    {
        if (m_perf == nullptr) {
            return;
        }
        g_subprocess_send_signal(m_perf, SIGINT);
        g_subprocess_wait(m_perf, nullptr, nullptr);
        g_object_unref(m_perf);
        m_perf = nullptr;
        std::printf("  profile written to %s\n", m_path.c_str());
    }

private:
    static std::size_t fileSize(const std::string& path)
    {
        GStatBuf buffer;
        return g_stat(path.c_str(), &buffer) == 0 ? std::size_t(buffer.st_size) : 0;
    }

    std::string m_path;
    GSubprocess* m_perf = nullptr;
};

// The application; or, when QUILLET_BENCH_APPLICATION names one, a program
// that runs it with the same arguments, such as a profiler's wrapper.
inline std::string applicationPath()
{
    if (const char* wrapper = g_getenv("QUILLET_BENCH_APPLICATION"); wrapper != nullptr && *wrapper != '\0') {
        return wrapper;
    }
    const std::string engine = hostEnginePath();
    return engine.substr(0, engine.rfind('/')) + "/quillet";
}

// The bare GTK and WebKit program built beside the benchmark
// (floor/platform_floor.cpp).
inline std::string platformFloorPath()
{
    return buildPath("bench/bench_platform_floor");
}

// The environment of a run in fresh user folders under `root`: XDG folders
// and a home of its own, engine data set up for `fixture`, and settings
// kept in memory. The caller frees it with g_strfreev.
inline gchar** freshUserEnvironment(const std::string& root, const OpenFixture& fixture)
{
    gchar** environment = g_get_environ();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const std::string dir = root + "/" + name;
        g_mkdir_with_parents(dir.c_str(), 0700);
        environment = g_environ_setenv(environment, name, dir.c_str(), TRUE);
    }
    const std::string engineData = root + "/engine-data";
    fixture.configureEngineData(engineData);
    environment = g_environ_setenv(environment, "HOME", root.c_str(), TRUE);
    environment = g_environ_setenv(environment, "QUILLET_DATA_DIR", engineData.c_str(), TRUE);
    environment = g_environ_setenv(environment, "GSETTINGS_BACKEND", "memory", TRUE);
    return environment;
}

// Starts `program` with `arguments` in `environment`, its standard error
// written to `errorLog`; throws when it cannot start.
inline GSubprocess* spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 gchar** environment, const std::string& errorLog, GSubprocessFlags flags)
{
    std::vector<const gchar*> argv{program.c_str()};
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
    g_subprocess_launcher_set_environ(launcher, environment);
    g_subprocess_launcher_set_stderr_file_path(launcher, errorLog.c_str());
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (process == nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    return process;
}

// One run of the application in fresh user folders; or of another program
// that writes the same trace, such as the platform's floor.
class AppSession {
public:
    explicit AppSession(const OpenFixture& fixture, std::string program = applicationPath())
        : m_program(std::move(program))
        , m_root(makeTempDir())
        , m_trace(m_root + "/trace.log")
    {
        m_environment = freshUserEnvironment(m_root, fixture);
        const std::string runtime = m_root + "/XDG_RUNTIME_DIR";
        g_mkdir_with_parents(runtime.c_str(), 0700);
        m_environment = g_environ_setenv(m_environment, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
        m_environment = g_environ_setenv(m_environment, "QUILLET_BENCH_TRACE", m_trace.path().c_str(), TRUE);
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    ~AppSession()
    {
        if (m_app != nullptr) {
            g_subprocess_force_exit(m_app);
            g_subprocess_wait(m_app, nullptr, nullptr);
            g_object_unref(m_app);
        }
        if (m_bus != nullptr) {
            g_object_unref(m_bus);
        }
        g_strfreev(m_environment);
        run({"rm", "-rf", m_root}, "/");
    }
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    const TraceFile& trace() const { return m_trace; }

    void launch(const std::vector<std::string>& arguments)
    {
        m_app = spawn(arguments);
        m_pid = std::atoi(g_subprocess_get_identifier(m_app));
    }

    // A second launch, which hands the link to the running application.
    void openLink(const std::string& url) { openLinks({url}); }

    // A second launch handing over all of `urls` at once.
    void openLinks(const std::vector<std::string>& urls)
    {
        GSubprocess* second = spawn(urls);
        g_subprocess_wait(second, nullptr, nullptr);
        g_object_unref(second);
    }

    int pid() const { return m_pid; }

    double appPeakMB() const { return peakMB(m_pid); }

    // CPU time so far of the application and of each of its processes.
    std::map<std::string, double> cpu() const { return cpuByName(m_pid); }

    double webPeakMB() const
    {
        double peak = 0;
        for (int pid : descendantsNamed(m_pid, "WebKitWebProces")) {
            peak = std::max(peak, peakMB(pid));
        }
        return peak;
    }

    // Activates a window action of the newest application window, as its
    // menu or shortcut would.
    void activateInNewestWindow(const std::string& action)
    {
        activate(kObjectPath + std::string("/window/") + std::to_string(newestWindow()), action);
    }

    // Quits through the application's own command; a run that does not end
    // within the bound is stopped.
    void quit()
    {
        activate(kObjectPath, "quit");
        bool ended = false;
        g_subprocess_wait_async(
            m_app, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &ended);
        const gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
        while (!ended && g_get_monotonic_time() < until) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        if (!ended) {
            g_subprocess_force_exit(m_app);
            while (!ended) {
                g_main_context_iteration(nullptr, TRUE);
            }
        }
        g_object_unref(m_app);
        m_app = nullptr;
    }

private:
    static constexpr const char* kBusName = "com.dornfeld.quillet";
    static constexpr const char* kObjectPath = "/com/dornfeld/quillet";

    GSubprocess* spawn(const std::vector<std::string>& arguments)
    {
        return spawnProgram(m_program, arguments, m_environment, m_root + "/stderr.log",
                            G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    }

    int newestWindow()
    {
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, kBusName, (kObjectPath + std::string("/window")).c_str(), "org.freedesktop.DBus.Introspectable",
            "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr) {
            throw std::runtime_error("the application exports no windows");
        }
        const gchar* xml = nullptr;
        g_variant_get(reply, "(&s)", &xml);
        int newest = 0;
        const std::string text = xml;
        const std::regex node("<node name=\"([0-9]+)\"");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), node); it != std::sregex_iterator(); ++it) {
            newest = std::max(newest, std::stoi((*it)[1]));
        }
        g_variant_unref(reply);
        return newest;
    }

    void activate(const std::string& path, const std::string& action)
    {
        GVariantBuilder parameters;
        g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
        GVariantBuilder platform;
        g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
        GError* error = nullptr;
        GVariant* reply
            = g_dbus_connection_call_sync(m_bus, kBusName, path.c_str(), "org.gtk.Actions", "Activate",
                                          g_variant_new("(sava{sv})", action.c_str(), &parameters, &platform), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error(action + ": " + message);
        }
        g_variant_unref(reply);
    }

    std::string m_program;
    std::string m_root;
    TraceFile m_trace;
    gchar** m_environment = nullptr;
    GDBusConnection* m_bus = nullptr;
    GSubprocess* m_app = nullptr;
    int m_pid = 0;
};

} // namespace quillet::bench
