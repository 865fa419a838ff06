// The installed desktop entry: the build is installed into a scratch prefix
// (directly, and staged through DESTDIR), and the entry it writes must start
// that install and name its icon, wherever the prefix lies.

#include "support/RowNames.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryPath = "share/applications/com.dornfeld.quillet.desktop";

// One install of the build tree, kept for the test program's run.
struct Install {
    std::string scratch; // holds everything the install wrote
    std::string destdir; // empty without staging
    std::string prefix;
    std::string output;
    bool succeeded = false;

    // Where a path of the installed tree is on disk now.
    std::string onDisk(const std::string& installedPath) const { return destdir + installedPath; }
};

std::string scratchFolder(const char* pattern)
{
    gchar* folder = g_dir_make_tmp(pattern, nullptr);
    std::string path = folder != nullptr ? folder : "";
    g_free(folder);
    return path;
}

Install installBuild(bool staged)
{
    Install install;
    install.scratch = scratchFolder("quillet-install-XXXXXX");
    // A staged install names a prefix that need not exist on this machine.
    install.destdir = staged ? install.scratch + "/stage" : "";
    install.prefix = staged ? "/opt/quillet" : install.scratch + "/prefix";

    std::vector<std::string> arguments
        = {QUILLET_TEST_CMAKE, "--install", QUILLET_TEST_BUILD_DIR, "--prefix", install.prefix};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    gchar** environment = g_get_environ();
    environment = staged ? g_environ_setenv(environment, "DESTDIR", install.destdir.c_str(), TRUE)
                         : g_environ_unsetenv(environment, "DESTDIR");
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                                  &status, &error);
    g_strfreev(environment);
    install.output = std::string(out != nullptr ? out : "") + (err != nullptr ? err : "");
    if (error != nullptr) {
        install.output += error->message;
        g_error_free(error);
    }
    g_free(out);
    g_free(err);
    install.succeeded = ran && g_spawn_check_wait_status(status, nullptr);
    return install;
}

// Each install is made once, on first use, and removed at the end.
const Install& installed(bool staged)
{
    struct Installs {
        std::map<bool, Install> made;
        ~Installs()
        {
            for (const auto& [ignored, install] : made) {
                std::error_code error;
                fs::remove_all(install.scratch, error);
            }
        }
    };
    static Installs installs;
    auto found = installs.made.find(staged);
    if (found == installs.made.end()) {
        found = installs.made.emplace(staged, installBuild(staged)).first;
    }
    return found->second;
}

using quillet::test::PrintTo;

struct InstallCase {
    const char* name;
    bool staged;
};

class InstalledDesktopEntry : public testing::TestWithParam<InstallCase> {
protected:
    void SetUp() override
    {
        install = &installed(GetParam().staged);
        ASSERT_TRUE(install->succeeded) << install->output;
        entryFile = install->onDisk(install->prefix + "/" + kEntryPath);
        entry = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(entry, entryFile.c_str(), G_KEY_FILE_NONE, nullptr)) << entryFile;
    }
    void TearDown() override
    {
        if (entry != nullptr) {
            g_key_file_free(entry);
        }
    }

    std::string value(const char* key) const
    {
        gchar* text = g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string result = text != nullptr ? text : "";
        g_free(text);
        return result;
    }

    const Install* install = nullptr;
    std::string entryFile;
    GKeyFile* entry = nullptr;
};

// The entry starts the installed executable itself, not whatever "quillet"
// PATH finds (nothing, for a prefix off PATH), with the link as the one
// argument.
TEST_P(InstalledDesktopEntry, ExecStartsTheInstalledExecutableByItsAbsolutePath)
{
    const std::string executable = install->prefix + "/bin/quillet";
    EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_EXEC), executable + " %u");
    EXPECT_TRUE(g_path_is_absolute(executable.c_str()));
    EXPECT_EQ(g_access(install->onDisk(executable).c_str(), X_OK), 0) << install->onDisk(executable);
    EXPECT_TRUE(g_file_test(install->onDisk(executable).c_str(), G_FILE_TEST_IS_REGULAR));
}

// The icon the entry names is installed in the hicolor theme, in full
// colour and symbolic, and both are pictures the desktop can draw.
TEST_P(InstalledDesktopEntry, IconNamesTheInstalledIcons)
{
    const std::string icon = value(G_KEY_FILE_DESKTOP_KEY_ICON);
    EXPECT_EQ(icon, "com.dornfeld.quillet");
    const std::string icons = install->onDisk(install->prefix + "/share/icons/hicolor");
    for (const std::string& file :
         {icons + "/scalable/apps/" + icon + ".svg", icons + "/symbolic/apps/" + icon + "-symbolic.svg"}) {
        GError* error = nullptr;
        GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_size(file.c_str(), 64, 64, &error);
        EXPECT_NE(picture, nullptr) << file << ": " << (error != nullptr ? error->message : "");
        if (picture != nullptr) {
            g_object_unref(picture);
        }
        if (error != nullptr) {
            g_error_free(error);
        }
    }
}

// The entry registers the application for its link schemes, so links from
// a browser reach it.
TEST_P(InstalledDesktopEntry, OpensBothLinkSchemes)
{
    EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_TYPE), "Application");
    gchar** types = g_key_file_get_string_list(entry, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                                               nullptr, nullptr);
    ASSERT_NE(types, nullptr);
    std::vector<std::string> mimeTypes(types, types + g_strv_length(types));
    g_strfreev(types);
    EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), "x-scheme-handler/com.dornfeld.quillet"), mimeTypes.end());
    EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), "x-scheme-handler/com.dornfeld.tessary"), mimeTypes.end());
    EXPECT_FALSE(g_key_file_get_boolean(entry, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TERMINAL, nullptr));
}

// The desktop's own checker, where it is installed.
TEST_P(InstalledDesktopEntry, PassesDesktopFileValidate)
{
    gchar* validator = g_find_program_in_path("desktop-file-validate");
    if (validator == nullptr) {
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    const gchar* argv[] = {validator, entryFile.c_str(), nullptr};
    gchar* out = nullptr;
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                             &out, nullptr, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << (out != nullptr ? out : "");
    g_free(out);
    g_free(validator);
}

// The desktop looks a scheme's handler up in the folder's index: an install
// indexes its folder, a staged one leaves that to the package's trigger.
TEST_P(InstalledDesktopEntry, TheFolderIndexNamesTheEntryForBothSchemesUnlessStaged)
{
    const std::string index = install->onDisk(install->prefix + "/share/applications/mimeinfo.cache");
    if (GetParam().staged) {
        EXPECT_FALSE(g_file_test(index.c_str(), G_FILE_TEST_EXISTS)) << index;
        return;
    }
    GKeyFile* cache = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(cache, index.c_str(), G_KEY_FILE_NONE, nullptr)) << index;
    for (const char* scheme : {"x-scheme-handler/com.dornfeld.quillet", "x-scheme-handler/com.dornfeld.tessary"}) {
        gchar** handlers = g_key_file_get_string_list(cache, "MIME Cache", scheme, nullptr, nullptr);
        ASSERT_NE(handlers, nullptr) << scheme;
        EXPECT_TRUE(g_strv_contains(handlers, "com.dornfeld.quillet.desktop")) << scheme;
        g_strfreev(handlers);
    }
    g_key_file_free(cache);
}

INSTANTIATE_TEST_SUITE_P(Installs, InstalledDesktopEntry,
                         testing::Values(InstallCase{"UnderAPrefixOffPath", false},
                                         InstallCase{"StagedThroughDestdir", true}),
                         quillet::test::rowName);

} // namespace
