// The engine's process runner, git wrapper, diff assembly and line mapping
// on their own.

#include "FixtureRepo.h"
#include "HostClient.h"

#include "git/DiffPayloadBuilder.h"
#include "git/Git.h"
#include "git/LineMapper.h"
#include "hosting/FixtureBackend.h"
#include "process/ProcessRunner.h"

#include "core/MainLoop.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <fstream>

namespace quillet::test {
namespace {

using nlohmann::json;

// printf reuses its format for each argument left over, so every one comes back followed by a bar,
// "--" included. A shell in between would have run the substitution and backquotes and split the
// list at the semicolon. The file check shows that the command inside the argument did not run
// either.
TEST(ProcessRunnerTest, ArgumentsReachTheProgramVerbatim)
{
    ProcessRunner runner;
    ProcessRequest request;
    request.argv = {"printf", "%s|", "$(touch /tmp/quillet-pwned)", "a b;c", "`x`", "--"};
    ProcessResult result = blockOn(runner.run(request));
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out, "$(touch /tmp/quillet-pwned)|a b;c|`x`|--|");
    EXPECT_FALSE(g_file_test("/tmp/quillet-pwned", G_FILE_TEST_EXISTS));
}

TEST(ProcessRunnerTest, StdinEnvironmentAndCwdAreApplied)
{
    ProcessRunner runner;
    ProcessRequest cat;
    cat.argv = {"cat"};
    // More than a pipe's buffer holds, so the runner has to read cat's output while it is still
    // feeding its input. Writing everything first would leave both sides waiting: cat stops
    // reading once nobody empties its output. The total is 300000 + 3 = 300003 bytes.
    cat.stdinData = std::string(300000, 'x') + "end";
    ProcessResult echoed = blockOn(runner.run(cat));
    EXPECT_EQ(echoed.out.size(), 300003u);

    g_setenv("QUILLET_TEST_REMOVED", "present", TRUE);
    ProcessRequest env;
    // The form ${NAME-unset} gives "unset" only when the variable is absent, not when it is empty,
    // so this tells removal from blanking. With the folder "/" as the last part, the output ends
    // in two slashes.
    env.argv = {"sh", "-c", "printf '%s/%s/%s' \"$QUILLET_TEST_SET\" \"${QUILLET_TEST_REMOVED-unset}\" \"$PWD\""};
    // A string sets the variable for the child; nullopt takes away one that it would have
    // inherited from this process.
    env.env = {{"QUILLET_TEST_SET", "yes"}, {"QUILLET_TEST_REMOVED", std::nullopt}};
    env.cwd = "/";
    EXPECT_EQ(blockOn(runner.run(env)).out, "yes/unset//");
    g_unsetenv("QUILLET_TEST_REMOVED");
}

TEST(ProcessRunnerTest, OutputOverTheCapStopsTheProcess)
{
    ProcessRunner runner;
    ProcessRequest request;
    // yes writes until something stops it, so this run can finish only because the cap ends it.
    request.argv = {"yes"};
    request.stdoutCap = 100000;
    ProcessResult result = blockOn(runner.run(request));
    EXPECT_TRUE(result.outTruncated);
    EXPECT_FALSE(result.ok());
    // Exactly the cap is kept: what the last read brought beyond it is cut off, not appended.
    EXPECT_EQ(result.out.size(), 100000u);
}

TEST(ProcessRunnerTest, AMissingProgramFails)
{
    ProcessRunner runner;
    ProcessRequest request;
    request.argv = {"quillet-no-such-program"};
    EXPECT_THROW(blockOn(runner.run(request)), EngineFailure);
    EXPECT_FALSE(ProcessRunner::resolveProgram("quillet-no-such-program"));
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(ProcessRunner::resolveProgram("git"));
    EXPECT_TRUE(g_path_is_absolute(ProcessRunner::resolveProgram("git")->c_str()));
}

TEST(ProcessRunnerTest, AChildGetsNoOtherDescriptorOfTheEngine)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0); // without close-on-exec, as a careless library might open one
    ProcessRunner runner;
    ProcessRequest request;
    const std::string fd = std::to_string(ends[1]);
    // Looks in the shell's own descriptor table: 3 is the first number after the standard streams,
    // and the other is the pipe's write end. Each one found open adds a line before "done", so the
    // exact output proves that neither was passed on.
    request.argv = {"sh", "-c", "for n in 3 " + fd + "; do test -e /proc/$$/fd/$n && echo open $n; done; echo done"};
    const ProcessResult result = blockOn(runner.run(request));
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(result.out, "done\n");
}

