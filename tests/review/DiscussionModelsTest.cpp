// The discussion sub-models the review model owns, against a scripted
// request function: stale answers, filtering, and the uncertain outcome of
// writes that reach GitHub.

#include "discussion/ReviewDataModel.h"
#include "discussion/ReviewFeedbackModel.h"
#include "discussion/ReviewSubmissionModel.h"
#include "discussion/ThreadReplyModel.h"

#include "ReviewModelTestSupport.h"
#include "ScriptedRequest.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <glib.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// The defaults make a top-level draft that can still be submitted. Tests vary one field at a time:
// another scopeKey makes it outdated, the state "submitted" makes it posted, and replyTo makes it
// an answer to a thread.
nlohmann::json modelDraft(const std::string& id, const std::string& scopeKey, const std::string& state = "local_draft",
                          std::optional<std::string> replyTo = std::nullopt)
{
    ReviewDraft d{id,
                  scopeKey,
                  "src/a.cpp",
                  3,
                  std::nullopt,
                  LineSelection::Side::right,
                  "Body",
                  "reviewer",
                  state,
                  std::move(replyTo),
                  "2026-01-01T00:00:00Z"};
    return d.toJson();
}

// The extra braces around the single comment make "comments" a JSON array with one object in it.
nlohmann::json modelThread(const std::string& id, bool resolved = false)
{
    return {{"id", id},
            {"path", "src/a.cpp"},
            {"line", 3},
            {"side", "RIGHT"},
            {"isResolved", resolved},
            {"isOutdated", false},
            {"comments", {{{"id", "c1"}, {"author", "octo"}, {"body", "Why?"}, {"createdAt", "2026-01-01"}}}}};
}

// --- Review data ------------------------------------------------------------

class ReviewDataModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The snapshot already holds thread "t1", so tests can read threads without going live or
        // answering a request.
        auto snapshot = snapshotWith({"src/a.cpp"});
        snapshot.threads.push_back(ReviewThread::fromJson(modelThread("t1")));
        model = ReviewDataModel::create(snapshot, request.function());
    }

    // Goes live; answers nothing of the full reload it starts.
    void goLive()
    {
        // Leaves five requests open; each test answers just those it is about and addresses them
        // through indexOf().
        model->reviewChanged(snapshotWith({"src/a.cpp"}), true);
        ScriptedRequest::settle();
    }

    // Finds the nth request of one method, counted from 0 in the order sent. Loads of several
    // resources interleave, so a fixed index would tie a test to the order of unrelated requests.
    std::size_t indexOf(const std::string& method, std::size_t nth = 0)
    {
        for (std::size_t i = 0; i < request.count(); ++i) {
            // The decrement runs only on a method match, because && stops at a mismatch. With nth
            // = 1 the first match compares 1 with 0 and leaves 0, so the second match is the one
            // returned.
            if (request.at(i).method == method && nth-- == 0) {
                return i;
            }
        }
        // A load that was not sent fails the test here, instead of passing a wrong index on to the
        // request.
        throw std::runtime_error("no such request");
    }

    ScriptedRequest request;
    std::shared_ptr<ReviewDataModel> model;
};

TEST_F(ReviewDataModelTest, OfflineShowsTheSnapshotAndSendsNothing)
{
    EXPECT_EQ(model->threads().size(), 1u);
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::agent);
    // Offline, this must end without marking the resource as loading, as no answer would come to
    // clear the mark.
    start(model->refresh(ReviewDataModel::Resource::threads));
    EXPECT_EQ(request.count(), 0u);
    EXPECT_TRUE(model->loading().empty());
}

TEST_F(ReviewDataModelTest, LiveReviewLoadsAllFive)
{
    goLive();
    std::vector<std::string> methods;
    for (const auto& call : request.calls()) {
        methods.push_back(call->method);
    }
    // The order is part of the check, and the lines below rely on it: request 0 loads the threads,
    // keyed by repository and pull request number, and request 2 loads the drafts, keyed by scope.
    EXPECT_EQ(
        methods,
        (std::vector<std::string>{"get_threads", "get_checks", "list_drafts", "list_notes", "list_outdated_drafts"}));
    EXPECT_EQ(request.at(0).params, (nlohmann::json{{"repoId", "repo-1"}, {"prNumber", 7}}));
    EXPECT_EQ(request.at(2).params, (nlohmann::json{{"scopeKey", "s1-key"}}));
    EXPECT_EQ(model->loading().size(), 5u);
}

