/*
 * Starts the application, or cmake for an install tree, as a child process, waits for it to end
 * and hands back its output and exit state for a test to assert on. Both callers go through one
 * spawn helper and lend it an environment array that they build and free themselves. A test picks
 * the executable first, keeps any install tree alive while the run lasts, then reads the verdict
 * lines out of the captured streams.
 */
#include "SelfCheckProcess.h"

#include "support/LogFaults.h"

#include <sstream>
#include <system_error>

namespace quillet::test {

namespace {

// Runs a program to its end; false when it could not start.
bool spawn(const std::vector<std::string>& arguments, gchar** environment, std::string& out, std::string& err,
           int& waitStatus)
{
    // The pointers borrow the strings in arguments, and the closing null marks the end of the
    // array for GLib.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    gchar* outText = nullptr;
    gchar* errText = nullptr;
    GError* error = nullptr;
    // Without a search flag the first argument has to be a path, as PATH is not consulted. When
    // the start fails, waitStatus keeps the caller's value.
    const bool ran = g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &outText,
                                  &errText, &waitStatus, &error);
    out = outText != nullptr ? outText : "";
    err = errText != nullptr ? errText : "";
    if (error != nullptr) {
        err += error->message;
        g_error_free(error);
    }
    g_free(outText);
    g_free(errText);
    return ran;
}

} // namespace

std::vector<std::string> ModeRun::verdicts(const std::string& stream)
{
    std::vector<std::string> lines;
    std::istringstream text(stream);
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("PASS: ", 0) == 0 || line.rfind("CHECK: ", 0) == 0 || line.rfind("FAIL: ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string describe(const ModeRun& run)
{
    return "status " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "\n--- stderr\n" + run.err;
}

ScratchFolder::ScratchFolder(const char* pattern)
{
    gchar* folder = g_dir_make_tmp(pattern, nullptr);
    m_path = folder != nullptr ? folder : "";
    g_free(folder);
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps a file that cannot be removed from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

InstallTree::InstallTree() : m_root(m_scratch.path() / "prefix")
{
    // cmake puts DESTDIR in front of the prefix, which would land the files outside m_root.
    gchar** environment = g_environ_unsetenv(g_get_environ(), "DESTDIR");
    std::string err;
    int status = -1;
    const bool ran = spawn({QUILLET_TEST_CMAKE, "--install", QUILLET_TEST_BUILD_DIR, "--prefix", m_root.string()},
                           environment, m_output, err, status);
    g_strfreev(environment);
    m_output += err;
    m_installed = ran && g_spawn_check_wait_status(status, nullptr);
}

std::filesystem::path builtQuillet()
{
    return std::filesystem::path(QUILLET_TEST_BIN_DIR) / "quillet";
}

std::filesystem::path quilletIn(Tree tree, std::optional<InstallTree>& install)
{
    if (tree == Tree::build) {
        return builtQuillet();
    }
    // The tree lives in the caller's optional, because destroying it deletes the executable
    // returned here.
    install.emplace();
    return install->quillet();
}

ModeRun runMode(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment)
{
    ScratchFolder home;
    gchar** env = g_get_environ();
    const auto folder = [&](const char* name) {
        const auto path = home.path() / name;
        std::filesystem::create_directories(path);
        // XDG_RUNTIME_DIR has to be open to its owner alone, whatever the umask gave it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        env = g_environ_setenv(env, name, path.c_str(), TRUE);
    };
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        folder(name);
    }
    env = g_environ_setenv(env, "HOME", home.path().c_str(), TRUE);
    // The engine's data folder follows XDG_DATA_HOME unless a test names one.
    env = g_environ_unsetenv(env, "QUILLET_DATA_DIR");
    // Applied last, so a QUILLET_DATA_DIR given by the test survives the unset above.
    for (const auto& [name, value] : environment) {
        env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    }
    std::vector<std::string> command{executable.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ModeRun run;
    int status = -1;
    if (spawn(command, env, run.out, run.err, status)) {
        // A run ended by a signal keeps status -1, like one that never started. An exit code of 1
        // arrives as wait status 256 and is unpacked to 1.
        run.exited = WIFEXITED(status);
        run.status = run.exited ? WEXITSTATUS(status) : -1;
    }
    g_strfreev(env);
    // The run's own faults that GTK logs only as warnings fail the test that
    // ran it, as they would inside a test process.
    for (const std::string* stream : {&run.out, &run.err}) {
        if (const auto warning = gtkFaultWarningIn(*stream); !warning.empty()) {
            ADD_FAILURE() << executable.filename().string() << " logged: " << warning;
        }
    }
    return run;
}

} // namespace quillet::test
