// The browser model against the real engine on two fixture clones.

#include "BrowserTestSupport.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

class BrowserModelEngine : public testing::Test {
protected:
    void SetUp() override
    {
        // Checked before the engine is made: a skip in SetUp keeps the test body from running, so
        // no test touches the pointer while it is still null.
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
        engine = std::make_unique<BrowserEngine>();
    }

    std::unique_ptr<BrowserEngine> engine;
};

TEST_F(BrowserModelEngine, ConnectReportsTheEnvironmentAndClearsAStaleSelection)
{
    auto& model = *engine->model;
    // No clone has been added, so this id matches nothing, and connecting has to clear it rather
    // than leave a filter on a missing clone.
    model.setSelectedRepoID("gone");
    blockOn(model.connect());
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.error());
    ASSERT_TRUE(model.environment());
    EXPECT_EQ(model.environmentMessage(), "Engine connected \u00b7 Git and GitHub authentication ready");
    EXPECT_TRUE(model.repos().empty());
    EXPECT_FALSE(model.selectedRepoID());
}

TEST_F(BrowserModelEngine, TwoClonesListTheirOpenPullRequestsWithSignals)
{
    engine->addBoth();
    blockOn(engine->model->refreshPRsButtonTapped());
    auto& model = *engine->model;
    EXPECT_TRUE(model.failures().empty());
    // Newest first across both clones; closed and merged ones are not open.
    EXPECT_EQ(engine->numbers(), (std::vector<std::int64_t>{12, 120, 8, 21, 7, 22}));
    // The signal comes from the review statuses, and a pull request without one has no signal at
    // all rather than an empty text. Numbers 7 and 8 belong to the widgets clone, the other four
    // to gadgets.
    EXPECT_EQ(engine->row(12)->signal, "Review requested");
    EXPECT_EQ(engine->row(7)->signal, "Re-review requested");
    EXPECT_EQ(engine->row(21)->signal, "Updated since your review");
    EXPECT_FALSE(engine->row(22)->signal);
    EXPECT_FALSE(engine->row(120)->signal);
    EXPECT_EQ(engine->row(12)->repo.name, "gadgets");
    EXPECT_EQ(model.repositoryTitle(), "All repositories");
}

TEST_F(BrowserModelEngine, StatesAreAskedOfTheEngine)
{
    engine->addBoth();
    auto& model = *engine->model;
    model.setPRState("closed");
    blockOn(model.refreshPRsButtonTapped());
    auto closed = engine->numbers();
    // Sorted because only the set of numbers matters here, not the order of the rows.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::int64_t>{4, 5, 9}));
    model.setPRState("merged");
    blockOn(model.refreshPRsButtonTapped());
    auto merged = engine->numbers();
    std::sort(merged.begin(), merged.end());
    EXPECT_EQ(merged, (std::vector<std::int64_t>{2, 3}));
}

TEST_F(BrowserModelEngine, OneCloneFailingToListLeavesTheOthersRowsAndOneLine)
{
    engine->addBoth();
    // The name after the colon limits the failure to one clone's listing; the plain "listPRs" used
    // further down names no clone.
    engine->inject("listPRs:acme/gadgets", {{"message", "GitHub is unreachable."}});
    auto& model = *engine->model;
    blockOn(model.refreshPRsButtonTapped());
    EXPECT_EQ(model.failures(), (std::vector<std::string>{"acme/gadgets: GitHub is unreachable."}));
    // The two rows of the widgets clone remain. The failure is reported as one line for its clone
    // and does not become the model's overall error.
    EXPECT_EQ(engine->numbers(), (std::vector<std::int64_t>{8, 7}));
    EXPECT_FALSE(model.error());
}

