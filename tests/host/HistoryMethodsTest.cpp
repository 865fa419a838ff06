// "list_commits" and "get_range_diff" on a drawn history with every kind of
// merge a pull request meets, through the real engine's stdio.

#include "GitRecorder.h"
#include "HistoryFixture.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

// The drawn history, oldest first (commit dates follow this order):
//
//   main   B0 - B1 - B2 - B3 - B4 - B5 - B6        B4 merges topic T1
//   topic  B0 - T1
//   other  B0 - O1 - O2                            never on main before B7
//   root   R1                                      unrelated history
//   pull   B1 - P1 - M1 - P2 - M2 - OC - P3 - M3 - M4 - M5 - P4 (head)
//
//   M1 = P1 + B2        a base merge in the middle
//   M2 = P2 + O1        a merge of another branch
//   OC = M2 + O2 + B3   an octopus whose base parent comes last
//   M3 = P3 + T1        merges a topic the base holds through its own merge
//   M4 = M3 + R1        merges an unrelated root commit
//   M5 = B5 + M4        made on the base side: the base is its first parent
//   B7 = B6 + O1        a base that later merged the other branch
//   X1 = B2 + ...       a rewritten base that lost B3 and later
const std::vector<std::pair<std::string, std::vector<std::string>>> kHistory{
    {"B0", {}},           {"B1", {"B0"}},       {"T1", {"B0"}},       {"O1", {"B0"}},
    {"P1", {"B1"}},       {"B2", {"B1"}},       {"M1", {"P1", "B2"}}, {"P2", {"M1"}},
    {"O2", {"O1"}},       {"M2", {"P2", "O1"}}, {"B3", {"B2"}},       {"OC", {"M2", "O2", "B3"}},
    {"P3", {"OC"}},       {"B4", {"B3", "T1"}}, {"M3", {"P3", "T1"}}, {"R1", {}},
    {"M4", {"M3", "R1"}}, {"B5", {"B4"}},       {"M5", {"B5", "M4"}}, {"P4", {"M5"}},
    {"B6", {"B5"}},       {"X1", {"B2"}},       {"B7", {"B6", "O1"}},
};

// What the engine lists for B5..P4, older first, with each commit's first
// parent ("" for a root).
const std::vector<std::pair<std::string, std::string>> kListed{
    {"P1", "B1"}, {"M1", "P1"}, {"P2", "M1"}, {"O1", "B0"}, {"M2", "P2"}, {"O2", "O1"}, {"OC", "M2"},
    {"P3", "OC"}, {"M3", "P3"}, {"R1", ""},   {"M4", "M3"}, {"M5", "B5"}, {"P4", "M5"},
};

std::size_t indexOf(const std::string& name)
{
    auto it = std::find_if(kHistory.begin(), kHistory.end(), [&](const auto& c) { return c.first == name; });
    return std::size_t(it - kHistory.begin());
}

void draw(CommitHistory& history)
{
    for (const auto& [name, parents] : kHistory)
        history.commit(name, parents);
    history.write();
}

class HistoryMethods : public ::testing::Test {
protected:
    void SetUp() override
    {
        draw(fixture.history);
        mergeBase = runGit(fixture.history.repoPath(), {"merge-base", sha("B6"), sha("P4")});
    }
    const std::string& sha(const std::string& name) const { return fixture.history.sha(name); }
    std::string name(const json& sha) const { return fixture.history.nameOf(sha.get<std::string>()); }

    HistoryEngine fixture;
    std::string mergeBase;
};

TEST_F(HistoryMethods, TheMergeBaseIsTheBaseCommitTheLastBaseSideMergeHolds)
{
    EXPECT_EQ(fixture.history.nameOf(mergeBase), "B5");
}

struct BaseCase {
    const char* name;
    const char* base;                 // the scope's base: a drawn commit or a missing one
    std::set<std::string> baseMerges; // the commits flagged
};

class ListCommitsBaseMerges : public HistoryMethods, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(ListCommitsBaseMerges, FlagsMergesWhoseOtherParentTheBaseHolds)
{
    const BaseCase& row = GetParam();
    const std::string base = std::string(row.base).size() == 40 ? std::string(row.base) : sha(row.base);
    const std::string key = fixture.addScope(base, sha("P4"), mergeBase);
    HostClient& engine = fixture.start();

    json catalog = engine.result("list_commits", {{"scopeKey", key}});
    const json& commits = catalog["commits"];
    std::vector<std::string> names;
    for (const auto& commit : commits)
        names.push_back(name(commit["sha"]));
    ASSERT_EQ(commits.size(), kListed.size()) << ::testing::PrintToString(names);
    for (std::size_t i = 0; i < kListed.size(); ++i) {
        const auto& [expected, parent] = kListed[i];
        const json& commit = commits[i];
        SCOPED_TRACE(expected);
        EXPECT_EQ(names[i], expected);
        EXPECT_EQ(commit["baseMerge"], row.baseMerges.count(expected) == 1);
        EXPECT_EQ(commit["subject"], expected);
        EXPECT_EQ(commit["author"], "Hist Author");
        EXPECT_EQ(commit["authoredAt"], CommitHistory::isoDate(indexOf(expected)));
        EXPECT_EQ(sha(expected).rfind(commit["shortSha"].get<std::string>(), 0), 0u);
        EXPECT_GE(commit["shortSha"].get<std::string>().size(), 7u);
        if (parent.empty()) {
            EXPECT_FALSE(commit.contains("parent"));
        } else {
            EXPECT_EQ(name(commit["parent"]), parent);
        }
    }
    EXPECT_FALSE(catalog.contains("lastReview"));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, ListCommitsBaseMerges,
    ::testing::Values(BaseCase{"base_as_opened", "B6", {"M1", "OC", "M3"}},
                      BaseCase{"base_that_later_merged_the_other_branch", "B7", {"M1", "M2", "OC", "M3"}},
                      BaseCase{"rewritten_base", "X1", {"M1"}},
                      BaseCase{"base_missing_from_the_clone", "0123456789abcdef0123456789abcdef01234567", {}}),
    rowName);

