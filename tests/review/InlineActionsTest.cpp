// The diff page's inline composer (draft, note, ask) with its refusals, the
// draft composer opened from the page, the agent panel's question copy and
// send, and the inline question cards.

#include "LiveReviewFixture.h"
#include "support/RowNames.h"
#include "support/Tracked.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillet;
using namespace quillet::test;

namespace {

// The refusal shared by several causes: a stale key, a closing window, a reload, lines that refuse
// actions, a blank ask and an offline review.
constexpr const char* kNotActionable = "These lines are no longer actionable in the current review.";
using Side = LineSelection::Side;

// Turns the outcome of an action into one string, so a test can compare it in a single
// expectation: the failure's message, "cancelled", or "none" when nothing was thrown. The action
// has to run its task to the end, as blockOn does, or the exception would not surface inside this
// try. Exceptions of other types pass through and fail the test.
std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EngineFailure& failure) {
        EXPECT_FALSE(failure.kind().has_value()) << "page refusals carry no kind";
        return failure.message();
    } catch (const CancellationError&) {
        return "cancelled";
    }
    return "none";
}

nlohmann::json savedDraft(const std::string& body)
{
    return {{"id", "d1"},
            {"scopeKey", LiveReviewFixture::kScope},
            {"path", "README.md"},
            {"line", 1},
            {"side", "RIGHT"},
            {"body", body},
            {"authorType", "user"},
            {"state", "local_draft"},
            {"createdAt", "2026-01-01T00:00:00Z"}};
}

// --- Refusals ---------------------------------------------------------------

using quillet::test::PrintTo;

// One way an inline action is refused. A row starts from a valid key and valid lines, and should
// break a single condition, so that the expected message can be put down to that condition.
struct RefusalCase {
    const char* name;
    // Puts the model in the refusing state; may change the key or the lines.
    std::function<void(LiveReviewFixture&, ReviewModel&, std::string& key, LineSelection& lines)> arrange;
    PageAction action;
    const char* body;
    const char* message;
};

// Googletest builds a new fixture for each row, so a state such as a closing window does not carry
// over into the next one.
class InlineRefusals : public testing::TestWithParam<RefusalCase> {
protected:
    LiveReviewFixture fixture;
};

// Loads a live review, lets the row spoil it, then checks two things: the page gets the expected
// message, and none of the three sending requests reaches the engine.
TEST_P(InlineRefusals, AreReportedToThePage)
{
    const RefusalCase& row = GetParam();
    auto model = fixture.loaded();
    std::string key = model->displayedScopeKey();
    LineSelection lines = LiveReviewFixture::lines("README.md", 1, 1);
    // Runs after the key and lines were taken from the loaded model, so a row that changes what is
    // displayed has to renew the key itself.
    row.arrange(fixture, *model, key, lines);
    // Loading has already sent requests, so the check below starts after them. Requests begun by
    // the row, such as a reload's, may still arrive later; that is why the loop looks for
    // particular methods and does not demand silence.
    const auto before = fixture.engine.received().size();

    EXPECT_EQ(failureOf([&] { blockOn(model->performInlineAction(key, lines, row.action, row.body)); }), row.message);
    // Without this wait, a request that was sent by mistake but not yet read by the engine would
    // be missed, and the loop would pass.
    ASSERT_TRUE(fixture.engine.waitUntilQuiet());
    for (std::size_t i = before; i < fixture.engine.received().size(); ++i) {
        const auto method = fixture.engine.received()[i].value("method", "");
        EXPECT_TRUE(method != "create_draft" && method != "create_note" && method != "send_agent_message")
            << method << " must not be sent";
    }
}

// For rows whose fault lies in the action or the body, not in the model, key or lines.
void nothing(LiveReviewFixture&, ReviewModel&, std::string&, LineSelection&)
{
}

