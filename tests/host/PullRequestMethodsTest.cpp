// Repository, pull-request, diff, viewed, file and commit methods, driven
// over the real engine's stdio on the offline fixture repository.

#include "FixtureEngine.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>

#include <glib.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <set>

namespace quillet::test {
namespace {

using nlohmann::json;

// The file of `path` in a diff, or null.
json file(const json& diff, const std::string& path)
{
    for (const auto& f : diff["files"])
        if (f["path"] == path)
            return f;
    return nullptr;
}

TEST_F(FixtureEngine, CheckEnvironmentReportsGitAndTheFixtureFlags)
{
    json env = engine->result("check_environment");
    EXPECT_EQ(env, (json{{"gh", true}, {"ghAuthed", true}, {"git", true}}));
}

TEST_F(FixtureEngine, AddRepoIsIdempotentAndCanonical)
{
    json again = engine->result("add_repo", {{"path", repo.clone + "/"}});
    EXPECT_EQ(again["id"], repoId);
    EXPECT_EQ(again["owner"], "acme");
    EXPECT_EQ(again["name"], "widgets");
    gchar* real = realpath(repo.clone.c_str(), nullptr);
    EXPECT_EQ(again["path"], real);
    free(real);
    EXPECT_EQ(engine->result("list_repos").size(), 1u);
}

struct OriginRow {
    const char* name;
    const char* url;       // nullptr: remove the origin
    const char* ownerName; // "owner/name" taken from it; nullptr: refused
};

using quillet::test::PrintTo;

// A secret a CI clone's origin may carry ("{token}" in a row's origin):
// shown, stored or logged nowhere.
constexpr char kOriginToken[] = "ghs_0riginT0kenNeverShown";

// Whether any file under `folder` holds `text`.
bool anyFileHolds(const std::string& folder, const std::string& text)
{
    bool found = false;
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) {
            const std::string path = folder + "/" + name;
            gchar* contents = nullptr;
            gsize size = 0;
            if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
                found = found || anyFileHolds(path, text);
            else if (g_file_get_contents(path.c_str(), &contents, &size, nullptr))
                found = found || std::string_view(contents, size).find(text) != std::string_view::npos;
            g_free(contents);
        }
        g_dir_close(dir);
    }
    return found;
}

class AddRepoOrigin : public FixtureEngine, public ::testing::WithParamInterface<OriginRow> {};

TEST_P(AddRepoOrigin, TakesTheOwnerAndNameOfGitHubOriginsAlone)
{
    const OriginRow& row = GetParam();
    std::string clone = repo.root + "/second";
    repo.git({"clone", "-q", repo.root + "/origin.git", clone});
    FixtureRepo second;
    second.clone = clone;
    if (row.url) {
        std::string url = row.url;
        if (const auto at = url.find("{token}"); at != std::string::npos)
            url.replace(at, 7, kOriginToken);
        second.git({"remote", "set-url", "origin", url});
    } else {
        second.git({"remote", "remove", "origin"});
    }
    json response = engine->call("add_repo", {{"path", clone}});
    if (row.ownerName) {
        ASSERT_TRUE(response.contains("result")) << response.dump();
        EXPECT_EQ(response["result"]["owner"].get<std::string>() + "/" + response["result"]["name"].get<std::string>(),
                  row.ownerName);
    } else {
        expectValidation(response);
        EXPECT_EQ(response["error"]["message"],
                  row.url ? "The clone's origin is not a GitHub repository."
                          : "The clone at " + clone + " has no remote named origin.");
        EXPECT_EQ(engine->result("list_repos").size(), 1u);
    }
    EXPECT_EQ(response.dump().find(kOriginToken), std::string::npos);
    EXPECT_EQ(engine->result("list_repos").dump().find(kOriginToken), std::string::npos);
    EXPECT_EQ(engine->stderrText().find(kOriginToken), std::string::npos);
    engine.reset(); // the store's files and the log complete
    EXPECT_FALSE(anyFileHolds(repo.dataDir, kOriginToken));
}

