#include "app/ProcessExit.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <string>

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
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        std::string dir = base + "/" + name;
        g_mkdir_with_parents(dir.c_str(), 0700);
        g_setenv(name, dir.c_str(), TRUE);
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

int main(int argc, char** argv)
{
    isolateUserFolders();
    guardAgainstEndingFromInside();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
