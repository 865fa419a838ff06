// An adapter whose package declares a Node.js range that leaves out the
// machine's Node.js is refused, before it is installed or started, with one
// sentence naming the agent, the Node.js it needs and the one the machine
// has; the other adapters stay usable. The engine's check reads the range
// forms packages declare, tested here on their own.

#include "FixtureRepo.h"
#include "HostClient.h"
#include "methods/AgentNodeFit.h"
#include "methods/NodeRange.h"
#include "support/RowNames.h"
#include "support/Validation.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace quillet::host {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not search an unnamed
// namespace, so this overload stands outside the one below. Failures then show a version as its
// text.
void PrintTo(const NodeVersion& version, std::ostream* os)
{
    *os << version.text();
}

namespace {

using quillet::test::PrintTo;

// One range checked against one version. The last field counts only in rows where holds is false:
// there an empty value asserts that no higher version fits, while in the other rows it is a filler
// that the test does not read.
struct RangeRow {
    const char* name;
    const char* range;
    NodeVersion version;
    std::optional<bool> holds;         // none: a form the check does not read
    std::optional<NodeVersion> lowest; // the lowest fitting version above
};

class NodeRangeTest : public ::testing::TestWithParam<RangeRow> {};

TEST_P(NodeRangeTest, HoldsAndNamesTheVersionToMoveTo)
{
    const RangeRow& row = GetParam();
    EXPECT_EQ(nodeRangeHolds(row.range, row.version), row.holds);
    // Comparing the optional with false is true for a stored false alone. Writing !row.holds would
    // also take in the rows with no answer, whose range cannot be read and so has no lowest
    // version to name.
    if (row.holds == false) {
        EXPECT_EQ(lowestFittingAbove(row.range, row.version), row.lowest);
    }
}

// The gaps and partial versions are the delicate rows. 19.5.0 lies past ^18.19.0 and below >=20,
// so the version to move to is 20. A partial version covers its whole major: >18 starts at 19, and
// "18 - 20" takes 20.9.9 but not 21.0.0. Above 22.1.0 nothing meets ">=18 <21", so that row names
// no version. The last four rows are forms that must give no answer rather than false.
INSTANTIATE_TEST_SUITE_P(
    Forms, NodeRangeTest,
    ::testing::Values(
        RangeRow{"FloorAboveTheMachine", ">=20", {18, 20, 4}, false, NodeVersion{20}},
        RangeRow{"FloorMetExactly", ">=20", {20, 0, 0}, true, {}},
        RangeRow{"FullFloor", ">=18.0.0", {18, 20, 4}, true, {}},
        RangeRow{"OperatorApartFromItsVersion", ">= 18", {18, 20, 4}, true, {}},
        RangeRow{"OperatorApartAboveTheMachine", ">= 20", {18, 20, 4}, false, NodeVersion{20}},
        RangeRow{"CaretOrFloorBelowBoth", "^18.19.0 || >=20", {18, 10, 0}, false, NodeVersion{18, 19, 0}},
        RangeRow{"CaretOrFloorInTheCaret", "^18.19.0 || >=20", {18, 20, 4}, true, {}},
        RangeRow{"CaretOrFloorInTheGap", "^18.19.0 || >=20", {19, 5, 0}, false, NodeVersion{20}},
        RangeRow{"BareMajorOrFloorInTheGap", "20 || >=22", {21, 7, 3}, false, NodeVersion{22}},
        RangeRow{"BareMajorMet", "20 || >=22", {20, 11, 0}, true, {}},
        RangeRow{"CaretsAndSpacedFloor", "^18 || ^20 || >= 21", {18, 20, 4}, true, {}},
        RangeRow{
            "CaretsWithMinorsInTheGap", "^18.17.0 || ^20.3.0 || >=21.0.0", {20, 1, 0}, false, NodeVersion{20, 3, 0}},
        RangeRow{"BelowAnUpperBoundWithATag", ">=18 <21.0.0-0", {20, 9, 0}, true, {}},
        RangeRow{"PastAnUpperBound", ">=18 <21", {22, 1, 0}, false, {}},
        RangeRow{"TildePastItsMinor", "~18.19", {18, 20, 0}, false, {}},
        RangeRow{"TildeBelowIt", "~18.19.2", {18, 19, 1}, false, NodeVersion{18, 19, 2}},
        RangeRow{"HyphenInside", "18 - 20", {20, 9, 9}, true, {}},
        RangeRow{"HyphenPastItsPartialEnd", "18 - 20", {21, 0, 0}, false, {}},
        RangeRow{"GreaterThanAPartial", ">18", {18, 20, 4}, false, NodeVersion{19}},
        RangeRow{"LessOrEqualToAPartial", "<=18", {18, 20, 4}, true, {}},
        RangeRow{"XRange", "18.x", {18, 20, 4}, true, {}}, RangeRow{"Star", "*", {18, 20, 4}, true, {}},
        RangeRow{"Empty", "", {18, 20, 4}, true, {}},
        RangeRow{"VersionWithV", ">=v20.1", {20, 0, 9}, false, NodeVersion{20, 1, 0}},
        RangeRow{"UnknownWord", "node18", {18, 20, 4}, std::nullopt, {}},
        RangeRow{"UnknownOperator", "!=18", {18, 20, 4}, std::nullopt, {}},
        RangeRow{"FourParts", ">=18.1.2.3", {18, 20, 4}, std::nullopt, {}},
        RangeRow{"NumberAfterAWildcard", "18.x.3", {18, 20, 4}, std::nullopt, {}}),
    quillet::test::rowName);

struct VersionRow {
    const char* name;
    const char* output;
    std::optional<NodeVersion> version;
};

class NodeVersionTest : public ::testing::TestWithParam<VersionRow> {};

// The output must be a v and three numbers, with a final newline allowed. What does not fit gives
// no version instead of a partly read one.
TEST_P(NodeVersionTest, ReadsWhatNodePrints)
{
    EXPECT_EQ(parseNodeVersion(GetParam().output), GetParam().version);
}

// "v20" does not become 20.0.0, and "v21.0.0-pre" does not become 21.0.0. Both give no version,
// which nodeMismatch treats as no ground for a refusal.
INSTANTIATE_TEST_SUITE_P(Outputs, NodeVersionTest,
                         ::testing::Values(VersionRow{"WithNewline", "v18.20.4\n", NodeVersion{18, 20, 4}},
                                           VersionRow{"Plain", "v22.11.0", NodeVersion{22, 11, 0}},
                                           VersionRow{"WithoutV", "18.20.4", std::nullopt},
                                           VersionRow{"MajorOnly", "v20", std::nullopt},
                                           VersionRow{"Prerelease", "v21.0.0-pre", std::nullopt},
                                           VersionRow{"Nothing", "", std::nullopt},
                                           VersionRow{"Words", "command not found", std::nullopt}),
                         quillet::test::rowName);

// An empty result means that no range is declared for the agent. The engine tests below rest on
// the ">=20" of gemini: 18.20.4 falls outside it and 20.19.0 inside.
TEST(AgentNodeRange, OnlyTheGeminiAdapterDeclaresOne)
{
    EXPECT_EQ(declaredNodeRange("gemini"), ">=20");
    EXPECT_EQ(declaredNodeRange("codex"), std::nullopt);
    EXPECT_EQ(declaredNodeRange("claude-code"), std::nullopt);
    EXPECT_EQ(declaredNodeRange("fixture"), std::nullopt);
}

TEST(AgentNodeRange, TheSentenceNamesTheAgentAndBothVersions)
{
    // The version goes in as node printed it, and the sentence shows it without the v and the
    // newline. The lowest fitting version is written short as 20 here, but in full as 18.19.0 in
    // the next case.
    EXPECT_EQ(nodeMismatch("Gemini CLI", ">=20", "v18.20.4\n"),
              "Gemini CLI needs Node.js 20 or newer; this machine has Node.js 18.20.4.");
    EXPECT_EQ(nodeMismatch("Gemini CLI", "^18.19.0 || >=20", "v18.10.0\n"),
              "Gemini CLI needs Node.js 18.19.0 or newer; this machine has Node.js 18.10.0.");
    // 22.1.0 is past the upper bound and no higher version fits, so "or newer" would be wrong and
    // the range itself is quoted.
    EXPECT_EQ(nodeMismatch("Gemini CLI", ">=18 <21", "v22.1.0\n"),
              "Gemini CLI needs Node.js >=18 <21; this machine has Node.js 22.1.0.");
    EXPECT_EQ(nodeMismatch("Gemini CLI", ">=20", "v20.19.0\n"), std::nullopt);
    EXPECT_EQ(nodeMismatch("Gemini CLI", "node20", "v18.20.4\n"), std::nullopt) << "an unread range refuses nothing";
    EXPECT_EQ(nodeMismatch("Gemini CLI", ">=20", "garbled"), std::nullopt) << "an unread version refuses nothing";
}

// The real engine with a `node` first on PATH that reports a given version,
// and the Gemini CLI and Codex adapters installed in its data folder as the
// local ACP fixture agent.
class AgentNodeStart : public ::testing::Test {
protected:
    // Must run before start(), which needs the engine and the scope key set here. The scripts are
    // written before the engine is launched, so that it finds both the node and the installed
    // adapters from its first look.
    void startEngine(const std::string& nodeVersion)
    {
        repo = test::FixtureRepo::create();
        const std::string bin = repo.tempDir + "/bin";
        g_mkdir_with_parents(bin.c_str(), 0700);
        // This node prints the version whatever its arguments are and runs no JavaScript. That is
        // enough, because the adapters below are shell scripts.
        writeScript(bin + "/node", "echo '" + nodeVersion + "'\n");
        for (const char* program : {"gemini/node_modules/.bin/gemini", "codex/node_modules/.bin/codex-acp"}) {
            const std::string path = repo.dataDir + "/agents/" + program;
            const std::string folder = path.substr(0, path.rfind('/'));
            g_mkdir_with_parents(folder.c_str(), 0700);
            // The line is appended before the exec, so a run is counted even if the fixture fails
            // at once. With exec the fixture takes over the script's process, and the engine's
            // pipes and signals reach it with no shell in between.
            writeScript(path,
                        "echo ran >> '" + repo.tempDir + "/agent-runs'\nexec '" + QUILLET_TEST_TOOLS_DIR
                            + "/quillet-acp-fixture' \"$@\"\n");
        }
        test::HostClient::Options options;
        options.dataDir = repo.dataDir;
        // The folder with the scripted node comes first, so it wins over a node in /usr/bin, while
        // the system folders still supply the shell and other programs.
        options.env["PATH"] = bin + ":/usr/bin:/bin";
        options.env["QUILLET_AGENT_FIXTURE"] = "";
        engine = std::make_unique<test::HostClient>(options);
        const auto repoId = engine->result("add_repo", {{"path", repo.clone}})["id"];
        key = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"]["key"];
    }

