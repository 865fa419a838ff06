/*
 * Checks how the application picks its resource folder and how it verifies an install tree. Each
 * case builds a small tree in a temporary folder, leaves out or damages a part, and compares the
 * failure text with the message expected for that part. The lookups and the verification are first
 * called directly; the last group copies the built launcher and application into such trees and
 * judges the exit status and the exact output. Cases with several parts broken at once pin the
 * order of the checks, since only the first failure is reported.
 */
#include "app/AppResources.h"
#include "core/Errors.h"
#include "review/ReviewSnapshot.h"
#include "support/RowNames.h"
#include "support/TempFolder.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;
using quillet::AppResources;

namespace {

const fs::path kResources = QUILLET_TEST_RESOURCE_DIR;

// Creates the parent folders first, because an output stream does not. An existing file is
// replaced, which lets a test empty a page that was put there earlier.
void writeFile(const fs::path& path, const std::string& contents)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// The two resources in `folder`: the real sample review and a page.
void putResources(const fs::path& folder, bool withPage = true)
{
    fs::create_directories(folder);
    fs::copy_file(kResources / "sample-review.json", folder / "sample-review.json",
                  fs::copy_options::overwrite_existing);
    // Without the page the folder holds only the sample and counts as incomplete.
    if (withPage) {
        writeFile(folder / "Web/index.html", "<!doctype html><title>diff</title>");
    }
}

// The engine and the Markdown helper.
void putEngine(const fs::path& root)
{
    fs::create_directories(root / "bin");
    for (const char* program : {"quillet-host", "quillet-markdown"}) {
        // Any executable will do, as the verification in these tests only needs the file to be
        // there and runnable. The copy keeps the execute permission of its source.
        fs::copy_file("/bin/true", root / "bin" / program, fs::copy_options::overwrite_existing);
    }
}

// Gives each test a folder of its own. It has the same name as the helper class it holds, so the
// member's type is written with its full namespace.
class TempFolder : public testing::Test {
protected:
    // A complete install tree at `root`.
    void makeGoodTree(const fs::path& root)
    {
        putResources(root / "share/quillet");
        putEngine(root);
    }

    quillet::test::TempFolder m_folder{"quillet-resources-XXXXXX"};
    // Must stay below the folder member: members are initialised in the order they are declared,
    // and this one reads the other.
    const fs::path m_root = m_folder.path();
};

// Turns a thrown error into its message, so that tests can compare plain strings. Only the
// application's own error type is caught; another exception escapes and fails the test. When
// nothing is thrown, the fixed text makes a comparison with an expected message fail visibly.
std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const quillet::Error& error) {
        return error.message();
    }
    return "(no failure)";
}

using quillet::test::PrintTo;

// Layout rows: which candidate folders hold which resources.
struct LayoutRow {
    const char* name;
    std::vector<std::string> complete;   // folders holding both resources
    std::vector<std::string> sampleOnly; // folders holding only the sample
    const char* expected;                // relative to the root; empty: fails
};

// The parameter comes through the interface class because the base is already a test fixture;
// TestWithParam would bring in a second one.
class PackagedDirectory : public TempFolder, public testing::WithParamInterface<LayoutRow> {};

TEST_P(PackagedDirectory, AcceptsTheFirstCandidateHoldingBothResources)
{
    const auto& row = GetParam();
    // Present in every row, so the rows differ only in their resource folders.
    fs::create_directories(m_root / "bin");
    for (const auto& folder : row.complete) {
        putResources(m_root / folder);
    }
    for (const auto& folder : row.sampleOnly) {
        putResources(m_root / folder, false);
    }
    if (std::string(row.expected).empty()) {
        EXPECT_EQ(failureOf([&] { AppResources::packagedDirectory(m_root.string()); }),
                  AppResources::resourcesMissingMessage);
    } else {
        // Compares strings, so the answer must be spelled exactly as root plus relative folder.
        EXPECT_EQ(AppResources::packagedDirectory(m_root.string()), (m_root / row.expected).string());
    }
}

