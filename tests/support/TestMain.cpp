#include "app/ProcessExit.h"

#include "support/LogFaults.h"
#include "support/ScrollbarSetting.h"
#include "support/SuiteShared.h"
#include "support/WarningCatcher.h"

#include <gtest/gtest.h>

#include <giomm/init.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

// Every test process gets its own XDG folders under a temporary directory, so
// nothing a test does reaches the user's real settings or data.
static void isolateUserFolders()
{
    gchar* root = g_dir_make_tmp("quillet-test-XXXXXX", nullptr);
    if (root == nullptr) {
        std::abort();
    }
    const std::string base = root;
    g_free(root);
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        std::string dir = base + "/" + name;
        g_mkdir_with_parents(dir.c_str(), 0700);
        g_setenv(name, dir.c_str(), TRUE);
    }
    if (quillet::test::classicScrollbarsAsked()) {
        // As a desktop with classic scroll bars says it to GTK.
        const std::string gtk = base + "/XDG_CONFIG_HOME/gtk-4.0";
        g_mkdir_with_parents(gtk.c_str(), 0700);
        if (!g_file_set_contents((gtk + "/settings.ini").c_str(), "[Settings]\ngtk-overlay-scrolling=false\n", -1,
                                 nullptr)) {
            std::abort();
        }
    }
    g_setenv("HOME", base.c_str(), TRUE);
    g_setenv("QUILLET_DATA_DIR", (base + "/engine-data").c_str(), TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
}

// Whatever ends this process from inside (a self-check mode, a watchdog)
// must not pass for a test's verdict; forked children and programs the
// tests start have ids of their own and end as they please.
static void guardAgainstEndingFromInside()
{
    g_setenv(quillet::ProcessExit::kTestProcessVariable, std::to_string(getpid()).c_str(), TRUE);
}

namespace quillet::test {

namespace {

// The live catchers, oldest first; messages come from any thread.
std::mutex catchersLock;
std::vector<WarningCatcher*> catchers;
// Set once every test has run: a fault logged after that (a destructor at
// exit) has no test left to fail, so it ends the process instead.
std::atomic<bool> runFinished{false};

std::string fieldText(const GLogField* fields, gsize count, const char* key)
{
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, key) == 0 && fields[i].value != nullptr) {
            const auto* text = static_cast<const char*>(fields[i].value);
            return fields[i].length < 0 ? std::string(text) : std::string(text, std::size_t(fields[i].length));
        }
    }
    return {};
}

bool caught(const std::string& domain, GLogLevelFlags level, const std::string& message)
{
    std::lock_guard lock(catchersLock);
    for (auto it = catchers.rbegin(); it != catchers.rend(); ++it) {
        if ((*it)->domain == domain && ((*it)->levels & level) != 0) {
            (*it)->messages.push_back(message);
            return true;
        }
    }
    return false;
}

bool isLogFault(const std::string& domain, GLogLevelFlags level, const std::string& message)
{
    if ((level & G_LOG_LEVEL_CRITICAL) != 0) {
        return true;
    }
    // GTK says so only as a warning: it skips drawing the widget, or
    // leaves the children of a finalized one behind.
    return (level & G_LOG_LEVEL_WARNING) != 0 && domain == "Gtk" && !gtkFaultWarningIn(message).empty();
}

const char* levelName(GLogLevelFlags level)
{
    return (level & G_LOG_LEVEL_CRITICAL) != 0 ? "CRITICAL" : "WARNING";
}

GLogWriterOutput writeLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    const std::string domain = fieldText(fields, count, "GLIB_DOMAIN");
    const std::string message = fieldText(fields, count, "MESSAGE");
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0 && caught(domain, level, message)) {
        return G_LOG_WRITER_HANDLED;
    }
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
    if (isLogFault(domain, level, message)) {
        if (runFinished) {
            std::abort();
        }
        ADD_FAILURE() << (domain.empty() ? "" : domain + "-") << levelName(level) << " logged: " << message;
    }
    return written;
}

// Criticals fail the test that logs them instead of aborting its process:
// the failure then names the test and the run goes on to the next one. The
// programs the tests start keep the environment's G_DEBUG=fatal-criticals.
void reportLogFaults()
{
    g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
    g_log_set_writer_func(writeLog, nullptr, nullptr);
}

} // namespace

void addWarningCatcher(WarningCatcher* catcher)
{
    std::lock_guard lock(catchersLock);
    catchers.push_back(catcher);
}

void removeWarningCatcher(WarningCatcher* catcher)
{
    std::lock_guard lock(catchersLock);
    catchers.erase(std::remove(catchers.begin(), catchers.end(), catcher), catchers.end());
}

} // namespace quillet::test

int main(int argc, char** argv)
{
    quillet::test::reportLogFaults();
    // As the application and the engine do first thing: a GIO wrapper made
    // before this (a cancellable, a menu) would be left without its type.
    Gio::init();
    isolateUserFolders();
    guardAgainstEndingFromInside();
    testing::InitGoogleTest(&argc, argv);
    quillet::test::installSuiteSharedDrops();
    const int result = RUN_ALL_TESTS();
    quillet::test::runFinished = true;
    return result;
}