TEST_F(BrowserModelEngine, StatusesAndDraftCountsFailSilently)
{
    engine->addBoth();
    // Both extras fail, one with an error and one by refusal. The rows must still come, all six,
    // with no signal and a count of 0, and neither failure may be reported.
    engine->inject("review_statuses", {{"message", "No statuses today."}});
    engine->refuse(EngineMethod::draftCounts);
    auto& model = *engine->model;
    blockOn(model.refreshPRsButtonTapped());
    EXPECT_EQ(model.rows().size(), 6u);
    for (const auto& row : model.rows()) {
        EXPECT_FALSE(row.signal) << row.pr.number;
        EXPECT_EQ(row.draftCount, 0);
    }
    EXPECT_TRUE(model.failures().empty());
    EXPECT_FALSE(model.error());
}

TEST_F(BrowserModelEngine, AStateChangeDuringAReloadDropsTheStaleResult)
{
    engine->addBoth();
    // Holds the listing back for 300 ms, so the state changes while the first reload is still
    // under way.
    engine->inject("listPRs", {{"delayMs", 300}});
    auto& model = *engine->model;
    bool firstDone = false;
    // The task and the flag are parameters, not captures: a coroutine keeps its parameters in its
    // own frame, while the lambda object is a temporary that is gone once this statement ends. The
    // flag itself outlives the coroutine because the test waits for it.
    spawn([](Task<void> reload, bool* done) -> Task<void> {
        co_await std::move(reload);
        *done = true;
    }(model.refreshPRsButtonTapped(), &firstDone));
    model.setPRState("closed");
    // Changing the state empties the rows at once, before any answer arrives.
    EXPECT_TRUE(model.rows().empty());
    ASSERT_TRUE(engine->until([&] { return firstDone; }));
    // The open pull requests arrived for a state no longer shown.
    EXPECT_TRUE(model.rows().empty());
    // Dropping the stale answer must not block later ones: this reload asks for the closed state
    // and brings 4, 5 and 9.
    blockOn(model.refreshPRsButtonTapped());
    for (const auto& row : model.rows()) {
        EXPECT_TRUE(row.pr.number == 4 || row.pr.number == 5 || row.pr.number == 9) << row.pr.number;
    }
    EXPECT_EQ(model.rows().size(), 3u);
}

// Only the state filter and the selected clone outlive a browser model: a
// later one on the same preferences starts with the state kept and the sort,
// search and filters at their defaults; the sort is never written.
TEST_F(BrowserModelEngine, TheSortIsNotKeptAcrossLaunches)
{
    // Shared by both models, standing for what one launch leaves to the next.
    auto preferences = ReviewPreferences::makeNonPersisting();
    auto first = PRBrowserModel::create(engine->client, nullptr, preferences);
    first->setPRState("closed");
    first->setSort("title");
    first->setSearch("fix");
    EXPECT_EQ(preferences->value().toJson().count("prSort"), 0u);
    auto next = PRBrowserModel::create(engine->client, nullptr, preferences);
    EXPECT_EQ(next->prState(), "closed");
    EXPECT_EQ(next->filters().sort, "updated");
    EXPECT_EQ(next->filters().search, "");
}

TEST_F(BrowserModelEngine, ASelectedCloneTheEngineNoLongerKnowsFailsWithItsId)
{
    engine->addBoth();
    auto& model = *engine->model;
    model.setSelectedRepoID("missing-id");
    blockOn(model.refreshPRsButtonTapped());
    ASSERT_EQ(model.failures().size(), 1u);
    // A known clone's line starts with owner and name, as in "acme/gadgets: "; with neither known,
    // the slash is followed by the id.
    EXPECT_EQ(model.failures()[0].rfind("/missing-id: ", 0), 0u) << model.failures()[0];
}

