// One application per session: a second launch hands its arguments to the
// running one and ends. The real application runs twice here, on the test's
// private session bus, with its folders in a scratch directory.

#include "ShellTestSupport.h"
#include "WindowManager.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"

#include "app/Veltrix.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "host/FixtureRepo.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

using namespace quillet;
using namespace quillet::test;

namespace {

// One run of the application with its output (diagnostics go to standard
// output) and errors in one file.
class AppProcess {
public:
    AppProcess(const std::string& home, const std::string& dataDir, const std::string& name,
               const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
               std::string program = std::string(QUILLET_TEST_BIN_DIR) + "/quillet")
        : m_program(std::move(program))
        , m_log(home + "/" + name + ".log")
    {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
        for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            g_subprocess_launcher_setenv(launcher, folder, (home + "/" + folder).c_str(), TRUE);
        }
        g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "QUILLET_DATA_DIR", dataDir.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "G_MESSAGES_DEBUG", "quillet", TRUE);
        for (const auto& [variable, value] : environment) {
            g_subprocess_launcher_setenv(launcher, variable.c_str(), value.c_str(), TRUE);
        }
        g_subprocess_launcher_set_stdout_file_path(launcher, m_log.c_str());
        std::vector<const char*> argv{m_program.c_str()};
        for (const auto& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        GError* error = nullptr;
        m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (m_process == nullptr) {
            ADD_FAILURE() << (error ? error->message : "spawn failed");
            g_clear_error(&error);
            return;
        }
        g_subprocess_wait_async(
            m_process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
            m_exited.get());
    }

    ~AppProcess()
    {
        if (m_process != nullptr) {
            if (!*m_exited) {
                g_subprocess_send_signal(m_process, SIGTERM);
                runUntil([this] { return *m_exited; }, 20);
                if (!*m_exited) {
                    g_subprocess_force_exit(m_process);
                }
            }
            g_object_unref(m_process);
        }
    }

    std::string log() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool waitForLog(const std::string& line, int seconds = 60) const
    {
        return runUntil([&] { return log().find(line) != std::string::npos; }, seconds);
    }

    bool waitForExit(int seconds = 60) const
    {
        return runUntil([this] { return *m_exited; }, seconds);
    }
    // Known while the process runs.
    long pid() const
    {
        const char* identifier = m_process != nullptr ? g_subprocess_get_identifier(m_process) : nullptr;
        return identifier != nullptr ? std::stol(identifier) : -1;
    }
    int exitStatus() const
    {
        return g_subprocess_get_if_exited(m_process) ? g_subprocess_get_exit_status(m_process) : -1;
    }

private:
    std::string m_program;
    std::string m_log;
    GSubprocess* m_process = nullptr;
    // Shared with the wait callback, which may come after this object.
    std::shared_ptr<bool> m_exited = std::make_shared<bool>(false);
};

// What a launch hands over as links: flags and their values stay behind.
TEST(LaunchArguments, OnlyLinksAreHandedOver)
{
    EXPECT_TRUE(Veltrix::linkArguments({"quillet"}).empty());
    EXPECT_TRUE(Veltrix::linkArguments({"quillet", "--repo", "/work/clone", "--pr", "7"}).empty());
    EXPECT_TRUE(Veltrix::linkArguments(
                    {"quillet", "--windows-smoke-test", "--repo", "/work/clone", "--pr", "7", "--second-pr", "8"})
                    .empty());
    EXPECT_TRUE(Veltrix::linkArguments({"quillet", "--agent-smoke-test", "--agent", "fixture"}).empty());
    EXPECT_EQ(Veltrix::linkArguments(
                  {"quillet", "--smoke-test", "acme/widgets#7", "--pr", "3", "https://github.com/acme/widgets/pull/8"}),
              (std::vector<std::string>{"acme/widgets#7", "https://github.com/acme/widgets/pull/8"}));
    EXPECT_EQ(Veltrix::linkArguments({"/usr/bin/quillet", "com.dornfeld.quillet://open?url=x"}),
              (std::vector<std::string>{"com.dornfeld.quillet://open?url=x"}));
}

