// The review model against the scripted fake engine: the load's request
// order and texts, failures and time-outs, a window closed mid-load,
// disconnects with their two notifications, engine events, the whitespace
// variant, commit ranges through the model, and file contents.

#include "review/ReviewModel.h"

#include "FakeEngineScenario.h"
#include "ReviewModelTestSupport.h"
#include "engine/EngineMethods.h"
#include "support/RowNames.h"
#include "support/Tracked.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <regex>

using namespace quillet;
using namespace quillet::test;

namespace {

const ReviewWindowKey kKey{"repo-1", 7};

class ReviewModelEngineTest : public testing::Test {
protected:
    void TearDown() override { EngineTimeouts::current() = EngineTimeouts(); }

    std::shared_ptr<ReviewModel> make()
    {
        auto model = ReviewModel::create(snapshotWith({}, "placeholder"), engine.client(),
                                         ReviewPreferences::makeNonPersisting());
        model->setWindowKey(kKey);
        return model;
    }

    // Loads the window and lets the sub-models' own loads finish.
    std::shared_ptr<ReviewModel> loaded()
    {
        auto model = make();
        blockOn(model->loadReviewWindow(kKey));
        EXPECT_TRUE(engine.waitUntilQuiet());
        return model;
    }

    FakeEngineScenario engine{"engine-load.json"};
};

TEST_F(ReviewModelEngineTest, MainRoadLoadsThePullRequest)
{
    auto model = make();
    EXPECT_EQ(model->title(), "PR #7 · Review");
    blockOn(model->loadReviewWindow(kKey));
    EXPECT_TRUE(model->live());
    EXPECT_TRUE(model->startupFinished());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->environmentMessage(), "Engine connected · Git and GitHub authentication ready");
    EXPECT_EQ(model->status(), "Live engine connection · acme/widgets #7 · 2 files");
    EXPECT_EQ(model->title(), "PR #7 · Add widget sizes");
    EXPECT_EQ(model->snapshot().scope.key, "s1-fixture");
    ASSERT_TRUE(model->prDetails().has_value());
    EXPECT_EQ(model->viewedPaths(), (std::set<std::string>{"README.md"}));
    EXPECT_EQ(model->selectedPath(), "src/size.cpp");
    EXPECT_FALSE(model->error().has_value());

    const auto methods = engine.methods();
    const std::vector<std::string> opening(methods.begin(), methods.begin() + 5);
    EXPECT_EQ(opening,
              (std::vector<std::string>{"hello", "check_environment", "list_repos", "discover_agents", "open_pr"}));
    EXPECT_EQ(engine.paramsOf("open_pr").at(0), (nlohmann::json{{"repoId", "repo-1"}, {"prNumber", 7}}));
    EXPECT_EQ(engine.paramsOf("get_diff").at(0), (nlohmann::json{{"scopeKey", "s1-fixture"}}));
    EXPECT_EQ(engine.paramsOf("sync_viewed").at(0), (nlohmann::json{{"scopeKey", "s1-fixture"}}));
    ASSERT_TRUE(engine.waitUntilQuiet());
    // The snapshot change fans out to the sub-models.
    for (const char* method : {"get_threads", "get_checks", "list_drafts", "list_notes", "list_outdated_drafts",
                               "get_overview", "list_commits"}) {
        EXPECT_EQ(engine.count(method), 1u) << method;
    }

    // Only the first load has an effect.
    blockOn(model->loadReviewWindow(kKey));
    EXPECT_EQ(engine.count("open_pr"), 1u);
}

TEST_F(ReviewModelEngineTest, ObserversSeeTheLoadedPullRequestWhole)
{
    auto model = make();
    struct Seen {
        std::string scopeKey;
        std::set<std::string> viewed;
        decltype(model->fileTree().id) treeID;
    };
    std::vector<Seen> seen;
    model->signalChanged().connect([&](ReviewConcerns) {
        seen.push_back({model->snapshot().scope.key, model->viewedPaths(), model->fileTree().id});
    });
    blockOn(model->loadReviewWindow(kKey));

    std::set<decltype(model->fileTree().id)> loadedTrees;
    for (const auto& change : seen) {
        if (change.scopeKey == "s1-fixture") {
            // Never the new diff without its viewed marks.
            EXPECT_EQ(change.viewed, (std::set<std::string>{"README.md"}));
            loadedTrees.insert(change.treeID);
        }
    }
    // The sidebar rebuilds its rows once per tree it is shown.
    EXPECT_EQ(loadedTrees.size(), 1u);
}