TEST_F(BrowserModelEngine, DraftsChangedUpdatesTheCountsInPlace)
{
    engine->addBoth();
    auto& model = *engine->model;
    blockOn(model.refreshPRsButtonTapped());
    // The baseline, so that the 1 awaited below can only come from the new draft.
    ASSERT_EQ(engine->row(7)->draftCount, 0);
    // A draft written through the engine, as a review window would.
    const auto scope = blockOn(sendEngineRequest(engine->client, EngineRequestPath::browser, EngineMethod::openPR,
                                                 nlohmann::json{{"repoId", engine->widgets}, {"prNumber", 7}}));
    // createDraft addresses the review by this key, which the openPR answer supplies, so the pull
    // request has to be opened first.
    const std::string scopeKey = scope.json()["scope"]["key"];
    blockOn(sendEngineRequest(
        engine->client, EngineRequestPath::browser, EngineMethod::createDraft,
        nlohmann::json{
            {"scopeKey", scopeKey}, {"path", "src/app.txt"}, {"line", 5}, {"side", "RIGHT"}, {"body", "Why three?"}}));
    // No reload is asked for after the draft is written; the count has to follow from the engine's
    // change event, without turning the model busy.
    ASSERT_TRUE(engine->until([&] { return engine->row(7) && engine->row(7)->draftCount == 1; }));
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.error());
}

// Hundreds of change events (an agent writing drafts) while the counts are
// asked for: one pass over the clones runs at a time, and the events during
// it share one more pass, which sees the newest counts.
TEST_F(BrowserModelEngine, ChangesDuringACountPassShareOneMorePass)
{
    engine->addBoth();
    auto& model = *engine->model;
    blockOn(model.refreshPRsButtonTapped());
    // Taken after the reload, so requests sent up to then are not counted against the passes
    // below.
    const int before = engine->sent(EngineMethod::draftCounts);
    const auto scope = blockOn(sendEngineRequest(engine->client, EngineRequestPath::browser, EngineMethod::openPR,
                                                 nlohmann::json{{"repoId", engine->widgets}, {"prNumber", 7}}));
    const std::string scopeKey = scope.json()["scope"]["key"];
    for (int i = 0; i < 300; ++i) {
        // Started without waiting, so the calls pile up on the first pass instead of running one
        // after another.
        spawn(model.refreshDraftCounts());
    }
    blockOn(sendEngineRequest(
        engine->client, EngineRequestPath::browser, EngineMethod::createDraft,
        nlohmann::json{
            {"scopeKey", scopeKey}, {"path", "src/app.txt"}, {"line", 5}, {"side", "RIGHT"}, {"body", "Why three?"}}));
    ASSERT_TRUE(engine->until([&] { return engine->row(7) && engine->row(7)->draftCount == 1; }));
    // With two clones, the running pass and the shared one make 2 + 2 = 4 requests, and a pass for
    // the draft's event makes 6 at most. A pass for each of the 300 calls would make 600.
    ASSERT_TRUE(engine->until([&] { return engine->sent(EngineMethod::draftCounts) - before >= 4; }));
    // Two clones a pass; the draft's own change event may add a pass.
    EXPECT_LE(engine->sent(EngineMethod::draftCounts) - before, 6);
}

TEST_F(BrowserModelEngine, ACloneWithAnOpenReviewWindowIsNotRemoved)
{
    engine->addBoth();
    auto& model = *engine->model;
    model.setSelectedRepoID(engine->widgets);
    model.insertOpenWindow(ReviewWindowKey{engine->widgets, 7});
    EXPECT_FALSE(model.canRemoveClone());
    EXPECT_FALSE(model.removableRepo());
    // The refusal has to sit in removeClone itself, not only in canRemoveClone, so a direct call
    // leaves both clones in place as well.
    blockOn(model.removeClone(engine->widgets));
    EXPECT_EQ(model.repos().size(), 2u);

    model.removeOpenWindow(ReviewWindowKey{engine->widgets, 7});
    ASSERT_TRUE(model.canRemoveClone());
    blockOn(model.removeClone(engine->widgets));
    ASSERT_EQ(model.repos().size(), 1u);
    EXPECT_EQ(model.repos()[0].id, engine->gadgets);
    // The removed clone was the selected one, so the selection has to go with it.
    EXPECT_FALSE(model.selectedRepoID());
}