// The real application twice on the test's session bus, with the fixture
// clone known to the engine before the first starts.
class SingleInstance : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string app = std::string(QUILLET_TEST_BIN_DIR) + "/quillet";
        if (!hostEngineBuilt() || !g_file_test(app.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
            GTEST_SKIP() << "the application is not built";
        }
        // The application is one instance per session bus, and the suite's
        // tests share one bus: two of these at once would talk to each
        // other's first instance. They take turns.
        const std::string lockPath = std::string(g_get_tmp_dir()) + "/quillet-single-instance.lock";
        lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lockFd, 0) << lockPath;
        ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
        ensureGtk();
        auto client = EngineClient::create(hostEnginePath(), fixture.repo.dataDir);
        nlohmann::json params = nlohmann::json::object();
        params["path"] = fixture.repo.clone;
        repo
            = blockOn(sendEngineRequest<EngineRepo>(client, EngineRequestPath::browser, EngineMethod::addRepo, params));
        client->stop(false);
        blockOn(client->whenStopped());
        gchar* scratch = g_dir_make_tmp("quillet-instance-XXXXXX", nullptr);
        home = scratch;
        g_free(scratch);
    }

    void TearDown() override
    {
        if (!home.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
        }
        if (lockFd >= 0) {
            ::close(lockFd);
        }
    }

    int lockFd = -1;

    std::unique_ptr<AppProcess> launch(const std::string& name, const std::vector<std::string>& arguments)
    {
        return std::make_unique<AppProcess>(home, fixture.repo.dataDir, name, arguments);
    }

    // The application's desktop entry in the scratch data folder, starting
    // this build, indexed by its URL schemes as a package's install does:
    // the desktop then hands the application's URLs to it.
    void installDesktopEntry() const
    {
        gchar* indexer = g_find_program_in_path("update-desktop-database");
        ASSERT_NE(indexer, nullptr) << "update-desktop-database is not installed";
        const std::string index = indexer;
        g_free(indexer);
        std::ifstream in(std::string(QUILLET_TEST_SOURCE_DIR) + "/resources/com.dornfeld.quillet.desktop.in");
        std::stringstream text;
        text << in.rdbuf();
        std::string entry = text.str();
        const std::string placeholder = "@QUILLET_EXECUTABLE@";
        const auto at = entry.find(placeholder);
        ASSERT_NE(at, std::string::npos) << entry;
        entry.replace(at, placeholder.size(), std::string(QUILLET_TEST_BIN_DIR) + "/quillet");
        const std::string folder = home + "/XDG_DATA_HOME/applications";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/com.dornfeld.quillet.desktop") << entry;
        const gchar* argv[] = {index.c_str(), folder.c_str(), nullptr};
        gint status = -1;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      nullptr, nullptr, &status, &error);
        ASSERT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << (error ? error->message : "");
        g_clear_error(&error);
    }

    ScopedFixtureRepo fixture;
    EngineRepo repo;
    std::string home;
};

TEST_F(SingleInstance, ASecondLaunchHandsItsLinkToTheRunningApplication)
{
    auto first = launch("first", {});
    ASSERT_TRUE(first->waitForLog("Opened the pull-request browser")) << first->log();

    auto second = launch("second", {"https://github.com/acme/widgets/pull/7"});
    ASSERT_TRUE(second->waitForExit()) << second->log();
    EXPECT_EQ(second->exitStatus(), 0) << second->log();
    EXPECT_EQ(second->log().find("Opened"), std::string::npos) << second->log();

    EXPECT_TRUE(first->waitForLog("Opened the review window of " + repo.id + " #7")) << first->log();
    EXPECT_EQ(first->log().find("Opened the pull-request browser"),
              first->log().rfind("Opened the pull-request browser"));

    // A launch with nothing to open while a window is visible opens
    // nothing more.
    auto third = launch("third", {});
    ASSERT_TRUE(third->waitForExit()) << third->log();
    EXPECT_EQ(third->exitStatus(), 0);
    // The running application handles launches in turn: once a later one's
    // window has opened, whatever the third asked for has been done.
    auto fourth = launch("fourth", {"https://github.com/acme/widgets/pull/8"});
    ASSERT_TRUE(fourth->waitForExit()) << fourth->log();
    ASSERT_TRUE(first->waitForLog("Opened the review window of " + repo.id + " #8")) << first->log();
    EXPECT_EQ(first->log().find("Opened the pull-request browser"),
              first->log().rfind("Opened the pull-request browser"))
        << first->log();
}

