// A clone's own git configuration must neither change the engine's answers
// nor make the engine's git run a program of the clone's choosing. Each row
// sets one thing in the clone (its .git/config, an attributes file, a
// replace ref; after add_repo, as a user may at any time) and runs the same
// requests as a clean fixture.

#include "FixtureRepo.h"
#include "HistoryFixture.h"
#include "HostClient.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <utility>
#include <vector>

namespace quillet::test {
namespace {

using nlohmann::json;

struct ConfigRow {
    const char* name;
    // key and value; "{program}" stands for a script that leaves a marker
    // file, "{hooks}" for a hooks folder whose hooks do the same,
    // "{noDiffFile}" for an attributes file holding "* -diff", "{orderFile}"
    // for an order file putting src/ first
    std::vector<std::pair<std::string, std::string>> settings;
    // .git/info/attributes text, if any
    const char* attributes = nullptr;
    // false when the setting leaves no way to fetch from origin at all
    bool remoteReachable = true;
    // .gitattributes text in the clone's work tree (not committed), if any
    const char* worktreeAttributes = nullptr;
    // git commands run in the clone; "{HEAD7}" and "{C2}" stand for those commits
    std::vector<std::vector<std::string>> commands = {};
    // the clone borrows origin's objects, as --shared and --reference make it
    bool borrowsObjects = false;
};

using quillet::test::PrintTo;

// Pull request 20, added to the fixture: a function moved past its
// neighbour (where git's diff algorithms part), a repeated block (where the
// indent heuristic slides the hunk) and a file changed on both sides of a
// base merge (where merge-tree asks a merge driver). Its commits carry
// fixed dates, so every fixture gets the same ids.
constexpr const char* kOldC = R"(#include <stdio.h>

// Frobs foo heartily
int frobnitz(int foo)
{
    int i;
    for(i = 0; i < 10; i++)
    {
        printf("Your answer is: ");
        printf("%d\n", foo);
    }
}

int fact(int n)
{
    if(n > 1)
    {
        return fact(n-1) * n;
    }
    return 1;
}

int main(int argc, char **argv)
{
    frobnitz(fact(10));
}
)";

constexpr const char* kNewC = R"(#include <stdio.h>

int fib(int n)
{
    if(n > 2)
    {
        return fib(n-1) + fib(n-2);
    }
    return 1;
}

// Frobs foo heartily
int frobnitz(int foo)
{
    int i;
    for(i = 0; i < 10; i++)
    {
        printf("%d\n", foo);
    }
}

int main(int argc, char **argv)
{
    frobnitz(fib(10));
}
)";

std::string numberedLines(const std::string& prefix, int count, int changed, const std::string& replacement)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i == changed ? replacement : prefix + " " + std::to_string(i)) + "\n";
    return text;
}

struct PullRequest20 {
    std::string first; // the pull request's first commit
    std::string head;
};