TEST_F(ReviewModelEngineTest, OpenPRForAnotherPullRequestDoesNothing)
{
    auto model = make();
    blockOn(model->openPR("repo-1", 8));
    blockOn(model->openPR("repo-2", 7));
    EXPECT_EQ(engine.count("open_pr"), 0u);
}

using quillet::test::PrintTo;

struct LoadCase {
    const char* name;
    const char* method;
    nlohmann::json reply;
    bool live;
    const char* environment;
    const char* status;
    const char* error;
};

class LoadOutcomes : public ReviewModelEngineTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadOutcomes, ShowTheirTexts)
{
    const auto& row = GetParam();
    engine.method(row.method) = row.reply;
    EngineTimeouts::current().longRunning = std::chrono::milliseconds(400);
    auto model = loaded();
    EXPECT_EQ(model->live(), row.live);
    EXPECT_EQ(model->environmentMessage(), row.environment);
    EXPECT_EQ(model->status(), row.status);
    EXPECT_EQ(model->error().value_or(""), row.error);
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->startupFinished());
    EXPECT_EQ(model->title(), row.live ? "PR #7 · Add widget sizes" : "PR #7 · Review");
}

const char* const kReady = "Engine connected · Git and GitHub authentication ready";
const char* const kLive = "Live engine connection · acme/widgets #7 · 2 files";
const char* const kCouldNotLoad = "Couldn't load PR #7. Use Refresh PR to retry.";
const char* const kIdle = "Select line numbers in the diff to capture context.";

INSTANTIATE_TEST_SUITE_P(
    Rows, LoadOutcomes,
    testing::Values(LoadCase{"git_missing",
                             "check_environment",
                             {{"result", {{"gh", true}, {"ghAuthed", true}, {"git", false}}}},
                             true,
                             "Install Git (sudo apt install git) to open a clone.",
                             kLive,
                             ""},
                    LoadCase{"gh_missing",
                             "check_environment",
                             {{"result", {{"gh", false}, {"ghAuthed", false}, {"git", true}}}},
                             true,
                             "Install the GitHub CLI (gh) to load pull requests.",
                             kLive,
                             ""},
                    LoadCase{"gh_signed_out",
                             "check_environment",
                             {{"result", {{"gh", true}, {"ghAuthed", false}, {"git", true}}}},
                             true,
                             "Run gh auth login in a terminal, then reconnect.",
                             kLive,
                             ""},
                    LoadCase{"unknown_repository_label",
                             "list_repos",
                             {{"result", nlohmann::json::array()}},
                             true,
                             kReady,
                             "Live engine connection · Repository #7 · 2 files",
                             ""},
                    LoadCase{"list_repos_fails", "list_repos", FakeEngineScenario::error("The store is unavailable."),
                             false, kReady, kIdle, "The store is unavailable."},
                    LoadCase{"open_pr_refused", "open_pr",
                             FakeEngineScenario::error("No such pull request.", "validation"), false, kReady,
                             kCouldNotLoad, "No such pull request."},
                    LoadCase{"diff_fails", "get_diff", FakeEngineScenario::error("git diff failed."), false, kReady,
                             kCouldNotLoad, "git diff failed."},
                    LoadCase{"sync_fails", "sync_viewed", FakeEngineScenario::error("Viewed marks are unavailable."),
                             false, kReady, kCouldNotLoad, "Viewed marks are unavailable."},
                    LoadCase{"open_pr_times_out",
                             "open_pr",
                             {{"noAnswer", true}},
                             false,
                             kReady,
                             kCouldNotLoad,
                             "Engine operation open_pr timed out. Try again or reconnect."}),
    test::rowName);

TEST_F(ReviewModelEngineTest, RefreshOfTheSameFilesKeepsTheTreeBuiltWithTheLoad)
{
    auto model = loaded();
    ASSERT_TRUE(model->live());
    // The tree came with the diff, built off the main loop; it is the one
    // the files give.
    const ChangedFileTree here(model->snapshot().diff.files);
    EXPECT_EQ(model->fileTree().orderedPaths(), here.orderedPaths());
    EXPECT_TRUE(model->fileTree().builtFrom(model->snapshot().diff.files));
    const auto tree = model->fileTree().id;

    blockOn(model->refreshButtonTapped());
    EXPECT_EQ(engine.count("get_diff"), 2u);
    EXPECT_EQ(model->fileTree().id, tree);
}

