// The checkout an agent session works in runs no program of the clone's
// configuration: a filter named by an attribute leaves the files as git
// stores them, even one the clone marks as required. Nor do the clone's
// other checkout settings reach it: sparse patterns leave no file of the
// head out, and line-end and encoding settings change no byte.

#include "AgentEngine.h"
#include "CheckoutCompare.h"
#include "HistoryFixture.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quillet::test {
namespace {

struct FilterRow {
    const char* name;
    // filter.quillet.<key> = value; "{program}" is a script that leaves a
    // marker file each time it runs
    std::vector<std::pair<std::string, std::string>> settings;
};

using quillet::test::PrintTo;

class AgentCheckout : public AgentEngine, public ::testing::WithParamInterface<FilterRow> {};

TEST_P(AgentCheckout, RunsNoFilterOfTheClone)
{
    const std::string marker = repo.root + "/filter-ran";
    const std::string program = repo.root + "/filter-program";
    std::ofstream(program) << "#!/bin/sh\necho ran >> '" << marker << "'\ncat\n";
    g_chmod(program.c_str(), 0755);
    for (const auto& [key, value] : GetParam().settings)
        repo.git({"config", "filter.quillet." + key, value == "{program}" ? program : value});
    std::ofstream(repo.clone + "/.git/info/attributes") << "* filter=quillet\n";

    startSession();
    const auto folders = worktrees();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS)) << "the clone's filter ran";
    gchar* text = nullptr;
    ASSERT_TRUE(g_file_get_contents((folders[0] + "/src/app.txt").c_str(), &text, nullptr, nullptr));
    EXPECT_EQ(std::string(text),
              runGit(repo.clone, {"cat-file", "blob", repo.sha("HEAD7") + ":src/app.txt"}, {}, true));
    g_free(text);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, AgentCheckout,
    ::testing::Values(FilterRow{"smudgeAndClean", {{"smudge", "{program}"}, {"clean", "{program}"}}},
                      FilterRow{"required", {{"smudge", "{program}"}, {"clean", "{program}"}, {"required", "true"}}},
                      FilterRow{"process", {{"process", "{program}"}, {"required", "true"}}}),
    rowName);

struct CheckoutSettingRow {
    const char* name;
    std::vector<std::vector<std::string>> gitRuns; // in the clone
    const char* attributes;                        // the clone's info/attributes, or null
};

class AgentCheckoutSettings : public AgentEngine, public ::testing::WithParamInterface<CheckoutSettingRow> {};

TEST_P(AgentCheckoutSettings, HoldEveryFileOfTheHeadWithItsBlobsBytes)
{
    for (const auto& args : GetParam().gitRuns)
        runGit(repo.clone, args);
    if (GetParam().attributes != nullptr)
        std::ofstream(repo.clone + "/.git/info/attributes") << GetParam().attributes;

    startSession();
    const auto folders = worktrees();
    ASSERT_EQ(folders.size(), 1u);
    expectCheckoutOf(folders[0], repo.clone, repo.sha("HEAD7"));
}

INSTANTIATE_TEST_SUITE_P(Settings, AgentCheckoutSettings,
                         ::testing::Values(
                             CheckoutSettingRow{
                                 "sparsePatterns", {{"sparse-checkout", "set", "--no-cone", "/README.md"}}, nullptr},
                             CheckoutSettingRow{"sparseCone", {{"sparse-checkout", "set", "docs"}}, nullptr},
                             CheckoutSettingRow{"autocrlf", {{"config", "core.autocrlf", "true"}}, nullptr},
                             CheckoutSettingRow{"eolCrlf", {{"config", "core.eol", "crlf"}}, "* text=auto\n"},
                             CheckoutSettingRow{"eolAttribute", {}, "*.txt text eol=crlf\n*.md eol=crlf\n"},
                             CheckoutSettingRow{"workingTreeEncoding", {}, "*.txt working-tree-encoding=UTF-16LE\n"}),
                         rowName);

} // namespace
} // namespace quillet::test