TEST_F(ReviewDataModelTest, DraftListsKeepTheirOwnScopeAndState)
{
    goLive();
    // Both loads get the same three drafts, so the split is the model's work. The current list
    // keeps the local draft of its own scope, the outdated list keeps the one of another scope,
    // and the submitted draft shows in neither.
    const auto all = nlohmann::json::array(
        {modelDraft("mine", "s1-key"), modelDraft("other", "s1-old"), modelDraft("posted", "s1-key", "submitted")});
    request.succeed(indexOf("list_drafts"), all);
    request.succeed(indexOf("list_outdated_drafts"), all);
    ASSERT_EQ(model->drafts().size(), 1u);
    EXPECT_EQ(model->drafts()[0].id, "mine");
    ASSERT_EQ(model->outdatedDrafts().size(), 1u);
    EXPECT_EQ(model->outdatedDrafts()[0].id, "other");
}

TEST_F(ReviewDataModelTest, AnswerAfterAReviewChangeIsDropped)
{
    goLive();
    // Taken before the second review change, which sends a list_drafts of its own; the older
    // request is the one to be ignored.
    const auto late = indexOf("list_drafts");
    model->reviewChanged(snapshotWith({"src/a.cpp"}), true);
    ScriptedRequest::settle();
    request.fail(late, std::make_exception_ptr(EngineFailure("Too late.")));
    EXPECT_FALSE(model->errors().count(ReviewDataModel::Resource::drafts));
    // Still loading, because the request of the second review change is unanswered; the late
    // failure must not end that load.
    EXPECT_TRUE(model->loading().count(ReviewDataModel::Resource::drafts));
}

TEST_F(ReviewDataModelTest, OnlyTheNewestOfTwoLoadsLands)
{
    goLive();
    // Threads are requested again although the first load is still open, so two get_threads
    // requests are in flight. Drafts behave differently, as the next test shows.
    start(model->refresh(ReviewDataModel::Resource::threads));
    request.succeed(indexOf("get_threads", 1), nlohmann::json::array({modelThread("new")}));
    EXPECT_FALSE(model->loading().count(ReviewDataModel::Resource::threads));
    // The older request ends last. Taking its answer would put "old" over the newer data.
    request.succeed(indexOf("get_threads", 0), nlohmann::json::array({modelThread("old")}));
    ASSERT_EQ(model->threads().size(), 1u);
    EXPECT_EQ(model->threads()[0].id, "new");
}