TEST_F(ReviewModelEngineTest, FailedRefreshKeepsTheLiveDiff)
{
    engine.method("get_diff") = nlohmann::json::array({engine.method("get_diff"), FakeEngineScenario::error("Busy.")});
    auto model = loaded();
    blockOn(model->refreshButtonTapped());
    EXPECT_TRUE(model->live());
    EXPECT_EQ(model->status(), "Couldn't refresh PR #7. The previous diff is still open.");
    EXPECT_EQ(model->error(), "Busy.");
    EXPECT_EQ(model->snapshot().diff.files.size(), 2u);
    EXPECT_FALSE(model->busy());
}

TEST_F(ReviewModelEngineTest, RefreshOfAFailedFirstLoadRunsTheWholeLoadAgain)
{
    engine.method("open_pr") = nlohmann::json::array({FakeEngineScenario::error("Offline."), engine.method("open_pr")});
    auto model = loaded();
    EXPECT_FALSE(model->live());
    blockOn(model->refreshButtonTapped());
    EXPECT_TRUE(model->live());
    EXPECT_EQ(engine.count("check_environment"), 2u);
    EXPECT_EQ(engine.count("open_pr"), 2u);
}

TEST_F(ReviewModelEngineTest, WindowClosedDuringOpenPRInstallsNothing)
{
    engine.method("open_pr")["delayMs"] = 400;
    auto model = make();
    auto done = std::make_shared<bool>(false);
    spawn(tracked(model->loadReviewWindow(kKey), done));
    ASSERT_TRUE(runMainLoopUntil([&] { return engine.count("open_pr") == 1; }, std::chrono::seconds(10)));
    model->windowWillClose();
    ASSERT_TRUE(runMainLoopUntil([&] { return *done; }, std::chrono::seconds(10)));
    EXPECT_FALSE(model->live());
    EXPECT_EQ(model->snapshot().scope.key, "placeholder");
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->engineObserver().has_value());
}

// A reply posted while the pull request loads refuses the new snapshot; the
// load must not then put its marks and "Live" status on the old one.
TEST_F(ReviewModelEngineTest, RefusedReplacementAppliesNothingOfTheLoad)
{
    engine.method("open_pr")["delayMs"] = 300;
    engine.method("submit_review") = {{"noAnswer", true}};
    auto model = make();
    auto done = std::make_shared<bool>(false);
    spawn(tracked(model->loadReviewWindow(kKey), done));
    ASSERT_TRUE(runMainLoopUntil([&] { return engine.count("open_pr") == 1; }, std::chrono::seconds(10)));
    const auto statusDuringLoad = model->status();
    model->submission()->open(model->snapshot().scope, "Title", std::nullopt, {});
    model->submission()->setDecision(ReviewSubmissionModel::Decision::approve);
    spawn(model->submission()->submitButtonTapped());
    ASSERT_TRUE(model->submission()->submitting());
    ASSERT_TRUE(runMainLoopUntil([&] { return *done; }, std::chrono::seconds(10)));
    EXPECT_FALSE(model->live());
    EXPECT_EQ(model->snapshot().scope.key, "placeholder");
    EXPECT_TRUE(model->viewedPaths().empty());
    EXPECT_FALSE(model->prDetails().has_value());
    EXPECT_EQ(model->status().rfind("Live", 0), std::string::npos) << model->status();
    EXPECT_NE(model->status(), statusDuringLoad);
    EXPECT_FALSE(model->busy());
}

TEST_F(ReviewModelEngineTest, APostedReviewIsTheLastReviewWithoutARefresh)
{
    const auto catalog = [](const char* commitSha, const char* state, int newCommits) {
        return nlohmann::json{{"result",
                               {{"commits", nlohmann::json::array()},
                                {"lastReview",
                                 {{"commitSha", commitSha},
                                  {"submittedAt", "2026-01-02T03:04:05Z"},
                                  {"state", state},
                                  {"available", true},
                                  {"newCommits", newCommits}}}}}};
    };
    engine.method("list_commits")
        = nlohmann::json::array({catalog("1111111111111111111111111111111111111111", "COMMENTED", 2),
                                 catalog("2222222222222222222222222222222222222222", "APPROVED", 0)});
    engine.method("submit_review")
        = {{"result", {{"url", "https://github.com/acme/widgets/pull/7#pullrequestreview-9"}}}};
    auto model = loaded();
    const auto lastReview = [&] {
        return model->ranges()->catalog().value_or(CommitCatalog{}).lastReview;
    };
    ASSERT_TRUE(lastReview().has_value());
    EXPECT_EQ(lastReview()->status(), "2 new commits since your review");

    model->submission()->open(model->snapshot().scope, "Add widget sizes", std::nullopt, {});
    model->submission()->setDecision(ReviewSubmissionModel::Decision::approve);
    blockOn(model->submission()->submitButtonTapped());
    ASSERT_TRUE(model->submission()->resultURL().has_value()) << model->submission()->error().value_or("");

    ASSERT_TRUE(waitUntil("the commit catalog was loaded again",
                          [&] { return engine.count("list_commits") == 2 && !model->ranges()->loadingCatalog(); }));
    ASSERT_TRUE(lastReview().has_value());
    EXPECT_EQ(lastReview()->state, "APPROVED");
    EXPECT_EQ(lastReview()->status(), "No new commits since your review");
    EXPECT_FALSE(model->ranges()->sinceReview().has_value());
}