// The last two rows keep a valid key and valid lines. The blank ask consists of whitespace alone
// and is refused like an unusable selection, while the unknown action gets a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Rules, InlineRefusals,
    testing::Values(
        RefusalCase{"stale_scope_key",
                    [](LiveReviewFixture&, ReviewModel&, std::string& key, LineSelection&) { key = "s0-old"; },
                    PageAction::draft, "Looks off.", kNotActionable},
        RefusalCase{"window_closing",
                    [](LiveReviewFixture&, ReviewModel& model, std::string&, LineSelection&) {
                        model.setWindowIsClosing(true);
                    },
                    PageAction::note, "Looks off.", kNotActionable},
        RefusalCase{"busy_reloading",
                    [](LiveReviewFixture&, ReviewModel& model, std::string&, LineSelection&) {
                        // Started but not awaited: the action has to arrive during the reload, and
                        // waiting here would let the reload finish first.
                        spawn(model.refreshButtonTapped());
                        ASSERT_TRUE(model.busy());
                    },
                    PageAction::draft, "Looks off.", kNotActionable},
        RefusalCase{"old_side_in_range_to_head",
                    [](LiveReviewFixture&, ReviewModel& model, std::string& key, LineSelection& lines) {
                        LiveReviewFixture::showRange(model, "head");
                        // The range is displayed under another key. With the old one the row would
                        // be refused as stale, and the old side would go untested.
                        key = model.displayedScopeKey();
                        lines.side = Side::left;
                    },
                    PageAction::draft, "Looks off.", kNotActionable},
        RefusalCase{"lines_past_the_file",
                    [](LiveReviewFixture&, ReviewModel&, std::string&, LineSelection& lines) {
                        // Both ends move together, so the range stays in order and breaks just the
                        // upper bound.
                        lines.startLine = lines.endLine = ReviewSnapshot::kMaximumLine + 1;
                    },
                    PageAction::note, "Looks off.", kNotActionable},
        RefusalCase{"blank_ask", nothing, PageAction::ask, " \n\t ", kNotActionable},
        RefusalCase{"unknown_action", nothing, PageAction::unknown, "Looks off.", "Unknown inline action."}),
    test::rowName);

// An offline review refuses by exception for the actions and silently for the draft composer.
TEST(InlineOfflineTest, AnOfflineReviewRefusesEveryAction)
{
    auto model
        = ReviewModel::create(snapshotWith({"README.md"}), unreachableEngine(), ReviewPreferences::makeNonPersisting());
    const auto lines = LiveReviewFixture::lines("README.md", 1, 1);
    // The lines themselves allow actions, so the refusals below cannot be blamed on the selection.
    ASSERT_TRUE(model->allowsLineActions(lines));
    // The unknown action is included on purpose: here it gets the general refusal, not the
    // "Unknown inline action." that a live review reports.
    for (const PageAction action : {PageAction::draft, PageAction::note, PageAction::ask, PageAction::unknown}) {
        EXPECT_EQ(failureOf([&] { blockOn(model->performInlineAction("s1-key", lines, action, "Hi")); }),
                  kNotActionable)
            << static_cast<int>(action);
    }
    // This call reports nothing to the page, so the missing editor is the sign that it was
    // refused.
    model->composeInlineDraft("s1-key", lines);
    EXPECT_FALSE(model->details()->editor().has_value());
}

// --- Drafts and notes -------------------------------------------------------

class InlineActionsTest : public testing::Test {
protected:
    LiveReviewFixture fixture;
};

TEST_F(InlineActionsTest, DraftBodyKeepsItsSpaces)
{
    // Replies have to be scripted before the client is made, because the scenario file is written
    // once, at that moment. Later changes to it would not reach the engine.
    fixture.engine.method("create_draft") = {{"result", savedDraft("  Rename this.  ")}};
    auto model = fixture.loaded();
    blockOn(model->performInlineAction(LiveReviewFixture::kScope, LiveReviewFixture::lines("README.md", 1, 1),
                                       PageAction::draft, "  Rename this.  "));
    const auto params = fixture.engine.paramsOf("create_draft");
    ASSERT_EQ(params.size(), 1u);
    // The two spaces at either end must survive: blank text is refused for an ask, but a draft's
    // body is not trimmed on its way out.
    EXPECT_EQ(params[0]["body"], "  Rename this.  ");
    EXPECT_EQ(params[0]["scopeKey"], LiveReviewFixture::kScope);
    EXPECT_EQ(params[0]["path"], "README.md");
}

// The counterpart of the "old_side_in_range_to_head" refusal: in the same range, lines on the new
// side are accepted and the request goes out.
TEST_F(InlineActionsTest, RangeToHeadNewSideLinesTakeANote)
{
    // An error reply is enough here. The engine still records the request, so its parameters can
    // be checked, and the message shows that the engine's own words reach the page unchanged.
    fixture.engine.method("create_note") = FakeEngineScenario::error("The note store is read-only.");
    auto model = fixture.loaded();
    LiveReviewFixture::showRange(*model, "head");
    // The request carries the pull request's own key, never the range's.
    EXPECT_EQ(failureOf([&] {
                  blockOn(model->performInlineAction(model->displayedScopeKey(),
                                                     LiveReviewFixture::lines("README.md", 1, 1), PageAction::note,
                                                     "Why?"));
              }),
              "The note store is read-only.");
    ASSERT_EQ(fixture.engine.count("create_note"), 1u);
    EXPECT_EQ(fixture.engine.paramsOf("create_note")[0]["scopeKey"], LiveReviewFixture::kScope);
}