TEST(ProcessRunnerTest, ExitStatusAndSignalAreTold)
{
    ProcessRunner runner;
    ProcessRequest exits;
    exits.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
    const ProcessResult exited = blockOn(runner.run(exits));
    EXPECT_TRUE(exited.exited);
    EXPECT_EQ(exited.exitStatus, 3);
    EXPECT_EQ(exited.out, "out\n");
    EXPECT_EQ(exited.err, "err\n");

    ProcessRequest killed;
    // $$ is the shell's own process id, so it ends itself by signal. There is no exit status to
    // speak of then, which is why only exited and ok() are checked.
    killed.argv = {"sh", "-c", "kill -9 $$"};
    const ProcessResult signalled = blockOn(runner.run(killed));
    EXPECT_FALSE(signalled.exited);
    EXPECT_FALSE(signalled.ok());
}

TEST(ProcessRunnerTest, AMissingWorkingFolderFailsToStart)
{
    // With a single slot, a failed start that kept it would leave no room for the second run
    // below.
    ProcessRunner runner(1);
    ProcessRequest request;
    request.argv = {"true"};
    request.cwd = std::string(g_get_tmp_dir()) + "/quillet-no-such-folder-" + std::to_string(getpid());
    EXPECT_THROW(blockOn(runner.run(request)), EngineFailure);
    // The slot it held is free again.
    request.cwd = "/";
    EXPECT_TRUE(blockOn(runner.run(request)).ok());
}

// Starts count runs on one runner and gathers their results. The runner is taken by reference and
// must outlive the returned task; the caller's blockOn sees to that by waiting for it. Each script
// puts a file named after its process id in a shared folder, sleeps so that the runs overlap,
// counts the files and removes its own before it ends. The count therefore includes the run itself
// and no run that has finished.
Task<std::vector<ProcessResult>> runMany(ProcessRunner& runner, int count)
{
    std::vector<Task<ProcessResult>> tasks;
    for (int i = 0; i < count; ++i) {
        ProcessRequest request;
        // Each run counts how many siblings are alive while it is.
        request.argv = {"sh", "-c", "mkdir -p \"$D\"; touch \"$D/$$\"; sleep 0.2; ls \"$D\" | wc -l; rm \"$D/$$\""};
        // The folder is shared by the runs of this test but carries the test's process id, so
        // another test process running at the same time does not add to the count.
        request.env = {{"D", std::string(g_get_tmp_dir()) + "/quillet-runner-" + std::to_string(getpid())}};
        tasks.push_back(runner.run(std::move(request)));
    }
    std::vector<ProcessResult> results = co_await whenAll(std::move(tasks));
    co_return results;
}

TEST(ProcessRunnerTest, AtMostFourRunAtOnce)
{
    ProcessRunner runner(4);
    std::vector<ProcessResult> results = blockOn(runMany(runner, 10));
    int most = 0;
    for (const auto& result : results)
        most = std::max(most, std::stoi(result.out));
    // The upper bound is the rule under test. The lower one is loose on purpose, since how many
    // runs see each other depends on how the machine schedules them; it only rules out a runner
    // that takes them one by one.
    EXPECT_LE(most, 4);
    EXPECT_GE(most, 2) << "runs should overlap";
}

