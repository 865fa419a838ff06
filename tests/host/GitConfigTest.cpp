// A clone's own git configuration must neither change the engine's answers
// nor make the engine's git run a program of the clone's choosing. Each row
// sets one thing in the clone's .git/config (after add_repo, as a user may
// at any time) and runs the same requests as a clean fixture.

#include "FixtureRepo.h"
#include "HostClient.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <functional>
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
    // file, "{hooks}" for a hooks folder whose hooks do the same
    std::vector<std::pair<std::string, std::string>> settings;
    // .git/info/attributes text, if any
    const char* attributes = nullptr;
    // false when the setting leaves no way to fetch from origin at all
    bool remoteReachable = true;
};

void PrintTo(const ConfigRow& row, std::ostream* os)
{
    *os << row.name;
}

// What the engine answers for the fixture's pull requests: 7 is in the
// clone already, 9 and 8 are fetched by number. Scope keys differ between
// data folders and are left out.
json answers(HostClient& engine, const std::string& repoId)
{
    json out = json::object();
    for (int number : {7, 9, 8}) {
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
    }
    return out;
}

json answersOf(const FixtureRepo& repo, const std::function<void()>& configure)
{
    HostClient::Options options;
    options.dataDir = repo.dataDir;
    HostClient engine(options);
    const std::string repoId = engine.result("add_repo", {{"path", repo.clone}})["id"];
    configure();
    return answers(engine, repoId);
}

const json& cleanAnswers()
{
    static const json clean = [] {
        const ScopedFixtureRepo scoped;
        return answersOf(scoped.repo, [] {});
    }();
    return clean;
}

void writeScript(const std::string& path, const std::string& marker)
{
    std::ofstream(path) << "#!/bin/sh\ntouch '" << marker << "'\nexit 1\n";
    g_chmod(path.c_str(), 0755);
}

class GitConfigTest : public ::testing::TestWithParam<ConfigRow> {};

TEST_P(GitConfigTest, ChangesNoAnswerAndRunsNothing)
{
    const ConfigRow& row = GetParam();
    const json& clean = cleanAnswers();
    ASSERT_EQ(clean["9"]["files"].size(), 8u) << clean.dump();

    const ScopedFixtureRepo scoped;
    const FixtureRepo& repo = scoped.repo;
    const std::string marker = repo.root + "/program-ran";
    const std::string program = repo.root + "/clone-program";
    writeScript(program, marker);
    const std::string hooks = repo.root + "/clone-hooks";
    g_mkdir_with_parents(hooks.c_str(), 0700);
    for (const char* hook : {"reference-transaction", "post-checkout", "post-merge", "pre-auto-gc", "post-index-change"})
        writeScript(hooks + "/" + hook, marker);

    const json got = answersOf(repo, [&] {
        for (const auto& [key, value] : row.settings) {
            std::string text = std::regex_replace(value, std::regex(R"(\{program\})"), program);
            text = std::regex_replace(text, std::regex(R"(\{hooks\})"), hooks);
            repo.git({"config", key, text});
        }
        if (row.attributes)
            std::ofstream(repo.clone + "/.git/info/attributes") << row.attributes;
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
        ConfigRow{"relative", {{"diff.relative", "true"}}},
        ConfigRow{"noContext", {{"diff.context", "0"}}},
        ConfigRow{"interHunkContext", {{"diff.interHunkContext", "40"}}},
        ConfigRow{"suppressBlankEmpty", {{"diff.suppressBlankEmpty", "true"}}},
        ConfigRow{"submoduleLog", {{"diff.submodule", "log"}}},
        ConfigRow{"ignoreSubmodules", {{"diff.ignoreSubmodules", "all"}}},
        ConfigRow{"quotePath", {{"core.quotePath", "true"}}},
        ConfigRow{"colorAlways", {{"color.ui", "always"}}},
        ConfigRow{"colorDiffAlways", {{"color.diff", "always"}}},
        ConfigRow{"wsErrorHighlight", {{"diff.wsErrorHighlight", "all"}, {"color.diff", "always"}}},
        // which files count as renamed
        ConfigRow{"renamesOff", {{"diff.renames", "false"}}},
        ConfigRow{"renamesAndCopies", {{"diff.renames", "copies"}}},
        ConfigRow{"renameLimit", {{"diff.renameLimit", "1"}}},
        // commit listings
        ConfigRow{"logOutputEncoding", {{"i18n.logOutputEncoding", "ISO-8859-1"}}},
        ConfigRow{"logDecorate", {{"log.decorate", "full"}}},
        ConfigRow{"formatPretty", {{"format.pretty", "oneline"}}},
        ConfigRow{"abbrevCommit", {{"log.abbrevCommit", "true"}}},
        // programs
        ConfigRow{"externalDiff", {{"diff.external", "{program}"}}},
        ConfigRow{"textconvDriver", {{"diff.quillet.textconv", "{program}"}}, "* diff=quillet\n"},
        ConfigRow{"diffDriverCommand", {{"diff.quillet.command", "{program}"}}, "* diff=quillet\n"},
        ConfigRow{"showSignature", {{"log.showSignature", "true"}, {"gpg.program", "{program}"}}},
        ConfigRow{"uploadPack", {{"remote.origin.uploadpack", "{program}"}}},
        ConfigRow{"hooksPath", {{"core.hooksPath", "{hooks}"}}},
        ConfigRow{"fsmonitor", {{"core.fsmonitor", "{program}"}}},
        ConfigRow{"pager", {{"core.pager", "{program}"}}},
        ConfigRow{"extTransport",
                  {{"protocol.ext.allow", "always"}, {"remote.origin.url", "ext::{program} %S"}},
                  nullptr,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillet::test