// An agent writing hundreds of drafts sends a change event for each: the
// drafts are loaded once at a time, and the changes during a load share one
// more, whose answer lands.
TEST_F(ReviewDataModelTest, ChangesDuringADraftsLoadShareOneMoreLoad)
{
    goLive();
    const auto countDraftLoads = [&] {
        return std::count_if(request.calls().begin(), request.calls().end(),
                             [](const auto& call) { return call->method == "list_drafts"; });
    };
    // Ends the load from goLive(), so the first change below finds nothing in flight and starts
    // load 2.
    request.succeed(indexOf("list_drafts"), nlohmann::json::array());
    for (int i = 0; i < 300; ++i) {
        model->resourceChanged(ReviewDataModel::Resource::drafts);
    }
    ScriptedRequest::settle();
    EXPECT_EQ(countDraftLoads(), 2) << "one load for the first change, in flight";
    // The answer itself starts the waiting load, which is why the count is checked without a
    // settle() in between.
    request.succeed(indexOf("list_drafts", 1), nlohmann::json::array({modelDraft("first", "s1-key")}));
    EXPECT_EQ(countDraftLoads(), 3) << "the 299 later changes share one load";
    // Arrives while load 3 runs, so it is only noted; the answer to load 3 then starts load 4.
    model->resourceChanged(ReviewDataModel::Resource::drafts);
    ScriptedRequest::settle();
    EXPECT_EQ(countDraftLoads(), 3);
    request.succeed(indexOf("list_drafts", 2),
                    nlohmann::json::array({modelDraft("first", "s1-key"), modelDraft("second", "s1-key")}));
    ASSERT_EQ(countDraftLoads(), 4) << "a change during the second load";
    // No change came during load 4, so its answer ends the chain and its three drafts are the ones
    // shown.
    request.succeed(indexOf("list_drafts", 3),
                    nlohmann::json::array({modelDraft("first", "s1-key"), modelDraft("second", "s1-key"),
                                           modelDraft("third", "s1-key")}));
    EXPECT_EQ(countDraftLoads(), 4);
    EXPECT_EQ(model->drafts().size(), 3u);
    EXPECT_FALSE(model->loading().count(ReviewDataModel::Resource::drafts));

    // A change after the loads ended loads again at once.
    model->resourceChanged(ReviewDataModel::Resource::drafts);
    ScriptedRequest::settle();
    EXPECT_EQ(countDraftLoads(), 5);

    // A review change drops what was waiting: the new review loads afresh.
    model->resourceChanged(ReviewDataModel::Resource::drafts);
    // Load 5 is open and one change waits behind it. The review change starts load 6, and the
    // answer to load 5 must not start a seventh for the change that was waiting.
    model->reviewChanged(snapshotWith({"src/a.cpp"}), true);
    ScriptedRequest::settle();
    request.succeed(indexOf("list_drafts", 4), nlohmann::json::array());
    EXPECT_EQ(countDraftLoads(), 6) << "only the new review's own load";
}

using quillet::test::PrintTo;

struct ChecksCase {
    const char* name;
    // The whole answer to get_checks. It need not be a list, so a malformed answer can be a row
    // too.
    nlohmann::json result;
    const char* summary;
    const char* symbol;
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CheckSummaries : public ReviewDataModelTest, public testing::WithParamInterface<ChecksCase> {};

TEST_P(CheckSummaries, ReadAsListed)
{
    goLive();
    request.succeed(indexOf("get_checks"), GetParam().result);
    EXPECT_EQ(model->checkSummary(), GetParam().summary);
    EXPECT_EQ(model->checkSymbol(), GetParam().symbol);
}

// A check without a conclusion leaves the key out altogether rather than sending null.
nlohmann::json check(const char* status, std::optional<const char*> conclusion)
{
    nlohmann::json c = {{"name", "ci"}, {"status", status}};
    if (conclusion) {
        c["conclusion"] = *conclusion;
    }
    return c;
}

// A failure outranks unfinished checks: one failed, one in progress and one queued read "1 failed
// · 3 checks", with no pending count. Without a failure the unfinished ones are counted, as in "1
// pending · 2 checks", where the second number is the whole list. The braces in the last row make
// an object instead of an array, which must read as unavailable and not as no checks.
INSTANTIATE_TEST_SUITE_P(
    Rows, CheckSummaries,
    testing::Values(
        ChecksCase{"none", nlohmann::json::array(), "No checks", "checklist"},
        ChecksCase{"failed_and_running",
                   {check("completed", "failure"), check("in_progress", std::nullopt), check("queued", std::nullopt)},
                   "1 failed · 3 checks",
                   "xmark.circle.fill"},
        ChecksCase{
            "running", {check("completed", "success"), check("queued", std::nullopt)}, "1 pending · 2 checks", "clock"},
        ChecksCase{"all_passed",
                   {check("completed", "success"), check("completed", "success"), check("completed", "success")},
                   "3 checks completed",
                   "checklist"},
        ChecksCase{"not_a_list", {{"name", "ci"}}, "Checks unavailable", "exclamationmark.triangle"}),
    test::rowName);

TEST_F(ReviewDataModelTest, ShowThreadRevealsIt)
{
    // "t1" is unresolved, so this filter does not cover it and revealing it has to reset the
    // filter. An unknown id must leave the filter as it was.
    model->setFilter(ReviewDataModel::ThreadFilter::resolved);
    EXPECT_FALSE(model->showThread("missing").has_value());
    EXPECT_EQ(model->filter(), ReviewDataModel::ThreadFilter::resolved);
    ASSERT_TRUE(model->showThread("t1").has_value());
    EXPECT_EQ(model->filter(), ReviewDataModel::ThreadFilter::all);
    EXPECT_EQ(model->tab(), ReviewDataModel::Tab::threads);
    EXPECT_EQ(model->selectedThreadID(), "t1");
    EXPECT_TRUE(model->expandedThreads().count("t1"));
}

// --- Thread replies --------------------------------------------------------

class ThreadReplyModelTest : public testing::Test {
protected:
    // Leaves each test with a post in flight as request 0, so the tests differ in how that one
    // request is answered.
    void SetUp() override
    {
        model = ThreadReplyModel::create(request.function());
        model->onReplied = [this](const ReviewThread& t) {
            replied.push_back(t.id);
        };
        model->open(ThreadReplyPreview{"preview-1", snapshotWith({}).scope, ReviewThread::fromJson(modelThread("t1")),
                                       std::nullopt, true});
        model->setBody("Thanks, fixed.");
        start(model->postButtonTapped());
        ASSERT_EQ(request.count(), 1u);
        EXPECT_TRUE(model->submitting());
    }