TEST(GitTest, HardenedOptionsAndEnvironment)
{
    FixtureRepo repo = FixtureRepo::create();
    // A hook and an external diff configured in the clone must not run.
    std::ofstream(repo.clone + "/.git/hooks/post-checkout") << "#!/bin/sh\ntouch " << repo.root << "/hooked\n";
    g_chmod((repo.clone + "/.git/hooks/post-checkout").c_str(), 0755);
    repo.git({"config", "diff.external", repo.root + "/external-diff"});
    std::ofstream(repo.root + "/external-diff") << "#!/bin/sh\ntouch " << repo.root << "/external\n";
    g_chmod((repo.root + "/external-diff").c_str(), 0755);

    // Both variables would mislead a git that inherited them: GIT_DIR names a repository that does
    // not exist, and GIT_CONFIG_PARAMETERS carries settings as -c does. They are set after the
    // clone has been configured and removed right after the engine's calls, so nothing else in
    // this process sees them.
    g_setenv("GIT_DIR", "/nonexistent", TRUE);
    g_setenv("GIT_CONFIG_PARAMETERS", "'core.hookspath'='/tmp'", TRUE);
    Git git(repo.dataDir);
    auto top = blockOn(git.topLevel(repo.clone + "/src"));
    std::string patch = blockOn(git.diffPatch(repo.clone, repo.sha("BASE1"), repo.sha("HEAD7")));
    ProcessResult hooks = blockOn(git.run(repo.clone, {"config", "core.hooksPath"}));
    g_unsetenv("GIT_DIR");
    g_unsetenv("GIT_CONFIG_PARAMETERS");
    ASSERT_TRUE(top.path.has_value());
    EXPECT_NE(patch.find("+new header 1"), std::string::npos);
    // git config prints the value that wins, so this shows the engine's own hooks path beating the
    // /tmp given through the environment.
    EXPECT_EQ(hooks.out, "/dev/null\n");
    EXPECT_FALSE(g_file_test((repo.root + "/external").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(Git::hardenedEnvironment().at("GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(Git::hardenedEnvironment().at("LC_ALL"), "C");
    HostClient::removeTree(repo.tempDir);
}

TEST(GitTest, TheClonesDefaultMergeDriverDoesNotRun)
{
    const ScopedFixtureRepo scoped;
    const FixtureRepo& repo = scoped.repo;
    // Two commits that change the same line, so the merge needs a driver.
    auto commitLine = [&](const std::string& line) {
        // Going back to BASE1 each time makes the two commits siblings. Without it the second
        // would descend from the first, and the merge would have nothing to reconcile.
        repo.git({"checkout", "-q", "--detach", repo.sha("BASE1")});
        std::ofstream(repo.clone + "/README.md") << line << "\n";
        repo.git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-am", line});
        return repo.git({"rev-parse", "HEAD"});
    };
    const std::string ours = commitLine("ours");
    const std::string theirs = commitLine("theirs");
    const std::string driver = repo.root + "/merge-driver";
    std::ofstream(driver) << "#!/bin/sh\ntouch '" << repo.root << "/merged'\nexit 1\n";
    g_chmod(driver.c_str(), 0755);
    // merge.default names the driver for paths whose attributes choose none, so no attributes file
    // is needed to bring the clone's program into play.
    repo.git({"config", "merge.default", "clone"});
    repo.git({"config", "merge.clone.driver", driver + " %O %A %B"});

    Git git(repo.dataDir);
    ProcessResult merged = blockOn(
        git.run(repo.clone, {"merge-tree", "--write-tree", "--no-messages", "--end-of-options", ours, theirs}));
    // The clone's driver also exits with 1, which would count as a conflict too, so the status
    // alone cannot tell who merged. The marker file checked next does.
    EXPECT_EQ(merged.exitStatus, 1) << merged.err; // a conflict, found by git's own text merge
    EXPECT_FALSE(g_file_test((repo.root + "/merged").c_str(), G_FILE_TEST_EXISTS));
}

TEST(GitTest, FullShaCheck)
{
    // Forty hex digits are a SHA-1 id and sixty-four a SHA-256 one. Only lowercase passes, as git
    // prints them. The case with a leading dash has the right length and must fail on its first
    // character, so an option cannot pass for a commit.
    EXPECT_TRUE(Git::isFullSha(std::string(40, 'a')));
    EXPECT_TRUE(Git::isFullSha(std::string(64, '0')));
    EXPECT_FALSE(Git::isFullSha(std::string(40, 'A')));
    EXPECT_FALSE(Git::isFullSha(std::string(39, 'a')));
    EXPECT_FALSE(Git::isFullSha("-" + std::string(39, 'a')));
    EXPECT_FALSE(Git::isFullSha("HEAD"));
}

TEST(DiffPayloadBuilderTest, QuotedPathsPairWithTheirSections)
{
    // git puts the whole name, prefix included, in quotes when it holds a control character, and
    // writes the tab as \t. Without an old path, the same name stands on both sides.
    GitDiffEntry tab{'M', "a\tb.txt", std::nullopt, "1", "2", "100644", "100644", false, 1, 1};
    EXPECT_EQ(DiffPayloadBuilder::headerLine(tab), "diff --git \"a/a\\tb.txt\" \"b/a\\tb.txt\"");
    // Bytes beyond ASCII stay unquoted here, so the header must match a patch made with
    // core.quotePath off. For a rename the old path goes on the a/ side.
    GitDiffEntry utf{'R', "ü/new.txt", std::string("ü/old.txt"), "1", "2", "100644", "100644", false, 0, 0};
    EXPECT_EQ(DiffPayloadBuilder::headerLine(utf), "diff --git a/ü/old.txt b/ü/new.txt");
}

TEST(DiffPayloadBuilderTest, OversizedFilesKeepOnlyTheirHeader)
{
    GitDiffEntry small{'M', "small.txt", std::nullopt, "1", "2", "100644", "100644", false, 1, 0};
    // The additions are one past the limit, the smallest count that must be cut.
    GitDiffEntry big{
        'M', "big.txt", std::nullopt, "3", "4", "100644", "100644", false, DiffPayloadBuilder::kMaxFileLines + 1, 0};
    std::string bigHunk = "@@ -1 +1,20002 @@\n";
    for (int i = 0; i < 20001; ++i)
        bigHunk += "+x\n";
    std::string patch = "diff --git a/big.txt b/big.txt\nindex 3..4 100644\n--- a/big.txt\n+++ b/big.txt\n" + bigHunk
        + "diff --git a/small.txt b/small.txt\nindex 1..2 100644\n--- a/small.txt\n+++ b/small.txt\n@@ -0,0 +1 "
          "@@\n+y\n";
    DiffPayload payload = DiffPayloadBuilder::assemble({small, big}, patch, "s1-k");
    // Entries keep git's raw order; sections are matched by header.
    EXPECT_FALSE(payload.files[0].tooLarge);
    EXPECT_TRUE(payload.files[1].tooLarge);
    // The big file keeps its four header lines and loses its hunk, while the small one is whole.
    // The sections stay in the patch's order although the entries were passed the other way round.
    EXPECT_EQ(
        payload.patch,
        "diff --git a/big.txt b/big.txt\nindex 3..4 100644\n--- a/big.txt\n+++ b/big.txt\n"
        "diff --git a/small.txt b/small.txt\nindex 1..2 100644\n--- a/small.txt\n+++ b/small.txt\n@@ -0,0 +1 @@\n+y\n");
    EXPECT_EQ(payload.scopeKey, "s1-k");
}

TEST(DiffPayloadBuilderTest, ATypeChangeOwnsBothItsSectionsAndTheNextFileItsOwn)
{
    // A file that became a symlink: git writes a deletion and an addition
    // under the same header.
    GitDiffEntry link{'T', "link", std::nullopt, "1", "2", "100644", "120000", false, 0, 0};
    GitDiffEntry next{'M', "next.bin", std::nullopt, "3", "4", "100644", "100644", false, 0, 0};
    const std::string patch
        = "diff --git a/link b/link\ndeleted file mode 100644\nindex 1..0\n--- a/link\n+++ /dev/null\n"
          "@@ -1,2 +0,0 @@\n-a\n-b\n"
          "diff --git a/link b/link\nnew file mode 120000\nindex 0..2\n--- /dev/null\n+++ b/link\n"
          "@@ -0,0 +1 @@\n+target\n\\ No newline at end of file\n"
          "diff --git a/next.bin b/next.bin\nindex 3..4 100644\nBinary files a/next.bin and b/next.bin differ\n";
    // Both entries go in with zero counts and not marked binary, so the values checked below come
    // from the patch text. For link they are summed over its two sections: -a and -b give two
    // deletions, +target one addition, and neither the ---/+++ lines nor the "No newline" note
    // counts. next.bin becomes binary through its "Binary files" line.
    DiffPayload payload = DiffPayloadBuilder::assemble({link, next}, patch, "s1-k", true);
    ASSERT_EQ(payload.files.size(), 2u);
    EXPECT_EQ(payload.files[0].status, "type_changed");
    EXPECT_EQ(payload.files[0].additions, 1);
    EXPECT_EQ(payload.files[0].deletions, 2);
    EXPECT_FALSE(payload.files[0].binary);
    EXPECT_TRUE(payload.files[1].binary);
    EXPECT_EQ(payload.files[1].additions, 0);
    EXPECT_EQ(payload.patch, patch);
}

struct MapRow {
    const char* name;
    // Old start, old count, new start, new count, as in a hunk header without context. When the
    // old count is 0, the old start is the line after which the new lines go in.
    std::vector<LineMapper::Hunk> hunks;
    LineMapper::Range range;
    // The range's place in the new file, or nullopt when a change touches it and it must be
    // dropped.
    std::optional<LineMapper::Range> expected;
};

using quillet::test::PrintTo;

class LineMapperMap : public ::testing::TestWithParam<MapRow> {};

TEST_P(LineMapperMap, CarriesOrDropsTheRange)
{
    EXPECT_EQ(LineMapper::map(GetParam().hunks, GetParam().range), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, LineMapperMap,
                         ::testing::Values(MapRow{"NoChanges", {}, {5, 7}, LineMapper::Range{5, 7}},
                                           MapRow{"InsertAbove", {{0, 0, 1, 2}}, {5, 7}, LineMapper::Range{7, 9}},
                                           MapRow{"DeleteAbove", {{1, 3, 0, 0}}, {5, 7}, LineMapper::Range{2, 4}},
                                           MapRow{"ChangeBelow", {{9, 1, 9, 4}}, {5, 7}, LineMapper::Range{5, 7}},
                                           MapRow{
                                               "InsertRightAfterEnd", {{7, 0, 8, 3}}, {5, 7}, LineMapper::Range{5, 7}},
                                           MapRow{"InsertInside", {{5, 0, 6, 1}}, {5, 7}, std::nullopt},
                                           MapRow{"InsertJustBefore", {{4, 0, 5, 1}}, {5, 7}, LineMapper::Range{6, 8}},
                                           MapRow{"ChangeFirstLine", {{5, 1, 5, 1}}, {5, 7}, std::nullopt},
                                           MapRow{"ChangeLastLine", {{7, 1, 7, 1}}, {5, 7}, std::nullopt},
                                           MapRow{"ReplaceAbove", {{2, 2, 2, 5}}, {5, 5}, LineMapper::Range{8, 8}},
                                           MapRow{"FileDeleted", {{1, 30, 0, 0}}, {5, 7}, std::nullopt}),
                         rowName);

TEST(LineMapperTest, ParsesHunkHeaders)
{
    // A count left out of a header means 1, so "-3" gives an old count of 1, while "-10,0" keeps
    // its explicit 0 for a pure insertion. The file header and the text after the second @@ must
    // not disturb the parsing.
    auto hunks = LineMapper::parseHunks("diff --git a/x b/x\n@@ -3 +3,2 @@ ctx\n-a\n+b\n+c\n@@ -10,0 +11 @@\n+d\n");
    ASSERT_EQ(hunks.size(), 2u);
    EXPECT_EQ(hunks[0].oldStart, 3);
    EXPECT_EQ(hunks[0].oldCount, 1);
    EXPECT_EQ(hunks[0].newCount, 2);
    EXPECT_EQ(hunks[1].oldCount, 0);
    EXPECT_EQ(hunks[1].newStart, 11);
}

TEST(FixtureBackendTest, JournalSurvivesANewBackendAndWritesAtomically)
{
    FixtureRepo repo = FixtureRepo::create();
    HostingRepo widgets{"acme", "widgets"};
    {
        // This backend is gone before the next one opens the same file, so what that one reports
        // must have been read back from disk.
        FixtureBackend backend(repo.hostingFile);
        json thread = blockOn(backend.reply(widgets, 7, "T_current", "From a test"));
        EXPECT_EQ(thread["comments"].back()["body"], "From a test");
        // The submission names the action, APPROVE; the review read back below carries the
        // resulting state, APPROVED.
        HostingReviewSubmission review{repo.sha("HEAD7"), "APPROVE", "ok", {}};
        std::string url = blockOn(backend.submitReview(widgets, 7, review));
        EXPECT_NE(url.find("#pullrequestreview-"), std::string::npos);
    }
    FixtureBackend reopened(repo.hostingFile);
    json threads = blockOn(reopened.threads(widgets, 7));
    EXPECT_EQ(threads[0]["comments"].back()["body"], "From a test");
    auto last = blockOn(reopened.lastReview(widgets, 7));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, "APPROVED");
    EXPECT_EQ(last->commitSha, repo.sha("HEAD7"));
    EXPECT_TRUE(g_file_test(reopened.journalPath().c_str(), G_FILE_TEST_EXISTS));
    // A leftover temporary file would mean that the journal's replacement had not been completed.
    EXPECT_FALSE(g_file_test((reopened.journalPath() + ".tmp").c_str(), G_FILE_TEST_EXISTS));
    // The fixture itself is never rewritten.
    EXPECT_EQ(repo.hosting()["repos"]["acme/widgets"]["pulls"][0]["threads"][0]["comments"].size(), 2u);
    HostClient::removeTree(repo.tempDir);
}

TEST(FixtureBackendTest, InjectedDelayAndFailure)
{
    FixtureRepo repo = FixtureRepo::create();
    // Without a kind the failure is an ordinary one; the entry below sets "validation", and
    // isValidation() tells the two apart.
    repo.inject("listPRs", {{"message", "Rate limited."}, {"delayMs", 20}});
    repo.inject("check_environment", {{"message", "Nope."}, {"kind", "validation"}});
    FixtureBackend backend(repo.hostingFile);
    try {
        blockOn(backend.listPRs({"acme", "widgets"}, "open"));
        // Reached only if the call did not throw. FAIL returns from the test rather than throwing,
        // so the catch below does not swallow it.
        FAIL();
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure.message(), "Rate limited.");
        EXPECT_FALSE(failure.isValidation());
    }
    try {
        blockOn(backend.environment());
        FAIL();
    } catch (const EngineFailure& failure) {
        EXPECT_TRUE(failure.isValidation());
    }
    HostClient::removeTree(repo.tempDir);
}

} // namespace
} // namespace quillet::test