PullRequest20 addPullRequest20(const FixtureRepo& repo)
{
    const std::string merge0 = numberedLines("merge line", 10, 0, "");
    const std::string mergeBase = numberedLines("merge line", 10, 1, "merge line one");
    const std::string mergeOurs = numberedLines("merge line", 10, 10, "merge line ten");
    std::string mergeBoth = mergeBase;
    mergeBoth.replace(mergeBoth.rfind("merge line 10"), std::string("merge line 10").size(), "merge line ten");
    long long when = 1767400000;
    auto data = [](const std::string& text) {
        return "data " + std::to_string(text.size()) + "\n" + text + "\n";
    };
    auto commit = [&](const std::string& mark, const std::string& from, const std::string& merge,
                      const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string date = std::to_string(when += 60) + " +0000";
        std::string out = "commit refs/pr20/" + mark + "\nmark :" + mark + "\n";
        out += "author Octo Author <octo@example.com> " + date + "\n";
        out += "committer Octo Author <octo@example.com> " + date + "\n";
        out += data("Commit " + mark) + "from " + from + "\n";
        if (!merge.empty())
            out += "merge " + merge + "\n";
        for (const auto& [path, text] : files)
            out += "M 100644 inline " + path + "\n" + data(text);
        return out + "\n";
    };
    std::string stream;
    stream += commit("1", repo.sha("BASE1"), "",
                     {{"algo.c", kOldC}, {"indent.txt", "1\n2\na\n\nb\n3\n4\n"}, {"merge.txt", merge0}});
    stream += commit("2", ":1", "", {{"merge.txt", mergeBase}});
    stream += commit("3", ":1", "",
                     {{"algo.c", kNewC}, {"indent.txt", "1\n2\na\n\nb\na\n\nb\n3\n4\n"}, {"merge.txt", mergeOurs}});
    stream += commit("4", ":3", ":2", {{"merge.txt", mergeBoth}});
    stream += commit("5", ":4", "", {{"algo.c", std::string(kNewC) + "/* more */\n"}});
    runGit(repo.clone, {"fast-import", "--quiet"}, stream);
    const std::string base = runGit(repo.clone, {"rev-parse", "refs/pr20/2"});
    PullRequest20 pr{runGit(repo.clone, {"rev-parse", "refs/pr20/3"}),
                     runGit(repo.clone, {"rev-parse", "refs/pr20/5"})};
    runGit(repo.clone,
           {"push", "-q", repo.root + "/origin.git", pr.head + ":refs/pull/20/head", base + ":refs/heads/pr20-base"});
    json hosting = repo.hosting();
    hosting["repos"]["acme/widgets"]["pulls"].push_back({{"number", 20},
                                                         {"title", "Fibonacci"},
                                                         {"author", "octo-author"},
                                                         {"state", "open"},
                                                         {"isDraft", false},
                                                         {"labels", json::array()},
                                                         {"updatedAt", "2026-01-03T10:00:00Z"},
                                                         {"headRefName", "fib"},
                                                         {"baseRefName", "pr20-base"},
                                                         {"headSha", pr.head},
                                                         {"baseSha", base},
                                                         {"reviewRequested", false},
                                                         {"reviews", json::array()},
                                                         {"threads", json::array()},
                                                         {"checks", json::array()}});
    repo.setHosting(hosting);
    return pr;
}

// What the engine answers for the fixture's pull requests: 7 is in the
// clone already, 9 and 8 are fetched by number, 20's range diff removes a
// base merge. Scope keys differ between data folders and are left out.
json answers(HostClient& engine, const std::string& repoId, const PullRequest20& pr20)
{
    json out = json::object();
    for (int number : {7, 9, 8, 20}) {
        const std::string name = std::to_string(number);
        json opened = engine.call("open_pr", {{"repoId", repoId}, {"prNumber", number}}, 60s);
        if (!opened.contains("result")) {
            out[name] = "not opened";
            continue;
        }
        const std::string key = opened["result"]["scope"]["key"];
        json diff = engine.result("get_diff", {{"scopeKey", key}});
        json whitespace = engine.result("get_diff", {{"scopeKey", key}, {"ignoreWhitespace", true}});
        out[name] = {{"scope", opened["result"]["scope"]},
                     {"patch", diff["patch"]},
                     {"files", diff["files"]},
                     {"whitespacePatch", whitespace["patch"]},
                     {"commits", engine.result("list_commits", {{"scopeKey", key}})["commits"]}};
        out[name]["scope"].erase("key");
        out[name]["scope"].erase("repoId");
        if (number == 20) {
            json range = engine.result("get_range_diff",
                                       {{"scopeKey", key},
                                        {"from", pr20.first},
                                        {"to", pr20.head},
                                        {"includeBaseMerges", false},
                                        {"ignoreWhitespace", false}});
            range["diff"].erase("scopeKey");
            out[name]["range"] = std::move(range);
        }
    }
    return out;
}

// The fixture with pull request 20 added, made once for the suite: the
// clean run and each row work on a copy of their own.
struct Pr20Fixture {
    ScopedFixtureRepo scoped;
    PullRequest20 pr20 = addPullRequest20(scoped.repo);
};

json answersOf(const FixtureRepo& repo, const PullRequest20& pr20, const std::function<void()>& configure)
{
    HostClient::Options options;
    options.dataDir = repo.dataDir;
    HostClient engine(options);
    const std::string repoId = engine.result("add_repo", {{"path", repo.clone}})["id"];
    configure();
    return answers(engine, repoId, pr20);
}

const json& cleanAnswers(const Pr20Fixture& fixture)
{
    static const json clean = [&fixture] {
        const ScopedFixtureRepo scoped(FixtureRepo::copyOf(fixture.scoped.repo));
        return answersOf(scoped.repo, fixture.pr20, [] {});
    }();
    return clean;
}

void writeScript(const std::string& path, const std::string& marker)
{
    std::ofstream(path) << "#!/bin/sh\ntouch '" << marker << "'\nexit 1\n";
    g_chmod(path.c_str(), 0755);
}