TEST_F(BrowserModelEngine, AddingTheSelectedCloneAgainKeepsTheRows)
{
    const auto id = engine->add(engine->fixture.repo.clone);
    auto& model = *engine->model;
    blockOn(model.refreshPRsButtonTapped());
    ASSERT_FALSE(model.rows().empty());
    // The same folder gives the same id back, so the clone is not listed as a new one, and the
    // loaded rows stay without another reload.
    EXPECT_EQ(engine->add(engine->fixture.repo.clone), id);
    EXPECT_FALSE(model.rows().empty());
}

struct NumberCase {
    const char* name;
    const char* typed;
    bool opens;
};

class OpenByNumber : public BrowserModelEngine, public testing::WithParamInterface<NumberCase> {};

TEST_P(OpenByNumber, OpensOnlyAnIntegerOfOneOrMoreInTheSelectedClone)
{
    // Adding leaves the clone selected, which opening by number depends on; the expected key
    // carries this id.
    const auto id = engine->add(engine->fixture.repo.clone);
    auto& model = *engine->model;
    std::vector<ReviewWindowKey> opened;
    model.openReview = [&](ReviewWindowKey key) {
        opened.push_back(key);
    };
    model.setNumber(GetParam().typed);
    model.openNumberButtonTapped();
    if (GetParam().opens) {
        EXPECT_EQ(opened, (std::vector<ReviewWindowKey>{{id, 12}}));
    } else {
        EXPECT_TRUE(opened.empty());
    }
    // Without a selected clone nothing opens.
    opened.clear();
    // The typed number is left as it was, so for the rows that opened above, the missing selection
    // is the only reason nothing opens now.
    model.setSelectedRepoID(std::nullopt);
    model.openNumberButtonTapped();
    EXPECT_TRUE(opened.empty());
}

// The whole text has to be a number: "+12" reads as 12, but a leading space or a trailing letter
// rejects it. "0" and "-12" are integers and fail only for being below one.
INSTANTIATE_TEST_SUITE_P(Typed, OpenByNumber,
                         testing::Values(NumberCase{"twelve", "12", true}, NumberCase{"plus_twelve", "+12", true},
                                         NumberCase{"leading_space", " 12", false},
                                         NumberCase{"letter_after", "12a", false}, NumberCase{"zero", "0", false},
                                         NumberCase{"negative", "-12", false}, NumberCase{"empty", "", false}),
                         test::rowName);

TEST_F(BrowserModelEngine, OpenOpensOnlyAVisibleSelection)
{
    engine->addBoth();
    auto& model = *engine->model;
    blockOn(model.refreshPRsButtonTapped());
    std::vector<ReviewWindowKey> opened;
    model.openReview = [&](ReviewWindowKey key) {
        opened.push_back(key);
    };
    model.setSelectedKey(ReviewWindowKey{engine->gadgets, 120});
    // The search hides number 120 without clearing the selection, so emptying the search is enough
    // to make the same selection open.
    model.setSearch("login");
    model.openButtonTapped();
    EXPECT_TRUE(opened.empty());
    model.setSearch("");
    model.openButtonTapped();
    EXPECT_EQ(opened, (std::vector<ReviewWindowKey>{{engine->gadgets, 120}}));
}

TEST_F(BrowserModelEngine, TheEngineLeavingShowsTheDisconnect)
{
    blockOn(engine->model->connect());
    // Kept for the comparison at the end: losing the engine changes the message and sets the
    // error, while the last reported environment stays.
    const auto environment = engine->model->environment();
    engine->client->stop(true);
    ASSERT_TRUE(engine->until([&] { return engine->model->error().has_value(); }));
    EXPECT_EQ(engine->model->environmentMessage(), "Engine disconnected");
    EXPECT_EQ(engine->model->environment(), environment);
}

} // namespace