// A second launch only hands its link over: it starts no GTK of its own and
// so needs no display, where it once opened one (and the graphics driver
// with it) only to end. Nor does it load GTK or WebKit: binding their
// libraries took most of a hand-over's time, and far longer while the
// running application kept the cores busy.
TEST_F(SingleInstance, ASecondLaunchHandsItsLinkOverWithoutADisplayOrTheToolkit)
{
    auto first = launch("first", {});
    ASSERT_TRUE(first->waitForLog("Opened the pull-request browser")) << first->log();

    // The dynamic linker lists the libraries it loads in "<loaded>.<pid>".
    const std::string loaded = home + "/loaded";
    AppProcess second(home, fixture.repo.dataDir, "second", {"https://github.com/acme/widgets/pull/7"},
                      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", loaded}});
    ASSERT_TRUE(second.waitForExit()) << second.log();
    EXPECT_EQ(second.exitStatus(), 0) << second.log();
    EXPECT_TRUE(first->waitForLog("Opened the review window of " + repo.id + " #7")) << first->log();

    std::stringstream text;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
        if (entry.path().filename().string().rfind("loaded.", 0) == 0) {
            text << std::ifstream(entry.path()).rdbuf();
        }
    }
    ASSERT_NE(text.str().find("calling init:"), std::string::npos) << "no libraries listed in " << loaded << ".*";
    for (const char* library : {"libgtk-4.so", "libwebkitgtk-6.0.so"}) {
        EXPECT_EQ(text.str().find(library), std::string::npos) << library << " loaded:\n" << text.str();
    }
}

// The desktop opens a URL in the application's scheme (as the bookmarklet
// makes) by starting the application's desktop entry, whose second launch
// hands it over.
TEST_F(SingleInstance, TheDesktopOpensTheSchemesURLInTheRunningApplication)
{
    gchar* gio = g_find_program_in_path("gio");
    ASSERT_NE(gio, nullptr) << "gio is not installed";
    const std::string opener = gio;
    g_free(gio);
    installDesktopEntry();

    auto first = launch("first", {});
    ASSERT_TRUE(first->waitForLog("Opened the pull-request browser")) << first->log();
    AppProcess open(home, fixture.repo.dataDir, "gio",
                    {"open", "com.dornfeld.quillet://open?url=https%3A%2F%2Fgithub.com%2Facme%2Fwidgets%2Fpull%2F8"},
                    {}, opener);
    ASSERT_TRUE(open.waitForExit()) << open.log();
    EXPECT_EQ(open.exitStatus(), 0) << open.log();
    EXPECT_TRUE(first->waitForLog("Opened the review window of " + repo.id + " #8")) << first->log();
    EXPECT_EQ(first->log().find("Showed the link panel"), std::string::npos) << first->log();
}

// A link to a repository without a local clone asks for one in the link
// panel and opens no review window.
TEST_F(SingleInstance, ALinkWithoutALocalCloneAsksForOne)
{
    auto first = launch("first", {});
    ASSERT_TRUE(first->waitForLog("Opened the pull-request browser")) << first->log();
    auto second = launch("second", {"https://github.com/octo/elsewhere/pull/3"});
    ASSERT_TRUE(second->waitForExit()) << second->log();
    EXPECT_EQ(second->exitStatus(), 0) << second->log();
    EXPECT_TRUE(first->waitForLog("Showed the link panel: Add a local clone of octo/elsewhere to open #3."))
        << first->log();
    EXPECT_EQ(first->log().find("Opened the review window"), std::string::npos) << first->log();
}

// A check run while the application runs: it runs in its own process and
// answers for itself, however broken its tree. Handed to the running
// instance, it would only bring the browser forward and end with 0.
using quillet::test::PrintTo;

struct CheckRow {
    const char* name;
    std::vector<std::string> arguments;
};

class SingleInstanceCheck : public SingleInstance, public testing::WithParamInterface<CheckRow> {};