class GitConfigTest : public ::testing::TestWithParam<ConfigRow> {
protected:
    static void SetUpTestSuite() { fixture = std::make_unique<Pr20Fixture>(); }
    static void TearDownTestSuite() { fixture.reset(); }

    static std::unique_ptr<Pr20Fixture> fixture;
};

std::unique_ptr<Pr20Fixture> GitConfigTest::fixture;

TEST_P(GitConfigTest, ChangesNoAnswerAndRunsNothing)
{
    const ConfigRow& row = GetParam();
    const json& clean = cleanAnswers(*fixture);
    ASSERT_EQ(clean["9"]["files"].size(), 10u) << clean.dump();
    ASSERT_EQ(clean["20"]["range"]["baseMergesRemoved"], true) << clean["20"].dump();

    const ScopedFixtureRepo scoped(FixtureRepo::copyOf(fixture->scoped.repo));
    const FixtureRepo& repo = scoped.repo;
    const std::string marker = repo.root + "/program-ran";
    const std::string program = repo.root + "/clone-program";
    writeScript(program, marker);
    const std::string hooks = repo.root + "/clone-hooks";
    g_mkdir_with_parents(hooks.c_str(), 0700);
    for (const char* hook :
         {"reference-transaction", "post-checkout", "post-merge", "pre-auto-gc", "post-index-change"})
        writeScript(hooks + "/" + hook, marker);

    const std::string noDiffFile = repo.root + "/no-diff-attributes";
    std::ofstream(noDiffFile) << "* -diff\n";
    const std::string orderFile = repo.root + "/order";
    std::ofstream(orderFile) << "src/*\n";

    const json got = answersOf(repo, fixture->pr20, [&] {
        if (row.borrowsObjects) {
            // A lender holding the base's history alone: the pull requests
            // the engine fetches are in neither repository.
            const std::string lender = repo.root + "/lender.git";
            runGit(repo.root, {"init", "-q", "--bare", lender});
            repo.git({"push", "-q", lender, repo.sha("BASE1") + ":refs/heads/main"});
            std::ofstream(repo.clone + "/.git/objects/info/alternates") << lender << "/objects\n";
        }
        for (const auto& [key, value] : row.settings) {
            std::string text = std::regex_replace(value, std::regex(R"(\{program\})"), program);
            text = std::regex_replace(text, std::regex(R"(\{hooks\})"), hooks);
            text = std::regex_replace(text, std::regex(R"(\{noDiffFile\})"), noDiffFile);
            text = std::regex_replace(text, std::regex(R"(\{orderFile\})"), orderFile);
            repo.git({"config", key, text});
        }
        if (row.attributes)
            std::ofstream(repo.clone + "/.git/info/attributes") << row.attributes;

        if (row.worktreeAttributes)
            std::ofstream(repo.clone + "/.gitattributes") << row.worktreeAttributes;
        for (auto command : row.commands) {
            for (auto& arg : command) {
                arg = std::regex_replace(arg, std::regex(R"(\{HEAD7\})"), repo.sha("HEAD7"));
                arg = std::regex_replace(arg, std::regex(R"(\{C2\})"), repo.sha("C2"));
            }
            repo.git(command);
        }
    });

    EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS)) << "the clone's program ran";
    if (row.remoteReachable) {
        EXPECT_EQ(got, clean);
    } else {
        EXPECT_EQ(got["7"], clean["7"]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GitConfigTest,
    ::testing::Values(
        // the patch's headers and hunks
        ConfigRow{"noPrefix", {{"diff.noprefix", "true"}}},
        ConfigRow{"mnemonicPrefix", {{"diff.mnemonicPrefix", "true"}}},
        ConfigRow{"sourceAndDestinationPrefix", {{"diff.srcPrefix", "old/"}, {"diff.dstPrefix", "new/"}}},
        ConfigRow{"relative", {{"diff.relative", "true"}}}, ConfigRow{"noContext", {{"diff.context", "0"}}},
        ConfigRow{"interHunkContext", {{"diff.interHunkContext", "40"}}},
        ConfigRow{"suppressBlankEmpty", {{"diff.suppressBlankEmpty", "true"}}},
        ConfigRow{"submoduleLog", {{"diff.submodule", "log"}}},
        ConfigRow{"ignoreSubmodules", {{"diff.ignoreSubmodules", "all"}}},
        ConfigRow{"quotePath", {{"core.quotePath", "true"}}}, ConfigRow{"colorAlways", {{"color.ui", "always"}}},
        ConfigRow{"colorDiffAlways", {{"color.diff", "always"}}},
        ConfigRow{"wsErrorHighlight", {{"diff.wsErrorHighlight", "all"}, {"color.diff", "always"}}},
        // which files count as renamed
        ConfigRow{"renamesOff", {{"diff.renames", "false"}}},
        ConfigRow{"renamesAndCopies", {{"diff.renames", "copies"}}},
        ConfigRow{"renameLimit", {{"diff.renameLimit", "1"}}},
        // hunks, their order and which files count as binary
        ConfigRow{"histogram", {{"diff.algorithm", "histogram"}}},
        ConfigRow{"patience", {{"diff.algorithm", "patience"}}},
        ConfigRow{"indentHeuristicOff", {{"diff.indentHeuristic", "false"}}},
        ConfigRow{"bigFileThreshold", {{"core.bigFileThreshold", "10k"}}}, ConfigRow{"abbrev", {{"core.abbrev", "20"}}},
        ConfigRow{"orderFile", {{"diff.orderFile", "{orderFile}"}}},
        ConfigRow{"infoAttributesNoDiff", {}, "*.txt -diff\n*.c -diff\n"},
        ConfigRow{"worktreeAttributesNoDiff", {}, nullptr, true, "* -diff\n"},
        ConfigRow{"attributesFile", {{"core.attributesFile", "{noDiffFile}"}}},
        ConfigRow{"binaryDriver", {{"diff.quillet.binary", "true"}}, "* diff=quillet\n"},
        ConfigRow{"funcnameDriver", {{"diff.quillet.xfuncname", "^(#include.*)$"}}, "* diff=quillet\n"},
        ConfigRow{"replacedHead", {}, nullptr, true, nullptr, {{"replace", "{HEAD7}", "{C2}"}}},
        // commit listings
        ConfigRow{"logOutputEncoding", {{"i18n.logOutputEncoding", "ISO-8859-1"}}},
        ConfigRow{"logDecorate", {{"log.decorate", "full"}}}, ConfigRow{"formatPretty", {{"format.pretty", "oneline"}}},
        ConfigRow{"abbrevCommit", {{"log.abbrevCommit", "true"}}},
        // programs
        ConfigRow{"externalDiff", {{"diff.external", "{program}"}}},
        ConfigRow{"textconvDriver", {{"diff.quillet.textconv", "{program}"}}, "* diff=quillet\n"},
        ConfigRow{"diffDriverCommand", {{"diff.quillet.command", "{program}"}}, "* diff=quillet\n"},
        ConfigRow{"showSignature", {{"log.showSignature", "true"}, {"gpg.program", "{program}"}}},
        ConfigRow{"mergeDriverInfoAttributes", {{"merge.quillet.driver", "{program}"}}, "* merge=quillet\n"},
        ConfigRow{"mergeDriverWorktreeAttributes",
                  {{"merge.quillet.driver", "{program}"}},
                  nullptr,
                  true,
                  "merge.txt merge=quillet\n"},
        ConfigRow{"mergeDriverDefault", {{"merge.default", "quillet"}, {"merge.quillet.driver", "{program}"}}},
        ConfigRow{"uploadPack", {{"remote.origin.uploadpack", "{program}"}}},
        ConfigRow{"hooksPath", {{"core.hooksPath", "{hooks}"}}},
        ConfigRow{"fsmonitor", {{"core.fsmonitor", "{program}"}}}, ConfigRow{"pager", {{"core.pager", "{program}"}}},
        // a git:// remote is reached directly, not through the clone's proxy
        ConfigRow{"gitProxy",
                  {{"core.gitProxy", "{program}"}, {"remote.origin.url", "git://127.0.0.1:1/acme/widgets.git"}},
                  nullptr,
                  false},
        // the fetches of a clone that borrows objects list the lender's
        // refs themselves
        ConfigRow{
            "alternateRefsCommand", {{"core.alternateRefsCommand", "{program}"}}, nullptr, true, nullptr, {}, true},
        ConfigRow{"extTransport",
                  {{"protocol.ext.allow", "always"}, {"remote.origin.url", "ext::{program} %S"}},
                  nullptr,
                  false}),
    rowName);

} // namespace
} // namespace quillet::test