// The key is checked first; with the right one, the lines become the model's selection as well as
// the editor's, and the text typed in the page is carried over with its line break.
TEST_F(InlineActionsTest, ComposeDraftSelectsTheLinesAndOpensTheEditor)
{
    auto model = fixture.loaded();
    const auto lines = LiveReviewFixture::lines("README.md", 1, 1);
    model->composeInlineDraft("s0-old", lines);
    EXPECT_FALSE(model->details()->editor().has_value()) << "a stale key does nothing";

    model->composeInlineDraft(LiveReviewFixture::kScope, lines, "Typed in the page.\nSecond line.");
    EXPECT_EQ(model->selection(), lines);
    ASSERT_TRUE(model->details()->editor().has_value());
    EXPECT_EQ(model->details()->editor()->selection, lines);
    EXPECT_EQ(model->details()->editor()->kind, CommentEditor::Kind::draft);
    EXPECT_EQ(model->details()->editor()->body, "Typed in the page.\nSecond line.");
}

// --- Questions asked inline -------------------------------------------------

TEST_F(InlineActionsTest, AskedQuestionBecomesACardWhileItsLinesAllowActions)
{
    auto model = fixture.loaded();
    const auto lines = LiveReviewFixture::lines("README.md", 1, 1);
    blockOn(model->performInlineAction(LiveReviewFixture::kScope, lines, PageAction::ask, "Why this?"));

    // The ask prepared its own agent session; the test did nothing for that beforehand.
    const auto params = fixture.engine.paramsOf("send_agent_message");
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]["text"], "Why this?");
    EXPECT_EQ(params[0]["selection"], lines.toJson());
    auto questions = model->displayedQuestions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, "question");
    // The card's id is the promptId sent with the request, which ties the two together.
    EXPECT_EQ(questions[0].id, params[0]["promptId"]);
    EXPECT_EQ(questions[0].selection, lines);
    EXPECT_EQ(questions[0].question, "Why this?");
    EXPECT_EQ(questions[0].status, "Queued");
    // Compares the whole object, so a key that is added, dropped or renamed fails here as well.
    EXPECT_EQ(questions[0].toJson(),
              (nlohmann::json{{"kind", "question"},
                              {"id", questions[0].id},
                              {"selection", lines.toJson()},
                              {"question", "Why this?"},
                              {"answer", ""},
                              {"status", "Queued"}}));

    // Showing one commit hides the card without discarding it, as its return with all changes
    // proves.
    LiveReviewFixture::showRange(*model, "c2");
    EXPECT_TRUE(model->displayedQuestions().empty()) << "hidden while the lines refuse actions";
    model->ranges()->showAllChanges();
    EXPECT_EQ(model->displayedQuestions().size(), 1u);

    // A question from the agent panel gets no card.
    model->setQuestion("And this?");
    blockOn(model->sendQuestionButtonTapped());
    // Two messages were sent in all, the inline ask and this one, yet the count of cards stays at
    // one.
    EXPECT_EQ(fixture.engine.count("send_agent_message"), 2u);
    EXPECT_EQ(model->displayedQuestions().size(), 1u);

    // Activating the card shows the agent tab.
    model->details()->setTab(ReviewDataModel::Tab::notes);
    blockOn(model->activateComment(LiveReviewFixture::kScope, "question", questions[0].id));
    EXPECT_EQ(model->details()->tab(), ReviewDataModel::Tab::agent);
}

// The page gets the question's status, "Failed: " and the engine's message, where a refused note
// passes on the bare message. The card must not outlive the failed send.
TEST_F(InlineActionsTest, UnsentQuestionLeavesNoCardAndReportsItsStatus)
{
    fixture.engine.method("send_agent_message") = FakeEngineScenario::error("The agent is busy.");
    auto model = fixture.loaded();
    EXPECT_EQ(failureOf([&] {
                  blockOn(model->performInlineAction(
                      LiveReviewFixture::kScope, LiveReviewFixture::lines("README.md", 1, 1), PageAction::ask, "Why?"));
              }),
              "Failed: The agent is busy.");
    EXPECT_TRUE(model->displayedQuestions().empty());
}