TEST_P(SingleInstanceCheck, RunsInItsOwnProcessAndReportsItsOwnResult)
{
    auto first = launch("first", {});
    ASSERT_TRUE(first->waitForLog("Opened the pull-request browser")) << first->log();

    // An install tree with the launcher and the application but neither the
    // engine nor the resources.
    const std::filesystem::path bin = std::filesystem::path(home) / "broken/bin";
    std::filesystem::create_directories(bin);
    for (const char* program : {"quillet", "quillet-app"}) {
        std::filesystem::copy_file(std::filesystem::path(QUILLET_TEST_BIN_DIR) / program, bin / program);
    }
    AppProcess check(home, fixture.repo.dataDir, "check", GetParam().arguments, {}, (bin / "quillet").string());
    ASSERT_TRUE(check.waitForExit(120)) << check.log();
    EXPECT_EQ(check.exitStatus(), 1) << check.log();
    EXPECT_NE(check.log().find("FAIL: "), std::string::npos) << check.log();
    EXPECT_EQ(first->log().find("Opened the pull-request browser"),
              first->log().rfind("Opened the pull-request browser"))
        << "the running application took the check over:\n"
        << first->log();
}

INSTANTIATE_TEST_SUITE_P(Rows, SingleInstanceCheck,
                         testing::Values(CheckRow{"VerifyPackage", {"--verify-package"}},
                                         CheckRow{"SmokeTest", {"--smoke-test"}}),
                         rowName);

// A bus of the test's own: the application it starts there is the only
// one of its name, whatever other tests run beside it.
class PrivateSessionBus {
public:
    PrivateSessionBus() : m_bus(g_test_dbus_new(G_TEST_DBUS_NONE))
    {
        // Starting the bus changes both; only the programs started with
        // `address()` use the bus, and everything keeps the display.
        std::map<std::string, std::optional<std::string>> kept;
        for (const char* variable : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}) {
            const char* value = g_getenv(variable);
            kept[variable] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        g_test_dbus_up(m_bus);
        m_address = g_test_dbus_get_bus_address(m_bus);
        for (const auto& [variable, value] : kept) {
            if (value) {
                g_setenv(variable.c_str(), value->c_str(), TRUE);
            } else {
                g_unsetenv(variable.c_str());
            }
        }
    }
    ~PrivateSessionBus()
    {
        g_test_dbus_stop(m_bus);
        g_object_unref(m_bus);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return m_address; }

private:
    GTestDBus* m_bus;
    std::string m_address;
};

// Runs the main loop until `done` holds, looking again every tenth of a
// second: what it looks at (another program's windows) wakes no main loop.
bool lookUntil(const std::function<bool()>& done)
{
    const guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool held = runUntil(done);
    g_source_remove(tick);
    return held;
}

// The window manager closes the browser, the application's last window; it
// keeps running, and a launch with nothing to open brings the browser back.
TEST_F(SingleInstance, ALaunchWithNothingToOpenBringsTheBrowserBackAfterTheLastWindowClosed)
{
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.connected()) << "no X display";
    PrivateSessionBus bus;
    // The private bus has no accessibility service to wait for.
    const std::map<std::string, std::string> onTheBus{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                      {"GTK_A11Y", "none"}};
    const std::string opened = "Opened the pull-request browser";
    const auto openings = [](const std::string& log, const std::string& line) {
        std::size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) {
            ++count;
        }
        return count;
    };

    AppProcess first(home, fixture.repo.dataDir, "first", {}, onTheBus);
    ASSERT_TRUE(lookUntil([&] { return !windowManager.shownWindows(first.pid()).empty(); })) << first.log();
    for (const auto window : windowManager.shownWindows(first.pid())) {
        windowManager.close(window);
    }
    ASSERT_TRUE(lookUntil([&] { return windowManager.shownWindows(first.pid()).empty(); })) << first.log();
    EXPECT_FALSE(first.waitForExit(0)) << "closing the last window ended the application";

    AppProcess second(home, fixture.repo.dataDir, "second", {}, onTheBus);
    ASSERT_TRUE(second.waitForExit()) << second.log();
    EXPECT_EQ(second.exitStatus(), 0) << second.log();
    EXPECT_EQ(second.log().find("Opened"), std::string::npos) << second.log();

    EXPECT_TRUE(runUntil([&] { return openings(first.log(), opened) == 2; })) << first.log();
    EXPECT_TRUE(lookUntil([&] { return !windowManager.shownWindows(first.pid()).empty(); })) << first.log();
}

} // namespace
