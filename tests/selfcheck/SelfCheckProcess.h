#pragma once

// Runs the application's self-check modes as a user would, as a separate
// process: from the build tree or from a fresh install tree, with every XDG
// folder, HOME and TMPDIR of the run pointed at a private temporary folder.
// The display and the session bus are the test's own (the suite runs under
// xvfb-run and dbus-run-session); each mode's watchdog bounds the run.

#include "support/RowNames.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillet::test {

// What a finished run wrote and how it ended.
struct ModeRun {
    bool exited = false;
    int status = -1;
    std::string out;
    std::string err;

    // The PASS, CHECK and FAIL lines of one stream, in order; other output
    // (the toolkit's and the session's notices) is left out.
    static std::vector<std::string> verdicts(const std::string& stream);
    std::vector<std::string> outVerdicts() const { return verdicts(out); }
    std::vector<std::string> errVerdicts() const { return verdicts(err); }
};

// The run's status and both streams whole, for a failure's message.
std::string describe(const ModeRun& run);

// A private temporary folder, removed with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* pattern = "quillet-selfcheck-XXXXXX");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// `cmake --install` of the build into a scratch prefix: bin/quillet,
// bin/quillet-app, bin/quillet-host and share/quillet, free to be changed by
// the test.
class InstallTree {
public:
    InstallTree();

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path quillet() const { return m_root / "bin/quillet"; }
    std::filesystem::path engine() const { return m_root / "bin/quillet-host"; }
    std::filesystem::path sample() const { return m_root / "share/quillet/sample-review.json"; }
    bool installed() const { return m_installed; }
    const std::string& output() const { return m_output; }

private:
    ScratchFolder m_scratch{"quillet-install-XXXXXX"};
    std::filesystem::path m_root;
    bool m_installed = false;
    std::string m_output;
};

// The application of the build tree.
std::filesystem::path builtQuillet();

// Where a mode runs from: each mode's passing run is a table over both.
enum class Tree { build, install };

struct TreeCase {
    const char* name;
    Tree tree;
};

inline auto trees()
{
    return testing::Values(TreeCase{"BuildTree", Tree::build}, TreeCase{"InstallTree", Tree::install});
}

// The application to run from `tree`; for an install tree, made into
// `install` first (the caller checks that it installed).
std::filesystem::path quilletIn(Tree tree, std::optional<InstallTree>& install);

// Runs `executable` with `arguments` in a fresh home and returns once it has
// ended. `environment` is added to the inherited one (after the private
// folders, so it may replace them).
ModeRun runMode(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = {});

} // namespace quillet::test
