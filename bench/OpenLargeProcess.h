#pragma once

// The application as the whole-path benchmark drives it: launched in its
// own user folders with its milestone trace on, asked again by link through
// a second launch, driven through the actions it exports on the session
// bus, and measured through /proc.

#include "BenchEngine.h"
#include "OpenLargeFixture.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::bench {

// The milestone lines the application appends (core/BenchTrace.h).
class TraceFile {
public:
    struct Mark {
        gint64 time = 0;       // monotonic microseconds
        std::string milestone;
        double stall = 0;      // longest main-loop stall so far, ms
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

// Peak resident memory of a process in MB, or 0 when it is gone.
inline double peakMB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// Processes below `ancestor` whose name starts with `name`.
inline std::vector<int> descendantsNamed(int ancestor, const std::string& name)
{
    std::map<int, int> parents;
    std::map<int, std::string> names;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (proc == nullptr) {
        return {};
    }
    while (const char* entry = g_dir_read_name(proc)) {
        const int pid = std::atoi(entry);
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        names[pid] = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        parents[pid] = parent;
    }
    g_dir_close(proc);
    std::vector<int> found;
    for (const auto& [pid, processName] : names) {
        if (processName.rfind(name, 0) != 0) {
            continue;
        }
        for (int up = parents[pid]; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// One run of the application in fresh user folders.
class AppSession {
public:
    explicit AppSession(const OpenFixture& fixture) : m_root(makeTempDir()), m_trace(m_root + "/trace.log")
    {
        m_environment = g_get_environ();
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string dir = m_root + "/" + name;
            g_mkdir_with_parents(dir.c_str(), 0700);
            m_environment = g_environ_setenv(m_environment, name, dir.c_str(), TRUE);
        }
        const std::string engineData = m_root + "/engine-data";
        fixture.configureEngineData(engineData);
        m_environment = g_environ_setenv(m_environment, "HOME", m_root.c_str(), TRUE);
        m_environment = g_environ_setenv(m_environment, "QUILLET_DATA_DIR", engineData.c_str(), TRUE);
        m_environment = g_environ_setenv(m_environment, "GSETTINGS_BACKEND", "memory", TRUE);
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
    void openLink(const std::string& url)
    {
        GSubprocess* second = spawn({url});
        g_subprocess_wait(second, nullptr, nullptr);
        g_object_unref(second);
    }

    double appPeakMB() const { return peakMB(m_pid); }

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
        g_subprocess_wait_async(m_app, nullptr, [](GObject*, GAsyncResult*, gpointer flag) {
            *static_cast<bool*>(flag) = true;
        }, &ended);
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
        const std::string program = applicationPath();
        std::vector<const gchar*> argv{program.c_str()};
        for (const auto& a : arguments) {
            argv.push_back(a.c_str());
        }
        argv.push_back(nullptr);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
        g_subprocess_launcher_set_environ(launcher, m_environment);
        g_subprocess_launcher_set_stderr_file_path(launcher, (m_root + "/stderr.log").c_str());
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

    static std::string applicationPath()
    {
        const std::string engine = hostEnginePath();
        return engine.substr(0, engine.rfind('/')) + "/quillet";
    }

    int newestWindow()
    {
        GVariant* reply = g_dbus_connection_call_sync(m_bus, kBusName, (kObjectPath + std::string("/window")).c_str(),
                                                      "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      nullptr);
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
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, kBusName, path.c_str(), "org.gtk.Actions", "Activate",
            g_variant_new("(sava{sv})", action.c_str(), &parameters, &platform), nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (reply == nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error(action + ": " + message);
        }
        g_variant_unref(reply);
    }

    std::string m_root;
    TraceFile m_trace;
    gchar** m_environment = nullptr;
    GDBusConnection* m_bus = nullptr;
    GSubprocess* m_app = nullptr;
    int m_pid = 0;
};

} // namespace quillet::bench