    ScriptedRequest request;
    std::shared_ptr<ThreadReplyModel> model;
    std::vector<std::string> replied;
};

TEST_F(ThreadReplyModelTest, PostedReplyUpdatesTheThread)
{
    EXPECT_EQ(request.at(0).params,
              (nlohmann::json{{"scopeKey", "s1-key"}, {"threadId", "t1"}, {"body", "Thanks, fixed."}}));
    request.succeed(0, modelThread("t1"));
    EXPECT_TRUE(model->posted());
    EXPECT_FALSE(model->submitting());
    EXPECT_EQ(replied, (std::vector<std::string>{"t1"}));
    // The body is still the one just sent, so an open gate here would let a second tap post the
    // same reply again.
    EXPECT_FALSE(model->canPost());
}

struct ReplyFailure {
    const char* name;
    // Answers request 0, the post that SetUp() started.
    std::function<void(ScriptedRequest&)> answer;
    const char* error;
    // True when the reply may have reached GitHub, in which case posting again could put it there
    // twice.
    bool uncertain;
};

class ReplyFailures : public ThreadReplyModelTest, public testing::WithParamInterface<ReplyFailure> {};

// Another try is offered just when the outcome is certain, so canPost() is the exact opposite of
// uncertain in these rows. onReplied must stay uncalled, since none of the answers gives a usable
// thread.
TEST_P(ReplyFailures, AreCertainOnlyWhenRefused)
{
    GetParam().answer(request);
    EXPECT_EQ(model->error(), GetParam().error);
    EXPECT_EQ(model->uncertain(), GetParam().uncertain);
    EXPECT_FALSE(model->submitting());
    EXPECT_TRUE(replied.empty());
    EXPECT_EQ(model->canPost(), !GetParam().uncertain);
}

// The second argument "validation" marks a refusal that applied nothing, so the reply may be
// posted again. A failure without it leaves open what reached GitHub. So does a success that names
// thread "t2" when the reply went to "t1".
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyFailures,
    testing::Values(ReplyFailure{"refused",
                                 [](ScriptedRequest& r) {
                                     r.fail(0,
                                            std::make_exception_ptr(EngineFailure("The body is blank.", "validation")));
                                 },
                                 "The body is blank.", false},
                    ReplyFailure{"disconnected",
                                 [](ScriptedRequest& r) {
                                     r.fail(0, std::make_exception_ptr(EngineFailure("Engine connection closed.")));
                                 },
                                 "Engine connection closed.", true},
                    ReplyFailure{"other_thread", [](ScriptedRequest& r) { r.succeed(0, modelThread("t2")); },
                                 "The reply result did not match this thread. Check GitHub before trying again.",
                                 true}),
    test::rowName);

TEST_F(ThreadReplyModelTest, ResultAfterAReviewChangeIsDropped)
{
    model->reviewChanged();
    EXPECT_TRUE(model->submitting()) << "kept until the post ends";
    // The same failure counts as uncertain in the "disconnected" row. After a review change it
    // just ends the submitting state, and neither an error nor a warning carries over to the new
    // review.
    request.fail(0, std::make_exception_ptr(EngineFailure("Engine connection closed.")));
    EXPECT_FALSE(model->submitting());
    EXPECT_FALSE(model->uncertain());
    EXPECT_FALSE(model->error().has_value());
}