TEST_F(ReviewModelEngineTest, DisconnectIsShownTwiceAndKeepsTheReview)
{
    engine.method("sync_viewed") = nlohmann::json::array(
        {engine.method("sync_viewed"),
         {{"result", {{"viewedPaths", {}}, {"changedPaths", {}}}}, {"after", {{{"exit", 3}}}}}});
    auto model = loaded();
    std::vector<std::string> messages;
    const auto observer = engine.client()->addObserver([](const TypedEngineEvent&) {},
                                                       [&](const std::string& m) { messages.push_back(m); });
    blockOn(model->refreshViewedButtonTapped());
    ASSERT_TRUE(runMainLoopUntil([&] { return messages.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(model->environmentMessage(), "Engine disconnected");
    EXPECT_EQ(model->error(), messages.back());
    EXPECT_EQ(model->agent()->status(), "Engine disconnected");
    EXPECT_TRUE(model->live());
    EXPECT_EQ(model->snapshot().scope.key, "s1-fixture");
    engine.client()->removeObserver(observer);
}

// However the link dropped, once an engine is connected again the window
// says so everywhere: no disconnect error beside a "Connected" status bar.
struct DropCase {
    const char* name;
    bool engineExits; // else the browser's "Reconnect to Engine" stops it
};

class EngineReconnect : public ReviewModelEngineTest, public testing::WithParamInterface<DropCase> {};

TEST_P(EngineReconnect, LeavesNoDisconnectBehind)
{
    if (GetParam().engineExits) {
        engine.method("sync_viewed") = nlohmann::json::array(
            {engine.method("sync_viewed"),
             {{"result", {{"viewedPaths", {}}, {"changedPaths", {}}}}, {"after", {{{"exit", 3}}}}}});
    }
    auto model = loaded();
    const std::string connected = model->environmentMessage();
    const std::string agentIdle = model->agent()->status();
    if (GetParam().engineExits) {
        blockOn(model->refreshViewedButtonTapped());
    } else {
        engine.client()->stop(true);
    }
    ASSERT_TRUE(waitUntil("the window showed the disconnect", [&] { return model->engineDisconnected(); }));
    EXPECT_EQ(model->environmentMessage(), "Engine disconnected");
    EXPECT_TRUE(model->error().has_value());

    // As the browser's reconnect does after stopping the engine.
    blockOn(engine.client()->connect());
    ASSERT_TRUE(engine.client()->isConnected());
    EXPECT_FALSE(model->engineDisconnected());
    EXPECT_FALSE(model->error().has_value()) << *model->error();
    EXPECT_EQ(model->environmentMessage(), connected);
    EXPECT_TRUE(model->live());
    EXPECT_EQ(model->agent()->status(), agentIdle);
    EXPECT_FALSE(model->agent()->error().has_value());
}

INSTANTIATE_TEST_SUITE_P(Drops, EngineReconnect,
                         testing::Values(DropCase{"EngineExited", true}, DropCase{"ReconnectAction", false}),
                         test::rowName);

TEST_F(ReviewModelEngineTest, DraftsChangedReloadsDraftsOfTheOwnScopeOnly)
{
    auto event = [](const char* scope) {
        return nlohmann::json{
            {"event", {{"scopeKey", scope}, {"sessionId", ""}, {"event", "drafts://changed"}, {"payload", nullptr}}}};
    };
    engine.method("report_view_state") = nlohmann::json::array(
        {{{"result", true}, {"after", {event("s1-fixture")}}}, {{"result", true}, {"after", {event("s1-other")}}}});
    auto model = loaded();
    const auto before = engine.count("list_drafts");
    model->navigateFile(1);
    ASSERT_TRUE(engine.waitUntilQuiet());
    EXPECT_EQ(engine.count("list_drafts"), before + 1);
    model->navigateFile(-1);
    ASSERT_TRUE(engine.waitUntilQuiet());
    EXPECT_EQ(engine.count("list_drafts"), before + 1);

    model->windowWillClose();
    EXPECT_FALSE(model->engineObserver().has_value());
    model->attachEngineObserver();
    EXPECT_FALSE(model->engineObserver().has_value()) << "a closing window listens to nothing";
}

TEST_F(ReviewModelEngineTest, HiddenWhitespaceLoadsItsOwnVariant)
{
    engine.method("get_diff")
        = nlohmann::json::array({engine.method("get_diff"),
                                 {{"result",
                                   {{"scopeKey", "s1-fixture"},
                                    {"patch", ""},
                                    {"files", {engine.method("get_diff")["result"]["files"][0]}}}}}});
    auto model = loaded();
    ASSERT_TRUE(model->canSetViewed());
    // The pull request's own diff is shown where it lies, never copied.
    EXPECT_EQ(&*model->displayedSnapshot(), &model->snapshot());
    model->setHideWhitespace(true);
    ASSERT_TRUE(waitUntil("the whitespace variant is shown",
                          [&] { return !model->displayLoading() && engine.count("get_diff") == 2; }));
    ASSERT_TRUE(engine.waitUntilQuiet());
    EXPECT_EQ(engine.paramsOf("get_diff").at(1),
              (nlohmann::json{{"scopeKey", "s1-fixture"}, {"ignoreWhitespace", true}}));
    EXPECT_NE(&*model->displayedSnapshot(), &model->snapshot());
    const ReviewSnapshot shown = *model->displayedSnapshot();
    EXPECT_TRUE(std::regex_match(
        shown.scope.key,
        std::regex("s1-fixture:whitespace:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << shown.scope.key;
    EXPECT_EQ(shown.diff.files.size(), 1u);
    EXPECT_EQ(model->commentMode(), "none");
    EXPECT_FALSE(model->canSetViewed());
    EXPECT_EQ(model->displayedViewedCount(), 0u);
    // Reports never name a file while the mode is "none".
    model->navigateFile(1);
    ASSERT_TRUE(engine.waitUntilQuiet());
    for (const auto& params : engine.paramsOf("report_view_state")) {
        EXPECT_EQ(params["scopeKey"], "s1-fixture");
    }
    EXPECT_FALSE(engine.paramsOf("report_view_state").back().contains("recentFile"));

    model->setHideWhitespace(false);
    ASSERT_TRUE(waitUntil("the pull request's own diff is shown again",
                          [&] { return model->displayedScopeKey() == "s1-fixture"; }));
    EXPECT_EQ(model->commentMode(), "full");
}

TEST_F(ReviewModelEngineTest, CommitRangeShownThroughTheModel)
{
    engine.method("get_range_diff") = {
        {"result",
         {{"diff",
           {{"scopeKey", "s1-fixture"}, {"patch", ""}, {"files", {engine.method("get_diff")["result"]["files"][1]}}}},
          {"oldRev", "c1"},
          {"baseMergesRemoved", true}}}};
    engine.method("get_file_contents") = nlohmann::json::array(
        {FakeEngineScenario::error("No such revision."), {{"result", {{"path", "README.md"}, {"new", "range\n"}}}}});
    auto model = loaded();
    const auto revision = model->snapshotRevision();
    blockOn(model->ranges()->choose(CommitRangeChoice{"c1", "head", CommitRangeChoice::Kind::commits, {"c2"}}));
    ASSERT_TRUE(model->ranges()->active().has_value());
    EXPECT_EQ(model->displayedScopeKey(), "s1-fixture:range:" + model->ranges()->active()->id);
    EXPECT_NE(model->snapshotRevision(), revision);
    EXPECT_EQ(model->commentMode(), "new-side");
    EXPECT_FALSE(model->canSetViewed());
    EXPECT_EQ(model->selectedPath(), "README.md");
    EXPECT_EQ(model->displayedSnapshot()->scope.mergeBaseSha, "c1");
    // The status counts the files shown: the range's one.
    EXPECT_EQ(model->status(), "Live engine connection · acme/widgets #7 · 1 file");
    EXPECT_EQ(engine.paramsOf("get_range_diff").at(0),
              (nlohmann::json{{"scopeKey", "s1-fixture"},
                              {"from", "c1"},
                              {"to", "head"},
                              {"includeBaseMerges", false},
                              {"ignoreWhitespace", false}}));

    // The first load fails and is forgotten; the next call asks again.
    const auto key = model->displayedScopeKey();
    EXPECT_THROW(blockOn(model->fileContents(key, "README.md")), EngineFailure);
    const auto contents = blockOn(model->fileContents(key, "README.md"));
    EXPECT_EQ(contents.newText, "range\n");
    EXPECT_EQ(engine.paramsOf("get_file_contents").at(1),
              (nlohmann::json{{"scopeKey", "s1-fixture"},
                              {"path", "README.md"},
                              {"range", {{"oldRev", "c1"}, {"newRev", "head"}}}}));

    model->ranges()->showAllChanges();
    EXPECT_EQ(model->displayedScopeKey(), "s1-fixture");
    EXPECT_TRUE(model->canSetViewed());
    EXPECT_EQ(model->status(), kLive);
}

TEST_F(ReviewModelEngineTest, ConcurrentCallersShareOneContentLoad)
{
    engine.method("get_file_contents")["delayMs"] = 100;
    auto model = loaded();
    std::vector<FileContents> results;
    for (int i = 0; i < 2; ++i) {
        spawn([](Task<FileContents> load, std::vector<FileContents>* out) -> Task<void> {
            out->push_back(co_await std::move(load));
        }(model->fileContents("s1-fixture", "src/size.cpp"), &results));
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return results.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(engine.count("get_file_contents"), 1u);
    EXPECT_EQ(engine.paramsOf("get_file_contents").at(0),
              (nlohmann::json{{"scopeKey", "s1-fixture"}, {"path", "src/size.cpp"}}));
    // Kept: the next call needs no request.
    blockOn(model->fileContents("s1-fixture", "src/size.cpp"));
    EXPECT_EQ(engine.count("get_file_contents"), 1u);
    EXPECT_EQ(model->snapshot().contents.count("src/size.cpp"), 1u);
}

TEST_F(ReviewModelEngineTest, ContentLoadOfAReplacedViewIsCancelled)
{
    engine.method("get_file_contents")["delayMs"] = 200;
    auto model = loaded();
    const auto sent = engine.client()->nextID();
    std::optional<std::string> outcome;
    spawn([](Task<FileContents> load, std::optional<std::string>* out) -> Task<void> {
        try {
            co_await std::move(load);
            *out = "ok";
        } catch (const CancellationError&) {
            *out = "cancelled";
        }
    }(model->fileContents("s1-fixture", "src/size.cpp"), &outcome));
    // Closed before the answer can be handled: an answer is read on a later
    // turn than the one that sent its request.
    ASSERT_TRUE(waitUntil("the content request was sent", [&] { return engine.client()->nextID() > sent; }));
    model->windowWillClose();
    ASSERT_TRUE(waitUntil("the content load ended", [&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, "cancelled");
    // The late answer arrives and is dropped.
    ASSERT_TRUE(engine.waitUntilQuiet());
    EXPECT_EQ(engine.count("get_file_contents"), 1u);
    EXPECT_EQ(model->snapshot().contents.count("src/size.cpp"), 0u);
}

TEST_F(ReviewModelEngineTest, ViewedMarkGoesToThePullRequestsScope)
{
    auto model = loaded();
    blockOn(model->setViewed("s1-fixture", "src/size.cpp", true));
    EXPECT_EQ(engine.paramsOf("set_viewed").at(0),
              (nlohmann::json{{"scopeKey", "s1-fixture"}, {"path", "src/size.cpp"}, {"viewed", true}}));
    EXPECT_TRUE(model->viewedPaths().count("src/size.cpp"));
    EXPECT_TRUE(model->savingViewed().empty());
}

TEST_F(ReviewModelEngineTest, FailedSyncIsShownAndStaleOnesAreNot)
{
    engine.method("sync_viewed")
        = nlohmann::json::array({engine.method("sync_viewed"), FakeEngineScenario::error("GitHub is unreachable.")});
    auto model = loaded();
    blockOn(model->refreshViewedButtonTapped());
    EXPECT_EQ(model->viewedSyncError(), "GitHub is unreachable.");
    EXPECT_EQ(model->viewedPaths(), (std::set<std::string>{"README.md"}));
    EXPECT_FALSE(model->syncingViewed());
}

} // namespace