struct RangeCase {
    const char* name;
    const char* from;
    const char* to;
    const char* oldTreeOf; // the old side is this commit's tree; null: `from` itself
};

class RangeWithoutBaseMerges : public HistoryMethods, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeWithoutBaseMerges, MergesTheLatestBaseMergesBaseIntoTheOldSide)
{
    const RangeCase& row = GetParam();
    const std::string key = fixture.addScope(sha("B6"), sha("P4"), mergeBase);
    HostClient& engine = fixture.start();

    json range = engine.result("get_range_diff",
                               {{"scopeKey", key},
                                {"from", sha(row.from)},
                                {"to", sha(row.to)},
                                {"includeBaseMerges", false},
                                {"ignoreWhitespace", false}});
    EXPECT_EQ(range["baseMergesRemoved"], true);
    EXPECT_EQ(range["diff"]["scopeKey"], key);
    if (row.oldTreeOf) {
        EXPECT_EQ(range["oldRev"], fixture.history.tree(row.oldTreeOf));
    } else {
        EXPECT_EQ(range["oldRev"], sha(row.from));
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeWithoutBaseMerges,
                         ::testing::Values(
                             // M1, OC and M3 are base merges; M3, the latest, merged T1, which
                             // the merge base already holds.
                             RangeCase{"whole_pull_request", "B5", "P4", "B5"},
                             RangeCase{"range_ending_after_the_middle_base_merge", "P1", "P2", "M1"},
                             RangeCase{"range_ending_at_a_base_merge", "B5", "M1", "B5"},
                             RangeCase{"range_starting_at_the_merged_base_commit", "B2", "P2", "B2"},
                             RangeCase{"range_after_every_base_merge", "M3", "P4", nullptr},
                             RangeCase{"range_with_only_other_merges", "M3", "M5", nullptr},
                             RangeCase{"range_of_another_branch", "O1", "O2", nullptr}),
                         rowName);

// A pull request with `merges` base merges and as many merges of other
// branches: B0 - P0, then per round i: Pi, Mi = Pi + Bi, Ni = Mi + Oi.
// The base is one commit past the last merged base commit.
struct MergeRounds {
    std::string key;
    std::string head;
    std::string mergeBase;
};

MergeRounds drawRounds(HistoryEngine& fixture, int merges)
{
    CommitHistory& history = fixture.history;
    history.commit("B0");
    history.commit("P0", {"B0"});
    std::string previous = "P0";
    std::string base = "B0";
    for (int i = 1; i <= merges; ++i) {
        const std::string n = std::to_string(i);
        history.commit("B" + n, {base});
        history.commit("O" + n, {"B0"});
        history.commit("P" + n, {previous});
        history.commit("M" + n, {"P" + n, "B" + n});
        history.commit("N" + n, {"M" + n, "O" + n});
        previous = "N" + n;
        base = "B" + n;
    }
    history.commit("BASE", {base});
    history.write();
    return MergeRounds{fixture.addScope(history.sha("BASE"), history.sha(previous), history.sha(base)),
                       history.sha(previous), history.sha(base)};
}

// The git runs of one request on a history of `merges` base merges.
struct RunCounts {
    std::size_t listCommits = 0;
    std::size_t rangeDiff = 0;
};

RunCounts countRuns(int merges)
{
    const std::string folder = HostClient::makeTempDir();
    GitRecorder recorder(folder);
    RunCounts counts;
    {
        HistoryEngine fixture(recorder.env());
        MergeRounds rounds = drawRounds(fixture, merges);
        HostClient& engine = fixture.start();

        recorder.clear();
        json catalog = engine.result("list_commits", {{"scopeKey", rounds.key}});
        EXPECT_EQ(catalog["commits"].size(), std::size_t(1 + 4 * merges));
        counts.listCommits = recorder.runs().size();

        recorder.clear();
        json range = engine.result("get_range_diff",
                                   {{"scopeKey", rounds.key},
                                    {"from", rounds.mergeBase},
                                    {"to", rounds.head},
                                    {"includeBaseMerges", false},
                                    {"ignoreWhitespace", false}});
        EXPECT_EQ(range["baseMergesRemoved"], true);
        counts.rangeDiff = recorder.runs().size();
    }
    HostClient::removeTree(folder);
    return counts;
}

TEST(HistoryGitRuns, DoNotGrowWithTheNumberOfMerges)
{
    const RunCounts few = countRuns(1);
    const RunCounts many = countRuns(12);
    EXPECT_GT(few.listCommits, 0u) << "the recorder saw no git run";
    EXPECT_EQ(many.listCommits, few.listCommits);
    EXPECT_EQ(many.rangeDiff, few.rangeDiff);
}

} // namespace
} // namespace quillet::test