INSTANTIATE_TEST_SUITE_P(
    Origins, AddRepoOrigin,
    ::testing::Values(
        OriginRow{"HttpsWithGit", "https://github.com/acme/gadgets.git", "acme/gadgets"},
        OriginRow{"HttpsNoSuffix", "https://github.com/acme/gadgets", "acme/gadgets"},
        OriginRow{"HostInCapitals", "https://GitHub.com/acme/gadgets.git", "acme/gadgets"},
        OriginRow{"ScpLike", "git@github.com:acme/gadgets.git", "acme/gadgets"},
        OriginRow{"SshUrl", "ssh://git@github.com/acme/gadgets.git", "acme/gadgets"},
        OriginRow{"UserInUrl", "https://octocat@github.com/acme/tiny.git", "acme/tiny"},
        OriginRow{"TokenInUrl", "https://x-access-token:{token}@github.com/acme/tiny.git", "acme/tiny"},
        OriginRow{"ScpLikeOtherUser", "org-123@github.com:acme/tiny.git", "acme/tiny"},
        OriginRow{"SshUrlOtherUser", "ssh://org-123@github.com/acme/tiny.git", "acme/tiny"},
        OriginRow{"WwwHost", "https://www.github.com/acme/tiny", "acme/tiny"},
        OriginRow{"OtherHost", "https://gitlab.com/acme/gadgets.git", nullptr},
        OriginRow{"TokenForOtherHost", "https://x-access-token:{token}@gitlab.com/acme/tiny.git", nullptr},
        OriginRow{"TokenWithExtraSegment", "https://x-access-token:{token}@github.com/acme/tiny/x", nullptr},
        OriginRow{"LookalikeHost", "https://github.com.evil.io/acme/x.git", nullptr},
        OriginRow{"LookalikeWwwHost", "https://www.github.com.evil.io/acme/x.git", nullptr},
        OriginRow{"OtherSubdomain", "https://gist.github.com/acme/x.git", nullptr},
        OriginRow{"UserAsHost", "https://github.com@evil.io/acme/x.git", nullptr},
        OriginRow{"PlainHttp", "http://github.com/acme/gadgets.git", nullptr},
        OriginRow{"DotDotName", "https://github.com/acme/...git", nullptr},
        OriginRow{"ExtraSegment", "https://github.com/acme/gadgets/tree", nullptr},
        OriginRow{"LocalPath", "/srv/git/gadgets.git", nullptr}, OriginRow{"NoOrigin", nullptr, nullptr}),
    rowName);

TEST_F(FixtureEngine, AddRepoRefusesFoldersThatAreNotACloneTop)
{
    const std::vector<std::pair<std::string, json>> rows{
        {"relative", "widgets"},
        {"empty", ""},
        {"missing", repo.root + "/does-not-exist"},
        {"subfolder", repo.clone + "/src"},
        {"not a clone", repo.root},
        {"a file", repo.clone + "/README.md"},
        {"not text", 42},
    };
    for (const auto& [name, path] : rows) {
        SCOPED_TRACE(name);
        expectValidation(engine->call("add_repo", {{"path", path}}));
    }
    EXPECT_EQ(engine->result("list_repos").size(), 1u);
}

// Each refusal names what is wrong with the path the reviewer chose.
struct RefusalRow {
    const char* name;
    std::function<std::string(const FixtureRepo&)> path;
    std::function<std::string(const FixtureRepo&)> message;
};

std::string realPath(const std::string& path)
{
    gchar* real = realpath(path.c_str(), nullptr);
    std::string text = real ? real : path;
    free(real);
    return text;
}