// --- Review submission -----------------------------------------------------

struct SubmitCase {
    const char* name;
    ReviewSubmissionModel::Decision decision;
    std::string summary;
    // Adds one top-level local draft of the sheet's own scope to three drafts that do not count.
    bool withDraft;
    bool canSubmit;
};

class SubmitRules : public testing::TestWithParam<SubmitCase> {};

TEST_P(SubmitRules, NeedAnApprovalADraftOrASummary)
{
    ScriptedRequest request;
    auto model = ReviewSubmissionModel::create(request.function());
    // None of these belongs in a new review: one is of another scope, one replies to a thread and
    // one is already submitted. open() filters them out, so without a fourth draft the preview is
    // empty and the decision and summary alone decide.
    std::vector<ReviewDraft> drafts = {ReviewDraft::fromJson(modelDraft("other-scope", "s1-old")),
                                       ReviewDraft::fromJson(modelDraft("reply", "s1-key", "local_draft", "t1")),
                                       ReviewDraft::fromJson(modelDraft("posted", "s1-key", "submitted"))};
    if (GetParam().withDraft) {
        drafts.push_back(ReviewDraft::fromJson(modelDraft("mine", "s1-key")));
    }
    model->open(snapshotWith({}).scope, "Title", std::nullopt, drafts);
    EXPECT_EQ(model->preview()->drafts.size(), GetParam().withDraft ? 1u : 0u);
    model->setDecision(GetParam().decision);
    model->setSummary(GetParam().summary);
    EXPECT_EQ(model->canSubmit(), GetParam().canSubmit);
}

// An approval stands on its own. The other two decisions need a draft or a summary with at least
// one character that is not whitespace: " \n " and "\t \r\n" count as blank, while " .\n" is
// enough.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubmitRules,
    testing::Values(
        SubmitCase{"approve_empty", ReviewSubmissionModel::Decision::approve, "", false, true},
        SubmitCase{"comment_blank", ReviewSubmissionModel::Decision::comment, " \n ", false, false},
        SubmitCase{"comment_with_draft", ReviewSubmissionModel::Decision::comment, " \n ", true, true},
        SubmitCase{"changes_with_summary", ReviewSubmissionModel::Decision::requestChanges, "Fix it", false, true},
        SubmitCase{"changes_blank", ReviewSubmissionModel::Decision::requestChanges, "\t \r\n", false, false},
        SubmitCase{"changes_with_draft", ReviewSubmissionModel::Decision::requestChanges, "", true, true},
        SubmitCase{"approve_blank_with_draft", ReviewSubmissionModel::Decision::approve, " ", true, true},
        SubmitCase{"comment_one_character", ReviewSubmissionModel::Decision::comment, " .\n", false, true}),
    test::rowName);

// The rule's other half: whatever the decision, summary and drafts, nothing
// may be submitted without a sheet, while a submission runs, once GitHub may
// have taken it, or once it was posted; a refusal that applied nothing
// allows another try.
struct SubmitGate {
    const char* name;
    // Takes a sheet that can be submitted into the state under test. Rows that answer use index 0,
    // the request of the first tap.
    std::function<void(ReviewSubmissionModel&, ScriptedRequest&)> reach;
    bool canSubmit;
};

class SubmitGates : public testing::TestWithParam<SubmitGate> {};

TEST_P(SubmitGates, HoldWhateverTheReviewSays)
{
    ScriptedRequest request;
    auto model = ReviewSubmissionModel::create(request.function());
    model->open(snapshotWith({}).scope, "Title", std::nullopt, {ReviewDraft::fromJson(modelDraft("mine", "s1-key"))});
    model->setDecision(ReviewSubmissionModel::Decision::approve);
    model->setSummary("Looks good.");
    // An approval, a summary and a draft are all in place, so a false result further down comes
    // from the gate and not from the review's content.
    ASSERT_TRUE(model->canSubmit());
    GetParam().reach(*model, request);
    EXPECT_EQ(model->canSubmit(), GetParam().canSubmit);
    // A tap the rule refuses sends nothing.
    const auto sent = request.count();
    // Checks the action itself and not just canSubmit(), so a tap that comes through in a closed
    // state still sends nothing. In "submitting" the count stays at 1; in "refused" the first
    // request is already in sent and a second one follows.
    start(model->submitButtonTapped());
    EXPECT_EQ(request.count(), sent + (GetParam().canSubmit ? 1u : 0u));
}