    void TearDown() override
    {
        // The client is dropped before the tree is removed, so the engine's folders are not pulled
        // away while the test still holds it.
        engine.reset();
        test::HostClient::removeTree(repo.tempDir);
    }

    static void writeScript(const std::string& path, const std::string& body)
    {
        // The stream is a temporary, closed at the end of this statement. The script is therefore
        // complete on disk, and no longer open for writing, when it is made executable and later
        // run; Linux refuses to execute a file that is open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
    }

    nlohmann::json start(const std::string& agentId, const std::string& sessionId)
    {
        // call gives back the whole response, error included, so one helper serves both the
        // refused and the successful start.
        return engine->call(
            "start_agent_session",
            {{"scopeKey", key}, {"agentId", agentId}, {"sessionId", sessionId}, {"config", nlohmann::json::array()}},
            std::chrono::seconds(60));
    }

    // Counts the lines the adapter scripts appended, both adapters together. Before the first run
    // there is no file; the stream then fails to open, the loop does not run and the result is 0.
    int agentRuns() const
    {
        std::ifstream runs(repo.tempDir + "/agent-runs");
        int count = 0;
        for (std::string line; std::getline(runs, line);) {
            ++count;
        }
        return count;
    }

    test::FixtureRepo repo;
    std::unique_ptr<test::HostClient> engine;
    std::string key;
};

TEST_F(AgentNodeStart, AnAdapterNeedingANewerNodeIsRefusedAndTheOthersStart)
{
    startEngine("v18.20.4");
    const auto refused = start("gemini", "2E0F3A0C-5B1D-4C7E-9A8B-1F2D3C4B5A60");
    test::expectValidation(refused);
    EXPECT_EQ(refused["error"]["message"], "Gemini CLI needs Node.js 20 or newer; this machine has Node.js 18.20.4.");
    // Read before codex starts, because the two adapters share the count; the 1 expected further
    // down is then the codex run alone.
    EXPECT_EQ(agentRuns(), 0) << "the adapter never ran";

    const auto started = start("codex", "6C1B9D2E-3F4A-4B5C-8D6E-7F8091A2B3C4");
    EXPECT_EQ(started["result"]["sessionId"], "6C1B9D2E-3F4A-4B5C-8D6E-7F8091A2B3C4") << started.dump();
    EXPECT_EQ(agentRuns(), 1);
}

// The counterpart of the refusal: the same installed adapter with 20.19.0, which meets >=20, so
// the check must let it through and the script runs once.
TEST_F(AgentNodeStart, OnANodeInItsRangeTheAdapterStarts)
{
    startEngine("v20.19.0");
    const auto started = start("gemini", "0D9E8F7A-6B5C-4D3E-8F2A-1B0C9D8E7F6A");
    EXPECT_EQ(started["result"]["sessionId"], "0D9E8F7A-6B5C-4D3E-8F2A-1B0C9D8E7F6A") << started.dump();
    EXPECT_EQ(agentRuns(), 1);
}

} // namespace
} // namespace quillet::host
