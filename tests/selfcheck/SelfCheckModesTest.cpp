// The self-check modes run end to end as the application, from the build
// tree and from an install tree: the sample review check and the live
// engine check against the real engine on the offline fixture clone. Each
// mode passes on a sound subject and fails with its one FAIL line on a
// broken one: a sample missing a thread card, an engine that refuses a
// write.

#include "SelfCheckProcess.h"
#include "host/FixtureRepo.h"
#include "host/HostClient.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture's pull request with commits, threads, checks and a previous
// review (tests/fixtures/make-fixture-repo).
constexpr const char* kFixturePR = "7";

const std::vector<std::string> kSamplePasses = {
    "PASS: bundled page renders Pierre code",
    "PASS: syntax highlighting loads from bundled modules",
    "PASS: native review discussions render inline",
    "PASS: native folder hierarchy collapses and reveals selected files",
    "PASS: inline discussion action opens native thread",
    "PASS: native layout and theme reach WebKit",
    "PASS: stale web scope is rejected",
    "PASS: Pierre line selection reaches native composer",
    "PASS: native navigation reaches skipped binary file",
    "PASS: native navigation returns to code in split mode",
    "PASS: native thread navigation focuses Pierre code",
    "PASS: outdated thread opens without a misleading code anchor",
    "PASS: shared inline composer renders beneath code and disables offline mutations",
    "PASS: renderer reload restores native snapshot",
    "PASS: Quillet App WebKit smoke test",
};

// --- The sample review ------------------------------------------------------

class SampleReviewMode : public testing::TestWithParam<TreeCase> {};

TEST_P(SampleReviewMode, WritesItsFifteenPassLinesAndEndsWithStatusZero)
{
    std::optional<InstallTree> tree;
    const fs::path quillet = quilletIn(GetParam().tree, tree);
    ASSERT_TRUE(!tree || tree->installed()) << tree->output();
    const ModeRun run = runMode(quillet, {"--smoke-test"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.outVerdicts(), kSamplePasses) << describe(run);
    EXPECT_TRUE(run.errVerdicts().empty()) << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Trees, SampleReviewMode, trees(), rowName);

// A sample that lost one of its two thread cards fails at the step that
// counts them, with that step's own time-out, long before the watchdog.
TEST(SampleReviewModeFailure, ASampleMissingAThreadCardFailsOnceAtTheCardCount)
{
    InstallTree tree;
    ASSERT_TRUE(tree.installed()) << tree.output();
    json sample = json::parse(std::ifstream(tree.sample()));
    auto& threads = sample["threads"];
    threads.erase(std::remove_if(threads.begin(), threads.end(),
                                 [](const json& thread) { return thread["id"] == "sample-last-viewed"; }),
                  threads.end());
    std::ofstream(tree.sample()) << sample.dump();

    const ModeRun run = runMode(tree.quillet(), {"--smoke-test"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.outVerdicts(), std::vector<std::string>(kSamplePasses.begin(), kSamplePasses.begin() + 2))
        << describe(run);
    const auto failures = run.errVerdicts();
    ASSERT_EQ(failures.size(), 1u) << describe(run);
    EXPECT_EQ(failures[0].rfind("FAIL: Timed out: native review discussions render inline. ", 0), 0u) << failures[0];
}

// --- The live engine ------------------------------------------------------

// The live mode's run on a fresh copy of the fixture clone, with the
// engine's data folder selecting the fixture's hosting backend.
class LiveEngineModeTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
    }

    ModeRun runLive(const fs::path& quillet, std::map<std::string, std::string> environment = {})
    {
        environment["QUILLET_DATA_DIR"] = m_fixture.repo.dataDir;
        return runMode(quillet, {"--live-smoke-test", "--repo", m_fixture.repo.clone, "--pr", kFixturePR}, environment);
    }

    // The fixture pull request's scope, opened through a separate engine
    // on the same data folder.
    std::string openScope(HostClient& engine) const
    {
        const std::string repoId = engine.result("add_repo", {{"path", m_fixture.repo.clone}})["id"];
        return engine.result("open_pr", {{"repoId", repoId}, {"prNumber", std::stoi(kFixturePR)}})["scope"]["key"];
    }

    HostClient::Options onFixtureData() const
    {
        HostClient::Options options;
        options.dataDir = m_fixture.repo.dataDir;
        return options;
    }

    ScopedFixtureRepo m_fixture;
};