// "uncertain" and "refused" are both failures after one tap. The difference is the "validation"
// argument: with it the sheet can be submitted again, without it the sheet stays shut because
// GitHub may hold the review.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubmitGates,
    testing::Values(
        SubmitGate{"open", [](ReviewSubmissionModel&, ScriptedRequest&) {}, true},
        SubmitGate{"closed", [](ReviewSubmissionModel& m, ScriptedRequest&) { m.close(); }, false},
        SubmitGate{"submitting", [](ReviewSubmissionModel& m, ScriptedRequest&) { start(m.submitButtonTapped()); },
                   false},
        SubmitGate{"posted",
                   [](ReviewSubmissionModel& m, ScriptedRequest& r) {
                       start(m.submitButtonTapped());
                       r.succeed(0, {{"url", "https://github.com/acme/widgets/pull/7#pullrequestreview-1"}});
                   },
                   false},
        SubmitGate{"uncertain",
                   [](ReviewSubmissionModel& m, ScriptedRequest& r) {
                       start(m.submitButtonTapped());
                       r.fail(0, std::make_exception_ptr(EngineFailure("GitHub said 502.")));
                   },
                   false},
        SubmitGate{"refused",
                   [](ReviewSubmissionModel& m, ScriptedRequest& r) {
                       start(m.submitButtonTapped());
                       r.fail(0, std::make_exception_ptr(EngineFailure("Drafts changed.", "validation")));
                   },
                   true}),
    test::rowName);

struct SubmitOutcome {
    const char* name;
    std::function<void(ScriptedRequest&)> answer;
    // Set when the answer's link was accepted. The test also takes it as the sign that onSubmitted
    // must have run once; in the other rows it must not run.
    std::optional<std::string> resultURL;
    std::optional<std::string> error;
    bool uncertain;
};

class SubmitOutcomes : public testing::TestWithParam<SubmitOutcome> {};

TEST_P(SubmitOutcomes, AreShownInTheSheet)
{
    ScriptedRequest request;
    auto model = ReviewSubmissionModel::create(request.function());
    int reloads = 0;
    // The outer lambda is not a coroutine, so the count goes up at the call itself, whenever the
    // returned task gets to run. The inner lambda is the coroutine and captures nothing, so the
    // task does not depend on its temporary closure staying alive.
    model->onSubmitted = [&reloads]() -> Task<void> {
        ++reloads;
        return []() -> Task<void> {
            co_return;
        }();
    };
    model->open(snapshotWith({}).scope, "Title", std::nullopt, {ReviewDraft::fromJson(modelDraft("mine", "s1-key"))});
    model->setSummary("  Looks good \n");
    start(model->submitButtonTapped());
    ASSERT_EQ(request.count(), 1u);
    // The text goes out with its spaces and newline. Whitespace is disregarded when deciding
    // whether a summary is blank, but the body is not trimmed.
    EXPECT_EQ(request.at(0).params["body"], "  Looks good \n");
    // No decision was set, so this is the one a newly opened sheet starts with.
    EXPECT_EQ(request.at(0).params["event"], "COMMENT");
    EXPECT_EQ(request.at(0).params["expectedDrafts"].size(), 1u);
    // A thread reply drops its outcome after a review change. A submission ignores the change
    // while it runs, so the sheet is still there to show the outcome below.
    model->reviewChanged();
    EXPECT_TRUE(model->preview().has_value()) << "ignored while submitting";
    GetParam().answer(request);
    EXPECT_EQ(model->resultURL(), GetParam().resultURL);
    EXPECT_EQ(model->error(), GetParam().error);
    EXPECT_EQ(model->uncertain(), GetParam().uncertain);
    EXPECT_FALSE(model->submitting());
    EXPECT_EQ(reloads, GetParam().resultURL ? 1 : 0);
}