// The candidates are share/quillet, then its Resources subfolder. In FirstWithoutPageIsSkipped the
// first holds a sample but no page, so the lookup goes on to the second; in NoCandidateComplete
// both lack the page, and a sample alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackagedDirectory,
    testing::Values(
        LayoutRow{"InstalledLayout", {"share/quillet"}, {}, "share/quillet"},
        LayoutRow{"OnlyUnderResources", {"share/quillet/Resources"}, {}, "share/quillet/Resources"},
        LayoutRow{"BothCandidatesFirstWins", {"share/quillet", "share/quillet/Resources"}, {}, "share/quillet"},
        LayoutRow{
            "FirstWithoutPageIsSkipped", {"share/quillet/Resources"}, {"share/quillet"}, "share/quillet/Resources"},
        LayoutRow{"NoCandidateComplete", {}, {"share/quillet", "share/quillet/Resources"}, ""},
        LayoutRow{"NoResourceFolder", {}, {}, ""}),
    quillet::test::rowName);

// Reuses the layout rows, here relative to a module folder. The preference is the reverse of the
// packaged one: the Resources subfolder comes before the folder itself.
class UnpackagedDirectory : public TempFolder, public testing::WithParamInterface<LayoutRow> {};

TEST_P(UnpackagedDirectory, PrefersTheResourcesSubfolderThenTheFolderItself)
{
    const auto& row = GetParam();
    const auto folder = m_root / "module";
    fs::create_directories(folder);
    for (const auto& sub : row.complete) {
        putResources(folder / sub);
    }
    for (const auto& sub : row.sampleOnly) {
        putResources(folder / sub, false);
    }
    if (std::string(row.expected).empty()) {
        EXPECT_EQ(failureOf([&] { AppResources::unpackagedDirectory(folder.string()); }),
                  AppResources::resourcesMissingMessage);
    } else {
        // A row names the module folder itself as ".", which is mapped to the plain path because
        // joining would leave a trailing dot that does not compare equal.
        const auto expected = std::string(row.expected) == "." ? folder : folder / row.expected;
        // Normalised so that a spelling such as module/./Resources still equals module/Resources.
        EXPECT_EQ(fs::path(AppResources::unpackagedDirectory(folder.string())).lexically_normal(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, UnpackagedDirectory,
                         testing::Values(LayoutRow{"ResourcesSubfolder", {"Resources"}, {}, "Resources"},
                                         LayoutRow{"FolderItselfWithoutSubfolder", {"."}, {}, "."},
                                         LayoutRow{"BothSubfolderWins", {"Resources", "."}, {}, "Resources"},
                                         LayoutRow{"IncompleteSubfolderIsSkipped", {"."}, {"Resources"}, "."},
                                         LayoutRow{"NothingComplete", {}, {"."}, ""}),
                         quillet::test::rowName);

// The call takes no path, so the result rests on where the test program itself lies. Moving it
// next to a resource folder would change the outcome.
TEST(AppResourcesDirectory, RunOutsideAnyTreeReportsMissingResources)
{
    // The test program sits in the build tree's "tests" folder: no "bin"
    // folder, and no resource folder beside it.
    EXPECT_EQ(failureOf([] { AppResources::directory(); }), AppResources::resourcesMissingMessage);
}

// Together these tests fix the order of the checks: shape of the tree, sample, page, then engine.
// Reordering them in the verification changes which message a tree with several faults gives.
class VerifyPackage : public TempFolder {};

TEST_F(VerifyPackage, AcceptsACompleteInstallTree)
{
    makeGoodTree(m_root);
    EXPECT_NO_THROW(AppResources::verifyPackage(m_root.string()));
}

TEST_F(VerifyPackage, RefusesAFolderThatIsNoInstallTreeBeforeLookingAtResources)
{
    // Complete resources and engine, but the engine is not in a bin folder.
    putResources(m_root / "share/quillet");
    // Lies directly in the root, and no bin folder is made.
    fs::copy_file("/bin/true", m_root / "quillet-host");
    EXPECT_EQ(failureOf([&] { AppResources::verifyPackage(m_root.string()); }), AppResources::notPackagedMessage);
    // A root that does not exist gets the same message, not a file system error.
    EXPECT_EQ(failureOf([&] { AppResources::verifyPackage((m_root / "missing").string()); }),
              AppResources::notPackagedMessage);
}

TEST_F(VerifyPackage, MissingResourcesFail)
{
    // With the programs in place, only the resources can be the cause of the failure.
    putEngine(m_root);
    EXPECT_EQ(failureOf([&] { AppResources::verifyPackage(m_root.string()); }), AppResources::resourcesMissingMessage);
}

TEST_F(VerifyPackage, MissingPageFailsAsMissingResources)
{
    putEngine(m_root);
    putResources(m_root / "share/quillet", false);
    EXPECT_EQ(failureOf([&] { AppResources::verifyPackage(m_root.string()); }), AppResources::resourcesMissingMessage);
}

TEST_F(VerifyPackage, BadSampleFailsWithTheSnapshotReadersMessageBeforePageAndEngine)
{
    const auto folder = m_root / "share/quillet";
    // Well-formed JSON that the snapshot reader rejects, so the failure comes from its content and
    // not from a missing file.
    writeFile(folder / "sample-review.json", "{\"scope\": 1}");
    writeFile(folder / "Web/index.html", ""); // would fail too, later
    fs::create_directories(m_root / "bin");   // no engine: would fail last
    // The expected text is taken from the reader itself, so the test holds even when its wording
    // changes.
    const auto expected = failureOf([&] { quillet::ReviewSnapshot::load((folder / "sample-review.json").string()); });
    // If the reader accepted the sample, both sides below could be the same "no failure" text and
    // the test would prove nothing.
    ASSERT_NE(expected, "(no failure)");
    EXPECT_EQ(failureOf([&] { AppResources::verifyPackage(m_root.string()); }), expected);
}

TEST_F(VerifyPackage, EmptyPageFailsAsMissingResourcesBeforeTheEngine)
{
    const auto folder = m_root / "share/quillet";
    putResources(folder);
    // Replaces the good page. An empty one counts as missing, and with an empty bin folder the
    // engine message would show if the page were checked later.
    writeFile(folder / "Web/index.html", "");
    fs::create_directories(m_root / "bin");
    EXPECT_EQ(failureOf([&] { AppResources::verifyPackage(m_root.string()); }), AppResources::resourcesMissingMessage);
}

TEST_F(VerifyPackage, UnreadablePagePassesTheReadErrorOn)
{
    const auto folder = m_root / "share/quillet";
    // Leaves out the page so that its path is free for the folder made next.
    putResources(folder, false);
    fs::create_directories(folder / "Web/index.html"); // exists, but cannot be read as a file
    putEngine(m_root);
    const auto message = failureOf([&] { AppResources::verifyPackage(m_root.string()); });
    EXPECT_NE(message, "(no failure)");
    EXPECT_NE(message, AppResources::resourcesMissingMessage);
    // Only the file name is looked for, since the rest of the wording is not fixed here.
    EXPECT_NE(message.find("index.html"), std::string::npos) << message;
}

// One way of spoiling a program. The function gets the path where the program belongs, with
// nothing there yet; a plain function pointer is enough because the lambdas capture nothing.
struct EngineRow {
    const char* name;
    void (*make)(const fs::path& engine);
};

class VerifyPackageEngine : public TempFolder, public testing::WithParamInterface<EngineRow> {};

// The engine, and the Markdown helper a tree with its engine needs.
TEST_P(VerifyPackageEngine, MustBeAnExecutableFile)
{
    putResources(m_root / "share/quillet");
    const std::pair<const char*, const char*> programs[]
        = {{"quillet-host", AppResources::engineMissingMessage},
           {"quillet-markdown", AppResources::markdownHelperMissingMessage}};
    for (const auto& [program, message] : programs) {
        // Each round starts from a fresh bin folder. Otherwise the quillet-host spoiled in the
        // first round would still fail in the second and hide the message for quillet-markdown.
        fs::remove_all(m_root / "bin");
        putEngine(m_root);
        // Cleared first because copying, making a folder or making a link at this path needs it to
        // be free.
        fs::remove(m_root / "bin" / program);
        GetParam().make(m_root / "bin" / program);
        EXPECT_EQ(failureOf([&] { AppResources::verifyPackage(m_root.string()); }), message) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VerifyPackageEngine,
                         testing::Values(EngineRow{"Missing",
                                                   [](const fs::path&) {
                                                   }},
                                         EngineRow{"NotExecutable",
                                                   [](const fs::path& engine) {
                                                       fs::copy_file("/bin/true", engine);
                                                       // Replaces all the copied permissions, which leaves
                                                       // the file without an execute bit.
                                                       fs::permissions(engine,
                                                                       fs::perms::owner_read | fs::perms::owner_write);
                                                   }},
                                         EngineRow{"Folder",
                                                   [](const fs::path& engine) {
                                                       // A folder normally carries execute bits too, so
                                                       // testing those bits alone would accept it.
                                                       fs::create_directories(engine);
                                                   }},
                                         EngineRow{"DanglingLink",
                                                   [](const fs::path& engine) {
                                                       // The link exists but its target does not, so the
                                                       // check has to follow it.
                                                       fs::create_symlink("/nonexistent/quillet-host", engine);
                                                   }}),
                         quillet::test::rowName);

// The real application, copied into temporary trees.
struct Run {
    // Stays -1 when the program could not be started or did not exit by itself, so it never equals
    // a real exit code.
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the program, waits for its end and collects both outputs. A failed start is not thrown
// but returned, with the reason in the error text.
Run runApplication(const fs::path& executable, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& argument : argv) {
        // The pointers refer into the strings of argv, which must not change from here until the
        // program has run.
        raw.push_back(argument.data());
    }
    // The argument list ends at a null pointer, as the spawn call expects.
    raw.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    Run run;
    // The default flags do no search on the PATH, so the executable is given by its path. The null
    // environment lets the child inherit that of the test.
    if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait, &error)) {
        run.err = error->message;
        g_error_free(error);
        return run;
    }
    run.out = out;
    run.err = err;
    g_free(out);
    g_free(err);
    // The raw wait status is not the exit code: on Linux an exit with 1 arrives as 256. An end by
    // a signal has no exit code and gives -1.
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return run;
}

class VerifyPackageCommand : public TempFolder {
protected:
    // The launcher and, beside it, the application it starts; answers the
    // launcher.
    fs::path installApplication(const fs::path& folder)
    {
        // The caller's choice of folder decides the case: in bin the tree has the right shape,
        // elsewhere it does not.
        fs::create_directories(folder);
        for (const char* program : {"quillet", "quillet-app"}) {
            fs::copy_file(fs::path(QUILLET_TEST_BIN_DIR) / program, folder / program);
        }
        return folder / "quillet";
    }
};

TEST_F(VerifyPackageCommand, PassesOnACompleteTree)
{
    makeGoodTree(m_root);
    const auto quillet = installApplication(m_root / "bin");
    const auto run = runApplication(quillet, {"--verify-package"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "PASS: packaged sample, renderer, and executable engine\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(VerifyPackageCommand, ReportsTheMissingEngine)
{
    putResources(m_root / "share/quillet");
    // This also creates the bin folder, so the shape of the tree and the resources pass and the
    // engine is the first thing missing.
    const auto quillet = installApplication(m_root / "bin");
    const auto run = runApplication(quillet, {"--verify-package"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Written out in full, where the direct tests compare with the constant, so a change of the
    // wording shows here.
    EXPECT_EQ(run.err, "FAIL: package verification: The packaged engine is missing or not executable.\n");
}

TEST_F(VerifyPackageCommand, VerifiesOnlyEvenWithASelfCheckFlag)
{
    // Exits with its one line at once: no window, no watchdog.
    makeGoodTree(m_root);
    const auto quillet = installApplication(m_root / "bin");
    // The verify flag comes second on purpose: it must win although another mode is named before
    // it.
    const auto run = runApplication(quillet, {"--smoke-test", "--verify-package"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "PASS: packaged sample, renderer, and executable engine\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(VerifyPackageCommand, RefusesAnExecutableOutsideAnInstallTree)
{
    putResources(m_root / "share/quillet");
    // The resources are complete, so only the launcher's place outside a bin folder can be
    // refused.
    const auto quillet = installApplication(m_root / "loose");
    const auto run = runApplication(quillet, {"--verify-package"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("FAIL: package verification: ") + AppResources::notPackagedMessage + "\n");
}

} // namespace