class LiveEngineMode : public LiveEngineModeTest, public testing::WithParamInterface<TreeCase> {};

TEST_P(LiveEngineMode, WritesItsThirteenPassLinesAndEndsWithStatusZero)
{
    std::optional<InstallTree> tree;
    const fs::path quillet = quilletIn(GetParam().tree, tree);
    ASSERT_TRUE(!tree || tree->installed()) << tree->output();
    const ModeRun run = runLive(quillet);
    EXPECT_EQ(run.status, 0) << describe(run);
    const auto passes = run.outVerdicts();
    ASSERT_EQ(passes.size(), 13u) << describe(run);
    EXPECT_EQ(passes.front().rfind("PASS: native \u2192 engine \u2192 gh/git opened PR #7, ", 0), 0u);
    EXPECT_EQ(passes.back(), "PASS: live native/engine/GitHub/WebKit smoke test");
    EXPECT_TRUE(run.errVerdicts().empty()) << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Trees, LiveEngineMode, trees(), rowName);

// The run finds what it made by an id that did not exist before: a draft an
// earlier, interrupted run left with the same text, and the reviewer's own
// note listed ahead of the one the run makes, are neither edited, deleted
// nor completed.
TEST_F(LiveEngineModeTest, LeavesEarlierDraftsAndTheReviewersOwnNotesAsTheyWere)
{
    const std::string leftoverBody = "Native N13 inline draft \u2014 local only";
    std::string scopeKey;
    std::string draftId;
    std::string noteId;
    {
        HostClient engine(onFixtureData());
        scopeKey = openScope(engine);
        draftId = engine.result("create_draft",
                                {{"scopeKey", scopeKey},
                                 {"path", "src/app.txt"},
                                 {"line", 1},
                                 {"side", "RIGHT"},
                                 {"body", leftoverBody}})["id"];
        noteId = engine.result("create_note",
                               {{"scopeKey", scopeKey},
                                {"path", "src/app.txt"},
                                {"line", 2},
                                {"side", "RIGHT"},
                                {"body", "My own follow-up"}})["id"];
    }

    const ModeRun run = runLive(builtQuillet());
    EXPECT_EQ(run.status, 0) << describe(run);

    HostClient engine(onFixtureData());
    const json drafts = engine.result("list_drafts", {{"scopeKey", scopeKey}});
    ASSERT_EQ(drafts.size(), 1u) << drafts.dump();
    EXPECT_EQ(drafts[0]["id"], draftId);
    EXPECT_EQ(drafts[0]["body"], leftoverBody);
    const json notes = engine.result("list_notes", {{"scopeKey", scopeKey}});
    ASSERT_EQ(notes.size(), 1u) << notes.dump();
    EXPECT_EQ(notes[0]["id"], noteId);
    EXPECT_EQ(notes[0]["done"], false);
}

using quillet::test::PrintTo;

// An engine that refuses one of the run's writes: the step that needed it
// reports it as the run's one FAIL line, and the run ends with status 1.
struct RefusalCase {
    const char* name;
    const char* method;
    const char* failure;
};

class LiveEngineModeRefusal : public LiveEngineModeTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(LiveEngineModeRefusal, FailsOnceAtTheStepWhoseWriteWasRefused)
{
    InstallTree tree;
    ASSERT_TRUE(tree.installed()) << tree.output();
    // The gate stands where the engine is looked for and passes every other
    // request on to the real engine.
    fs::copy_file(fs::path(QUILLET_TEST_TOOLS_DIR) / "quillet-refusing-engine", tree.engine(),
                  fs::copy_options::overwrite_existing);
    const ModeRun run = runLive(
        tree.quillet(), {{"QUILLET_GATED_ENGINE", hostEnginePath()}, {"QUILLET_REFUSED_METHODS", GetParam().method}});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.errVerdicts(), std::vector<std::string>{std::string("FAIL: live connection: ") + GetParam().failure})
        << describe(run);
    for (const auto& line : run.outVerdicts()) {
        EXPECT_NE(line, "PASS: live native/engine/GitHub/WebKit smoke test");
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, LiveEngineModeRefusal,
                         testing::Values(RefusalCase{"DraftEdit", "update_draft", "Inline draft update failed"},
                                         RefusalCase{"NoteCompletion", "set_note_done",
                                                     "Note completion did not persist"},
                                         RefusalCase{"DraftDeletion", "delete_draft", "Local draft deletion failed"}),
                         rowName);

} // namespace
} // namespace quillet::test