const char* const kInvalidLink = "GitHub may have accepted the review, but its result link was invalid.";

// A successful answer is not enough, as its link must be acceptable too. Plain http and a foreign
// host are turned down. The engine did report success in those rows, so the outcome is uncertain
// instead of refused, and no reload is started. For failures, "validation" again separates the
// certain refusal from the uncertain one.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubmitOutcomes,
    testing::Values(
        SubmitOutcome{"posted",
                      [](ScriptedRequest& r) {
                          r.succeed(0, {{"url", "https://github.com/acme/widgets/pull/7#pullrequestreview-1"}});
                      },
                      "https://github.com/acme/widgets/pull/7#pullrequestreview-1", std::nullopt, false},
        SubmitOutcome{"http_link",
                      [](ScriptedRequest& r) {
                          r.succeed(0, {{"url", "http://github.com/a/b/pull/7"}});
                      },
                      std::nullopt, kInvalidLink, true},
        SubmitOutcome{"foreign_host",
                      [](ScriptedRequest& r) {
                          r.succeed(0, {{"url", "https://example.com/a/b/pull/7"}});
                      },
                      std::nullopt, kInvalidLink, true},
        SubmitOutcome{"refused",
                      [](ScriptedRequest& r) {
                          r.fail(0, std::make_exception_ptr(EngineFailure("Drafts changed.", "validation")));
                      },
                      std::nullopt, "Drafts changed.", false},
        SubmitOutcome{"engine_failure",
                      [](ScriptedRequest& r) { r.fail(0, std::make_exception_ptr(EngineFailure("GitHub said 502."))); },
                      std::nullopt, "GitHub said 502.", true}),
    test::rowName);

// Drafts together longer than one engine request: the submit request names
// each by its fields and its text's SHA-256, so it stays small however long
// the texts are.
TEST(SubmitRequest, StaysBoundedWhateverTheDraftsHold)
{
    ScriptedRequest request;
    auto model = ReviewSubmissionModel::create(request.function());
    std::vector<ReviewDraft> drafts;
    // 40 texts of 60,000 bytes make 2,400,000 bytes, far above the limit of 65,536 checked below,
    // so the request can stay under it only if the texts are left out.
    for (int i = 0; i < 40; ++i) {
        ReviewDraft long_ = ReviewDraft::fromJson(modelDraft("d" + std::to_string(i), "s1-key"));
        // The letter changes from draft to draft, so neighbouring drafts have different digests
        // and a mix-up between them shows. It repeats after 26 drafts; the ids still differ.
        long_.body = std::string(60000, char('a' + i % 26));
        drafts.push_back(std::move(long_));
    }
    model->open(snapshotWith({}).scope, "Title", std::nullopt, drafts);
    start(model->submitButtonTapped());
    ASSERT_EQ(request.count(), 1u);
    const nlohmann::json& params = request.at(0).params;
    EXPECT_LT(params.dump().size(), std::size_t(64) << 10);
    ASSERT_EQ(params["expectedDrafts"].size(), drafts.size());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        // Items are matched by position, so the request has to keep the order of the drafts given
        // to open().
        const nlohmann::json& item = params["expectedDrafts"][i];
        EXPECT_EQ(item["id"], drafts[i].id);
        EXPECT_FALSE(item.contains("body"));
        // The length -1 makes GLib read up to the terminating null. The returned string belongs to
        // the caller, hence the g_free() after the comparison.
        gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, drafts[i].body.c_str(), -1);
        EXPECT_EQ(item["bodySha256"], digest);
        g_free(digest);
    }
}

// --- Previous-review feedback ----------------------------------------------

EngineEvent verdict(const char* scope, const char* session, const char* threadId, const char* value)
{
    // The scope goes both on the event and into its payload, with the same value, so a row for
    // another scope changes the two together.
    return EngineEvent{
        scope, session, "agent://feedback",
        JSONValue(nlohmann::json{{"scopeKey", scope}, {"threadId", threadId}, {"verdict", value}, {"note", "n"}})};
}

class ReviewFeedbackModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        model = ReviewFeedbackModel::create("s1-key", request.function());
        model->reviewChanged("s1-key", true);
        // This refresh is request 0 and is answered at once with three threads, so a further
        // refresh in a test is request 1.
        start(model->refreshButtonTapped());
        request.succeed(0,
                        {{"viewer", "me"},
                         {"threads",
                          {feedbackThread("t1", false, false, std::nullopt), feedbackThread("t2", false, false, true),
                           feedbackThread("t3", true, true, false)}}});
    }

    static nlohmann::json feedbackThread(const char* id, bool resolved, bool replied, std::optional<bool> changed)
    {
        nlohmann::json t = {{"threadId", id},          {"path", "a"},          {"side", "RIGHT"},
                            {"firstBody", "x"},        {"lastBody", "y"},      {"lastAuthor", "me"},
                            {"lastAt", "2026"},        {"resolved", resolved}, {"outdated", false},
                            {"authorReplied", replied}};
        // An unknown value leaves the key out instead of sending false. "t1" covers that case,
        // "t2" has true and "t3" has false.
        if (changed) {
            t["codeChanged"] = *changed;
        }
        return t;
    }

    ScriptedRequest request;
    std::shared_ptr<ReviewFeedbackModel> model;
};

// The starting filter leaves two of the three threads. "t1" and "t2" differ in nothing but
// codeChanged, so a changed piece of code is what puts "t2" on the attention list. "t3" is the
// resolved one.
TEST_F(ReviewFeedbackModelTest, FiltersKeepTheEnginesOrder)
{
    EXPECT_EQ(model->visible().size(), 2u);
    model->setFilter(ReviewFeedbackModel::Filter::attention);
    ASSERT_EQ(model->visible().size(), 1u);
    EXPECT_EQ(model->visible()[0].threadId, "t2");
    model->setFilter(ReviewFeedbackModel::Filter::resolved);
    EXPECT_EQ(model->visible()[0].threadId, "t3");
}

struct VerdictCase {
    const char* name;
    EngineEvent event;
    // The session handed to receive() next to the event; std::nullopt stands for having none, and
    // then nothing may be stored.
    std::optional<std::string> session;
    bool stored;
};

class VerdictEvents : public ReviewFeedbackModelTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictEvents, AreTakenOnlyForTheSessionAndAKnownThread)
{
    // Decoded as the engine client decodes it; one that does not decode
    // reaches no model.
    if (const auto event = TypedEngineEvent::decode(GetParam().event)) {
        model->receive(*event, GetParam().session);
    }
    EXPECT_EQ(model->verdicts().size(), GetParam().stored ? 1u : 0u);
}

// The first row is the one that is stored, and each other row changes one thing in it: the
// session, the scope, the thread or the verdict word. The thread must be among those loaded in
// SetUp(), which "t9" is not. The word "fixed" is not a known verdict, so nothing is stored for it
// either.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerdictEvents,
    testing::Values(VerdictCase{"stored", verdict("s1-key", "S", "t1", "addressed"), "S", true},
                    VerdictCase{"other_session", verdict("s1-key", "S", "t1", "addressed"), "T", false},
                    VerdictCase{"no_session", verdict("s1-key", "S", "t1", "addressed"), std::nullopt, false},
                    VerdictCase{"other_scope", verdict("s1-old", "S", "t1", "addressed"), "S", false},
                    VerdictCase{"unknown_thread", verdict("s1-key", "S", "t9", "addressed"), "S", false},
                    VerdictCase{"unknown_verdict", verdict("s1-key", "S", "t1", "fixed"), "S", false}),
    test::rowName);

TEST_F(ReviewFeedbackModelTest, LoadAfterAResetIsDropped)
{
    start(model->refreshButtonTapped());
    // The scope key stays the same, so going offline is enough by itself to clear the data and
    // make request 1 stale. Its empty list must not bring data() back.
    model->reviewChanged("s1-key", false);
    request.succeed(1, {{"viewer", "me"}, {"threads", nlohmann::json::array()}});
    EXPECT_FALSE(model->data().has_value());
    EXPECT_FALSE(model->loading());
    EXPECT_FALSE(model->error().has_value());
}

} // namespace