// With an empty agent list the ask fails during preparation, so its message arrives without the
// "Failed: " prefix and no question is sent.
TEST_F(InlineActionsTest, AskWithoutAnAvailableAgentPassesThePreparationFailureOn)
{
    fixture.engine.method("discover_agents") = {{"result", nlohmann::json::array()}};
    auto model = fixture.loaded();
    EXPECT_EQ(failureOf([&] {
                  blockOn(model->performInlineAction(
                      LiveReviewFixture::kScope, LiveReviewFixture::lines("README.md", 1, 1), PageAction::ask, "Why?"));
              }),
              "Choose an available agent in the Agent panel first.");
    EXPECT_EQ(fixture.engine.count("send_agent_message"), 0u);
}

// Holds the ask in its preparation, changes the displayed range meanwhile, then lets both finish.
// The ask must notice the change after its wait and end as cancelled, without sending a question
// about lines that are no longer displayed.
TEST_F(InlineActionsTest, AskWhoseReviewChangedWhilePreparingIsCancelled)
{
    // The reply is held back until release("started") creates a file of that name in the engine's
    // data folder.
    fixture.engine.method("start_agent_session") = {{"result", {{"sessionId", "ignored"}}}, {"holdUntil", "started"}};
    auto model = fixture.loaded();
    bool done = false;
    std::string outcome;
    // The lambda captures nothing and takes parameters, because a coroutine keeps its parameters
    // in its own frame, while captures would be gone with the temporary lambda once this statement
    // ends.
    spawn([](std::shared_ptr<ReviewModel> model, bool& done, std::string& outcome) -> Task<void> {
        try {
            co_await model->performInlineAction(LiveReviewFixture::kScope, LiveReviewFixture::lines("README.md", 1, 1),
                                                PageAction::ask, "Why?");
            outcome = "sent";
        } catch (const CancellationError&) {
            outcome = "cancelled";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        done = true;
    }(model, done, outcome));
    // Receipt of this request shows that the ask has passed its first checks and is now preparing.
    // Changing the range sooner could turn this into a plain stale key refusal.
    ASSERT_TRUE(waitUntil("the engine received the session's start",
                          [&] { return fixture.engine.count("start_agent_session") > 0; }));
    // The engine answers in order, so the range's diff waits behind the held
    // start: the range is chosen while the ask is still preparing.
    bool shown = false;
    spawn([](std::shared_ptr<ReviewModel> model, CommitRangeChoice choice, bool& shown) -> Task<void> {
        co_await model->ranges()->choose(std::move(choice));
        shown = true;
    }(model, CommitRangeChoice{"c1", "c2", CommitRangeChoice::Kind::commits, {"c2"}}, shown));
    // Released after the choice has begun. The other way round, the ask could resume and send its
    // question before the range changed.
    fixture.engine.release("started");
    // Both flags are awaited because both coroutines write to this function's locals by reference.
    ASSERT_TRUE(waitUntil("the ask ended and the range is shown", [&] { return done && shown; }));
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(fixture.engine.count("send_agent_message"), 0u);
}

// --- The agent panel's question: copy and send ------------------------------

// The copy hands its text to the writer the view passes in; the agent
// panel's tests check that the panel's writer reaches the display's clipboard.
class QuestionCopyTest : public testing::Test {
protected:
    LiveReviewFixture fixture;
    // Collected in a list, so that a missing write and a repeated one both show up.
    std::vector<std::string> copied;
    ReviewModel::ClipboardWriter clipboard = [this](const std::string& text) {
        copied.push_back(text);
        return true;
    };
};

TEST_F(QuestionCopyTest, OfflineCopyPutsCodeAndQuestionOnTheClipboardWithoutTheEngine)
{
    auto snapshot = snapshotWith({"a.txt"});
    // An offline review brings its texts along: first the old side, then the new. The selection
    // below covers both lines of the new one, "one" and "two".
    snapshot.contents["a.txt"] = FileContents{"a.txt", std::string("old\n"), std::string("one\ntwo\n")};
    auto model = ReviewModel::create(snapshot, fixture.engine.client(), ReviewPreferences::makeNonPersisting());
    const LineSelection lines{"a.txt", 1, 2, Side::right};
    // Copying needs a selection and a question; the checks add one at a time.
    EXPECT_FALSE(model->canCopyQuestion());
    model->selectionChanged(lines);
    EXPECT_FALSE(model->canCopyQuestion()) << "no question yet";
    model->setQuestion("  What does it do?\n");
    ASSERT_TRUE(model->canCopyQuestion());

    blockOn(model->copyQuestionButtonTapped(clipboard));
    // Built with the snapshot's own questionContext, so this checks which lines and which
    // untrimmed question were used, not the layout of the text.
    EXPECT_EQ(copied, std::vector<std::string>{snapshot.questionContext(lines, "  What does it do?\n")});
    EXPECT_EQ(model->status(), "Copied question and selected code. Paste it into your agent.");
    EXPECT_TRUE(fixture.engine.received().empty()) << "nothing reaches the engine for an offline review";
}

TEST_F(QuestionCopyTest, LiveCopyFetchesTheTextsFirstAndStoresThem)
{
    auto model = fixture.loaded();
    const auto lines = LiveReviewFixture::lines("src/size.cpp", 1, 1);
    model->selectionChanged(lines);
    model->setQuestion("Why b?");
    blockOn(model->copyQuestionButtonTapped(clipboard));

    EXPECT_EQ(fixture.engine.paramsOf("get_file_contents").at(0),
              (nlohmann::json{{"scopeKey", LiveReviewFixture::kScope}, {"path", "src/size.cpp"}}));
    ASSERT_TRUE(model->snapshot().contents.count("src/size.cpp"));
    EXPECT_EQ(model->snapshot().contents.at("src/size.cpp").newText, "int b;\n");
    // The expected text is made from the model's snapshot after the copy, since the fetched
    // contents are stored there.
    EXPECT_EQ(copied, std::vector<std::string>{model->snapshot().questionContext(lines, "Why b?")});

    // Known texts are fetched again all the same.
    blockOn(model->copyQuestionButtonTapped(clipboard));
    EXPECT_EQ(fixture.engine.count("get_file_contents"), 2u);
}

TEST_F(QuestionCopyTest, LinesPastTheFetchedTextCopyNothingAndTheSendGoesWithoutThem)
{
    auto model = fixture.loaded();
    const auto revision = model->snapshotRevision();
    const auto lines = LiveReviewFixture::lines("src/size.cpp", 2, 2);
    model->selectionChanged(lines);
    model->setQuestion("Why?");
    const auto status = model->status();
    blockOn(model->copyQuestionButtonTapped(clipboard));

    EXPECT_TRUE(model->snapshot().contents.count("src/size.cpp")) << "the fetched texts are kept";
    EXPECT_EQ(model->snapshotRevision(), revision) << "stored in place";
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(model->status(), status);
    EXPECT_EQ(model->selection(), lines) << "still selected but no longer actionable";

    // The panel's send gets a session prepared in advance, where an inline ask prepares one as
    // part of its own work.
    blockOn(model->agent()->prepareInlineSession());
    blockOn(model->sendQuestionButtonTapped());
    const auto params = fixture.engine.paramsOf("send_agent_message");
    ASSERT_EQ(params.size(), 1u);
    // The key is left out altogether, not sent as null or as an empty selection.
    EXPECT_FALSE(params[0].contains("selection"));
    EXPECT_EQ(params[0]["text"], "Why?");
    EXPECT_EQ(model->question(), "");
}

// Unlike a page action, the button reports its failure through the model's error, so blockOn
// returns normally.
TEST_F(QuestionCopyTest, FailedFetchIsShownAndCopiesNothing)
{
    fixture.engine.method("get_file_contents") = FakeEngineScenario::error("git show failed.");
    auto model = fixture.loaded();
    model->selectionChanged(LiveReviewFixture::lines("README.md", 1, 1));
    model->setQuestion("Why?");
    blockOn(model->copyQuestionButtonTapped(clipboard));
    EXPECT_EQ(model->error(), "git show failed.");
    EXPECT_TRUE(copied.empty());
}

TEST_F(InlineActionsTest, UnsentQuestionComesBackUnlessANewOneWasTyped)
{
    // The delay leaves 200 ms between the send and its refusal, in which the second half of the
    // test can type a new question.
    fixture.engine.method("send_agent_message")
        = {{"error", {{"code", -32000}, {"message", "Busy."}}}, {"delayMs", 200}};
    auto model = fixture.loaded();
    blockOn(model->agent()->prepareInlineSession());

    model->setQuestion("First?");
    blockOn(model->sendQuestionButtonTapped());
    EXPECT_EQ(model->question(), "First?") << "restored after the refusal";

    auto done = std::make_shared<bool>(false);
    // Sends the restored "First?" again, this time without waiting, so that the field can be
    // edited while the reply is pending.
    spawn(tracked(model->sendQuestionButtonTapped(), done));
    // The field is emptied when the send starts, not when the reply arrives, which makes room for
    // a new question.
    EXPECT_EQ(model->question(), "");
    model->setQuestion("Second?");
    ASSERT_TRUE(runMainLoopUntil([&] { return *done; }, std::chrono::seconds(10)));
    // The refusal must not overwrite newer text, so "First?" is not put back this time.
    EXPECT_EQ(model->question(), "Second?");
}

} // namespace