class AddRepoRefusal : public FixtureEngine, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(AddRepoRefusal, SaysWhatIsWrong)
{
    const std::string path = GetParam().path(repo);
    json response = engine->call("add_repo", {{"path", path}});
    expectValidation(response);
    EXPECT_EQ(response["error"]["message"], GetParam().message(repo));
    EXPECT_EQ(engine->result("list_repos").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AddRepoRefusal,
    ::testing::Values(RefusalRow{"relative", [](const FixtureRepo&) { return std::string("widgets"); },
                                 [](const FixtureRepo&) {
                                     return std::string("Choose the folder of a local git clone (a full path).");
                                 }},
                      RefusalRow{"missing", [](const FixtureRepo& r) { return r.root + "/does-not-exist"; },
                                 [](const FixtureRepo& r) {
                                     return "The folder " + r.root + "/does-not-exist does not exist.";
                                 }},
                      RefusalRow{"regularFile", [](const FixtureRepo& r) { return r.clone + "/README.md"; },
                                 [](const FixtureRepo& r) {
                                     return r.clone + "/README.md is not a folder.";
                                 }},
                      // The file system would stop reading at the NUL and find the clone.
                      RefusalRow{"nulAfterTheClone",
                                 [](const FixtureRepo& r) { return r.clone + std::string(1, '\0') + "/elsewhere"; },
                                 [](const FixtureRepo&) {
                                     return std::string("A folder path cannot contain a NUL character.");
                                 }},
                      RefusalRow{"notAClone", [](const FixtureRepo& r) { return r.root; },
                                 [](const FixtureRepo& r) {
                                     return r.root + " is not a git clone.";
                                 }},
                      RefusalRow{"bareRepository", [](const FixtureRepo& r) { return r.root + "/origin.git"; },
                                 [](const FixtureRepo& r) {
                                     return r.root
                                         + "/origin.git is a bare repository: choose a clone with a "
                                           "working tree.";
                                 }},
                      RefusalRow{"subfolder", [](const FixtureRepo& r) { return r.clone + "/src"; },
                                 [](const FixtureRepo& r) {
                                     return r.clone + "/src is not the top folder of a git clone. Choose "
                                         + realPath(r.clone) + " instead.";
                                 }}),
    rowName);

TEST_F(FixtureEngine, ListPrsFiltersByState)
{
    const std::vector<std::pair<std::string, std::set<int>>> rows{
        {"open", {7, 8}}, {"closed", {5, 9}}, {"merged", {3}}, {"all", {3, 5, 7, 8, 9}}};
    for (const auto& [state, numbers] : rows) {
        SCOPED_TRACE(state);
        std::set<int> got;
        for (const auto& pr : engine->result("list_prs", {{"repoId", repoId}, {"state", state}})) {
            got.insert(pr["number"].get<int>());
            const int number = pr["number"].get<int>();
            const char* own = number == 3 ? "merged" : number == 5 || number == 9 ? "closed" : "open";
            EXPECT_EQ(pr.value("state", ""), own) << "#" << number;
        }
        EXPECT_EQ(got, numbers);
    }
    json prs = engine->result("list_prs", {{"repoId", repoId}, {"state", "open"}});
    json seven = prs[0]["number"] == 7 ? prs[0] : prs[1];
    EXPECT_EQ(seven["labels"], (json{"enhancement", "ui"}));
    EXPECT_EQ(seven["updatedAt"], "2026-01-02T10:00:00Z");
    EXPECT_EQ(seven["headRefName"], "feature/widgets");
    expectValidation(engine->call("list_prs", {{"repoId", repoId}, {"state", "OPEN"}}));
    expectValidation(engine->call("list_prs", {{"repoId", "no-such-repo"}, {"state", "open"}}));
}

TEST_F(FixtureEngine, ReviewStatusesCarryTheViewersLastReviewAndRequests)
{
    json statuses = engine->result("review_statuses", {{"repoId", repoId}, {"state", "open"}});
    ASSERT_EQ(statuses.size(), 2u);
    for (const auto& status : statuses) {
        if (status["prNumber"] == 7) {
            EXPECT_EQ(status["headSha"], repo.sha("HEAD7"));
            EXPECT_EQ(status["yourReview"]["commitSha"], repo.sha("C2"));
            EXPECT_EQ(status["reviewRequested"], true);
        } else {
            EXPECT_FALSE(status.contains("yourReview"));
            EXPECT_EQ(status["reviewRequested"], false);
        }
    }
}

TEST_F(FixtureEngine, OpenPrReportsScopeWithStableKey)
{
    json detail = open();
    const json& scope = detail["scope"];
    EXPECT_EQ(detail["url"], "https://github.com/acme/widgets/pull/7");
    EXPECT_EQ(detail["title"], "Widgets: header, rename and logo");
    EXPECT_EQ(detail["author"], "octo-author");
    EXPECT_EQ(scope["repoId"], repoId);
    EXPECT_EQ(scope["prNumber"], 7);
    EXPECT_EQ(scope["headSha"], repo.sha("HEAD7"));
    EXPECT_EQ(scope["baseSha"], repo.sha("BASE1"));
    EXPECT_EQ(scope["mergeBaseSha"], repo.sha("BASE1"));
    const std::string key = scope["key"];
    ASSERT_EQ(key.size(), 35u);
    EXPECT_EQ(key.substr(0, 3), "s1-");
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    engine->restart();
    EXPECT_EQ(openKey(), key);
    EXPECT_NE(openKey(8), key);
}

TEST_F(FixtureEngine, OpenPrFetchesByNumberAndIgnoresHostileBranchNames)
{
    // PR 8 is only on origin as refs/pull/8/head and its branch is named
    // like an upload-pack option.
    EXPECT_THROW(repo.git({"cat-file", "-e", repo.sha("P8")}), std::runtime_error);
    json detail = open(8);
    EXPECT_EQ(detail["headRefName"], "--upload-pack=touch pwned");
    EXPECT_EQ(detail["scope"]["headSha"], repo.sha("P8"));
    EXPECT_EQ(repo.git({"rev-parse", "refs/quillet/pull/8/head"}), repo.sha("P8"));
    EXPECT_FALSE(g_file_test((repo.clone + "/pwned").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test((repo.dataDir + "/pwned").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(FixtureEngine, OpenPrRefusesBadNumbers)
{
    const std::vector<std::pair<std::string, json>> rows{
        {"zero", 0},    {"negative", -7},  {"beyond int32", 2147483648LL}, {"fraction", 7.5}, {"text", "7"},
        {"bool", true}, {"unknown PR", 99}};
    for (const auto& [name, number] : rows) {
        SCOPED_TRACE(name);
        expectValidation(engine->call("open_pr", {{"repoId", repoId}, {"prNumber", number}}));
    }
    expectValidation(engine->call("open_pr", {{"repoId", "unknown"}, {"prNumber", 7}}));
}

TEST_F(FixtureEngine, GetDiffListsEveryKindOfChange)
{
    const std::string key = openKey();
    json diff = engine->result("get_diff", {{"scopeKey", key}});
    EXPECT_EQ(diff["scopeKey"], key);
    EXPECT_EQ(diff["files"].size(), 4u);
    EXPECT_EQ(file(diff, "assets/logo.png")["binary"], true);
    EXPECT_EQ(file(diff, "assets/logo.png")["status"], "added");
    EXPECT_EQ(file(diff, "src/remove_me.txt")["status"], "deleted");
    EXPECT_EQ(file(diff, "src/remove_me.txt")["deletions"], 5);
    json renamed = file(diff, "src/new_name.txt");
    EXPECT_EQ(renamed["status"], "renamed");
    EXPECT_EQ(renamed["oldPath"], "src/old_name.txt");
    json app = file(diff, "src/app.txt");
    EXPECT_EQ(app["additions"], 5);
    EXPECT_EQ(app["deletions"], 1);
    EXPECT_EQ(app["tooLarge"], false);
    const std::string patch = diff["patch"];
    // The first textual hunk adds lines (the live self-check relies on it).
    auto hunk = patch.find("@@ -1,3 +1,6 @@\n+new header 1\n");
    EXPECT_NE(hunk, std::string::npos);
    EXPECT_EQ(patch.find("docs/guide.md"), std::string::npos) << "base changes leak into the PR diff";
    expectValidation(engine->call("get_diff", {{"scopeKey", "s1-unknown"}}));
}

TEST_F(FixtureEngine, GetDiffIgnoringWhitespaceDropsWhitespaceOnlyHunks)
{
    // A push that only re-indents one line.
    const std::string key = push([](std::string body) {
        body.replace(body.find("app line 20\n"), 12, "    app line 20\n");
        return body;
    });
    std::string plain = engine->result("get_diff", {{"scopeKey", key}})["patch"];
    std::string ws = engine->result("get_diff", {{"scopeKey", key}, {"ignoreWhitespace", true}})["patch"];
    EXPECT_NE(plain.find("+    app line 20\n"), std::string::npos);
    EXPECT_EQ(ws.find("app line 20"), std::string::npos);
    EXPECT_NE(ws.find("+new header 1"), std::string::npos);
}

TEST_F(FixtureEngine, ViewedMarksFollowTheBlobTheyWereMarkedOn)
{
    const std::string key = openKey();
    EXPECT_EQ(engine->result("set_viewed", {{"scopeKey", key}, {"path", "src/app.txt"}, {"viewed", true}}), true);
    EXPECT_EQ(engine->result("set_viewed", {{"scopeKey", key}, {"path", "src/new_name.txt"}, {"viewed", true}}), true);
    EXPECT_EQ(engine->result("set_viewed", {{"scopeKey", key}, {"path", "src/new_name.txt"}, {"viewed", false}}), true);
    EXPECT_EQ(engine->result("set_viewed", {{"scopeKey", key}, {"path", "src/remove_me.txt"}, {"viewed", true}}), true);
    json sync = engine->result("sync_viewed", {{"scopeKey", key}});
    EXPECT_EQ(sync, (json{{"viewedPaths", {"src/app.txt", "src/remove_me.txt"}}, {"changedPaths", json::array()}}));
    engine->restart();
    EXPECT_EQ(engine->result("list_viewed", {{"scopeKey", key}}), (json{"src/app.txt", "src/remove_me.txt"}));

    // A push that changes app.txt: the mark no longer holds there.
    const std::string pushed = push([](std::string body) { return body + "app line 32\n"; });
    EXPECT_NE(pushed, key);
    sync = engine->result("sync_viewed", {{"scopeKey", pushed}});
    EXPECT_EQ(sync["viewedPaths"], (json{"src/remove_me.txt"}));
    EXPECT_EQ(sync["changedPaths"], (json{"src/app.txt"}));
}

TEST_F(FixtureEngine, SetViewedRefusesWhatIsNotAFileOfTheDiff)
{
    const std::string key = openKey();
    const std::vector<std::pair<std::string, json>> rows{
        {"unknown path", {{"scopeKey", key}, {"path", "nope.txt"}, {"viewed", true}}},
        {"old path of a move", {{"scopeKey", key}, {"path", "src/old_name.txt"}, {"viewed", true}}},
        {"unchanged file", {{"scopeKey", key}, {"path", "README.md"}, {"viewed", true}}},
        {"option-like path", {{"scopeKey", key}, {"path", "--output=x"}, {"viewed", true}}},
        {"viewed not bool", {{"scopeKey", key}, {"path", "src/app.txt"}, {"viewed", 1}}},
        {"unknown scope", {{"scopeKey", "s1-0"}, {"path", "src/app.txt"}, {"viewed", true}}},
    };
    for (const auto& [name, params] : rows) {
        SCOPED_TRACE(name);
        expectValidation(engine->call("set_viewed", params));
    }
    EXPECT_EQ(engine->result("list_viewed", {{"scopeKey", key}}), json::array());
}

TEST_F(FixtureEngine, SyncViewedReportsAHostingFailure)
{
    const std::string key = openKey();
    repo.inject("sync_viewed", {{"message", "GitHub is unreachable."}});
    json sync = engine->result("sync_viewed", {{"scopeKey", key}});
    EXPECT_EQ(sync["syncError"], "GitHub is unreachable.");
    EXPECT_EQ(sync["viewedPaths"], json::array());
}

TEST_F(FixtureEngine, GetFileContentsServesBothSides)
{
    const std::string key = openKey();
    struct Row {
        const char* path;
        bool hasOld;
        bool hasNew;
        const char* newStart;
    };
    const std::vector<Row> rows{{"src/app.txt", true, true, "new header 1\n"},
                                {"src/new_name.txt", true, true, "moved line 1\n"},
                                {"src/old_name.txt", true, true, "moved line 1\n"},
                                {"src/remove_me.txt", true, false, nullptr},
                                {"assets/logo.png", false, true, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        json contents = engine->result("get_file_contents", {{"scopeKey", key}, {"path", row.path}});
        EXPECT_EQ(contents["path"], row.path);
        EXPECT_EQ(contents.contains("old"), row.hasOld);
        EXPECT_EQ(contents.contains("new"), row.hasNew);
        if (row.newStart) {
            EXPECT_EQ(contents["new"].get<std::string>().rfind(row.newStart, 0), 0u);
        }
    }
    json app = engine->result("get_file_contents", {{"scopeKey", key}, {"path", "src/app.txt"}});
    EXPECT_EQ(app["old"].get<std::string>().rfind("app line 1\n", 0), 0u);
    // Bytes that are not UTF-8 arrive replaced, so the answer stays valid JSON text.
    json logo = engine->result("get_file_contents", {{"scopeKey", key}, {"path", "assets/logo.png"}});
    EXPECT_NE(logo["new"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);

    json ranged = engine->result("get_file_contents",
                                 {{"scopeKey", key},
                                  {"path", "src/app.txt"},
                                  {"range", {{"oldRev", repo.sha("BASE0")}, {"newRev", repo.sha("C1")}}}});
    EXPECT_EQ(ranged["old"].get<std::string>().rfind("app line 1\n", 0), 0u);
    EXPECT_EQ(ranged["new"].get<std::string>().rfind("new header 1\n", 0), 0u);
    EXPECT_EQ(ranged["new"].get<std::string>().find("app line ten"), std::string::npos);
}

TEST_F(FixtureEngine, GetFileContentsRefusesPathsAndRevisionsOutsideThePr)
{
    const std::string key = openKey();
    const std::string foreign = repo.sha("P5");
    const std::vector<std::pair<std::string, json>> rows{
        {"path outside the diff", {{"scopeKey", key}, {"path", "README.md"}}},
        {"path with dot dot", {{"scopeKey", key}, {"path", "../widgets/src/app.txt"}}},
        {"absolute path", {{"scopeKey", key}, {"path", repo.clone + "/src/app.txt"}}},
        {"path with a dot part", {{"scopeKey", key}, {"path", "./src/app.txt"}}},
        {"folder of changed files", {{"scopeKey", key}, {"path", "src"}}},
        {"glob matching changed files", {{"scopeKey", key}, {"path", "src/*.txt"}}},
        {"pathspec magic", {{"scopeKey", key}, {"path", ":(glob)src/**"}}},
        {"file the range leaves alone",
         {{"scopeKey", key},
          {"path", "src/new_name.txt"},
          {"range", {{"oldRev", repo.sha("C2")}, {"newRev", repo.sha("C4")}}}}},
        {"foreign commit",
         {{"scopeKey", key}, {"path", "src/app.txt"}, {"range", {{"oldRev", foreign}, {"newRev", repo.sha("HEAD7")}}}}},
        {"option as revision",
         {{"scopeKey", key},
          {"path", "src/app.txt"},
          {"range", {{"oldRev", "--output=/tmp/x"}, {"newRev", repo.sha("HEAD7")}}}}},
        {"symbolic revision",
         {{"scopeKey", key}, {"path", "src/app.txt"}, {"range", {{"oldRev", "HEAD~1"}, {"newRev", "HEAD"}}}}},
        {"range not an object", {{"scopeKey", key}, {"path", "src/app.txt"}, {"range", "x"}}},
    };
    for (const auto& [name, params] : rows) {
        SCOPED_TRACE(name);
        expectValidation(engine->call("get_file_contents", params));
    }
}

TEST_F(FixtureEngine, OptionLikePathsStayHarmless)
{
    const std::string key = openKey(8);
    json diff = engine->result("get_diff", {{"scopeKey", key}});
    EXPECT_FALSE(file(diff, "--output=pwned.txt").is_null());
    json contents = engine->result("get_file_contents", {{"scopeKey", key}, {"path", "--output=pwned.txt"}});
    EXPECT_EQ(contents["new"], "option line 1\noption line 2\noption line 3\noption line 4\n");
    EXPECT_EQ(engine->result("set_viewed", {{"scopeKey", key}, {"path", "--output=pwned.txt"}, {"viewed", true}}),
              true);
    json note = engine->result(
        "create_note",
        {{"scopeKey", key}, {"path", "--output=pwned.txt"}, {"line", 2}, {"side", "RIGHT"}, {"body", "odd name"}});
    EXPECT_EQ(note["anchor"]["line"], 2);
    EXPECT_FALSE(g_file_test((repo.clone + "/pwned.txt").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test((repo.dataDir + "/pwned.txt").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(FixtureEngine, ListCommitsMarksBaseMergesAndTheLastReview)
{
    const std::string key = openKey();
    json catalog = engine->result("list_commits", {{"scopeKey", key}});
    const json& commits = catalog["commits"];
    ASSERT_EQ(commits.size(), 4u);
    const std::vector<std::string> order{repo.sha("C1"), repo.sha("C2"), repo.sha("C3"), repo.sha("C4")};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(commits[i]["sha"], order[i]);
        EXPECT_EQ(commits[i]["baseMerge"], i == 2);
        EXPECT_EQ(commits[i]["author"], "Octo Author");
        EXPECT_EQ(order[i].rfind(commits[i]["shortSha"].get<std::string>(), 0), 0u);
    }
    EXPECT_EQ(commits[0]["parent"], repo.sha("BASE0"));
    EXPECT_EQ(commits[0]["subject"], "Add a header to app.txt");
    EXPECT_EQ(commits[3]["parent"], repo.sha("C3"));
    const json& last = catalog["lastReview"];
    EXPECT_EQ(last["commitSha"], repo.sha("C2"));
    EXPECT_EQ(last["state"], "CHANGES_REQUESTED");
    EXPECT_EQ(last["available"], true);
    EXPECT_EQ(last["newCommits"], 2);
}

// What list_commits reports of the reviewer's previous review, by where its
// commit is: reached by head, in the clone beside it, fetched from origin
// by id, or nowhere to be had as a commit.
struct PreviousReviewRow {
    const char* name;
    const char* commit; // a name of the fixture's shas, else the id itself
    bool available;
    std::optional<int> newCommits;
};

using quillet::test::PrintTo;

class PreviousReview : public FixtureEngine, public ::testing::WithParamInterface<PreviousReviewRow> {};

TEST_P(PreviousReview, SaysWhetherTheCommitIsThereAndWhatCameAfter)
{
    const PreviousReviewRow& row = GetParam();
    std::string commit = row.commit;
    if (repo.shas.count(commit) > 0)
        commit = repo.sha(commit);
    else if (commit == "tree")
        commit = repo.git({"rev-parse", repo.sha("HEAD7") + "^{tree}"});
    json hosting = repo.hosting();
    for (auto& review : hosting["repos"]["acme/widgets"]["pulls"][0]["reviews"])
        review["commitSha"] = commit;
    repo.setHosting(hosting);

    const json last = engine->result("list_commits", {{"scopeKey", openKey()}})["lastReview"];
    EXPECT_EQ(last["commitSha"], commit);
    EXPECT_EQ(last["available"], row.available);
    if (row.newCommits)
        EXPECT_EQ(last["newCommits"], *row.newCommits);
    else
        EXPECT_FALSE(last.contains("newCommits")) << last.dump();
}

INSTANTIATE_TEST_SUITE_P(Places, PreviousReview,
                         ::testing::Values(PreviousReviewRow{"reachedByHead", "C2", true, 2},
                                           PreviousReviewRow{"headItself", "HEAD7", true, 0},
                                           PreviousReviewRow{"besideHead", "P5", true, std::nullopt},
                                           PreviousReviewRow{"fetchedById", "P8", true, std::nullopt},
                                           PreviousReviewRow{"nowhere", "0000000000000000000000000000000000000001",
                                                             false, std::nullopt},
                                           PreviousReviewRow{"aTree", "tree", false, std::nullopt}),
                         rowName);

TEST_F(FixtureEngine, RangeDiffLeavesBaseMergesOutWhenAsked)
{
    const std::string key = openKey();
    json params{{"scopeKey", key},
                {"from", repo.sha("C2")},
                {"to", repo.sha("C4")},
                {"includeBaseMerges", false},
                {"ignoreWhitespace", false}};
    json without = engine->result("get_range_diff", params);
    EXPECT_EQ(without["baseMergesRemoved"], true);
    EXPECT_EQ(without["diff"]["scopeKey"], key);
    EXPECT_NE(without["oldRev"], repo.sha("C2")) << "old side should be the merged tree";
    EXPECT_EQ(without["diff"]["patch"].get<std::string>().find("docs/guide.md"), std::string::npos);
    EXPECT_NE(without["diff"]["patch"].get<std::string>().find("+app line ten"), std::string::npos);

    // The engine's tree is a valid old side for file requests.
    json contents = engine->result("get_file_contents",
                                   {{"scopeKey", key},
                                    {"path", "src/app.txt"},
                                    {"range", {{"oldRev", without["oldRev"]}, {"newRev", repo.sha("C4")}}}});
    EXPECT_TRUE(contents.contains("old"));

    params["includeBaseMerges"] = true;
    json with = engine->result("get_range_diff", params);
    EXPECT_EQ(with["oldRev"], repo.sha("C2"));
    EXPECT_NE(with["diff"]["patch"].get<std::string>().find("docs/guide.md"), std::string::npos);

    // A range with no base merge has nothing to remove.
    params["from"] = repo.sha("C1");
    params["to"] = repo.sha("C2");
    params["includeBaseMerges"] = false;
    json plain = engine->result("get_range_diff", params);
    EXPECT_EQ(plain["baseMergesRemoved"], true);
    EXPECT_EQ(plain["oldRev"], repo.sha("C1"));
}

TEST_F(FixtureEngine, RangeDiffRefusesRevisionsOutsideThePr)
{
    const std::string key = openKey();
    const std::vector<std::pair<std::string, json>> rows{{"foreign commit", repo.sha("P5")},
                                                         {"short sha", repo.sha("C1").substr(0, 7)},
                                                         {"symbolic", "HEAD"},
                                                         {"option", "--output=/tmp/owned"},
                                                         {"upper-case sha",
                                                          [&] {
                                                              std::string s = repo.sha("C1");
                                                              for (auto& c : s)
                                                                  c = char(toupper(c));
                                                              return s;
                                                          }()},
                                                         {"number", 5}};
    for (const auto& [name, from] : rows) {
        SCOPED_TRACE(name);
        expectValidation(engine->call("get_range_diff",
                                      {{"scopeKey", key},
                                       {"from", from},
                                       {"to", repo.sha("C4")},
                                       {"includeBaseMerges", false},
                                       {"ignoreWhitespace", false}}));
    }
    expectValidation(engine->call("get_range_diff",
                                  {{"scopeKey", key},
                                   {"from", repo.sha("C1")},
                                   {"to", repo.sha("C4")},
                                   {"includeBaseMerges", "no"},
                                   {"ignoreWhitespace", false}}));
}

} // namespace
} // namespace quillet::test
