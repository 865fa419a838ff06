// Review events handed back by the window's agent session (focus, navigate,
// annotation), code references from answers and the overview,
// agent notes under each comment mode, and asking the agent for an overview.

#include "LiveReviewFixture.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillet;
using namespace quillet::test;

namespace {

using Side = LineSelection::Side;

// An unresolved thread on the new side with no comments, in the form of the engine's get_threads
// reply.
nlohmann::json eventThread(const std::string& id, const std::string& path, int line)
{
    return {{"id", id},
            {"path", path},
            {"line", line},
            {"side", "RIGHT"},
            {"isResolved", false},
            {"isOutdated", false},
            {"comments", nlohmann::json::array()}};
}

class AgentReviewEventsTest : public testing::Test {
protected:
    // Runs before a test loads its review, so the extra file is part of the first diff the model
    // receives.
    void SetUp() override
    {
        // A binary file is in the diff but takes no lines.
        fixture.engine.method("get_diff")["result"]["files"].push_back({{"path", "logo.png"},
                                                                        {"status", "added"},
                                                                        {"binary", true},
                                                                        {"tooLarge", false},
                                                                        {"additions", 0},
                                                                        {"deletions", 0}});
    }

    // A live review whose agent session runs.
    std::shared_ptr<ReviewModel> withSession()
    {
        // Starts the session through prepareInlineSession, so a test needs neither agent discovery
        // nor a tap on the start button. The check below is an EXPECT because GoogleTest's fatal
        // assertions work only in functions that return void.
        auto model = fixture.loaded();
        blockOn(model->agent()->prepareInlineSession());
        EXPECT_TRUE(model->agent()->sessionID().has_value());
        return model;
    }

    // Delivered the way the engine's events reach the agent model.
    static void deliver(ReviewModel& model, const char* name, nlohmann::json payload, bool ownSession = true)
    {
        // Decoded as the engine client decodes it; one that does not decode
        // reaches no model.
        const auto event = TypedEngineEvent::decode(EngineEvent{
            LiveReviewFixture::kScope, ownSession ? *model.agent()->sessionID() : std::string("other-session"), name,
            JSONValue(std::move(payload))});
        // A payload that fails to decode ends here, so the tests see the same unchanged state as
        // for one the model refuses. Sending as the own session dereferences the session ID, so
        // withSession() has to come first.
        if (event) {
            model.agent()->receive(*event);
        }
    }

    LiveReviewFixture fixture;
};

// --- agent://focus ------------------------------------------------------------

using quillet::test::PrintTo;

struct FocusEventCase {
    const char* name;
    nlohmann::json payload;
    bool ownSession;
    bool focuses;
};

// The base class is already a testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class FocusEvents : public AgentReviewEventsTest, public testing::WithParamInterface<FocusEventCase> {};

TEST_P(FocusEvents, FocusOnlyLinesThePullRequestHas)
{
    auto model = withSession();
    // Shown beforehand so that both outcomes can be seen: an accepted focus hides the overview, a
    // refused one leaves it in place.
    model->overview()->setVisible(true);
    deliver(*model, "agent://focus", GetParam().payload, GetParam().ownSession);
    // The sequence starts at 0 and goes up by one for an accepted event, so it also shows that a
    // refused event left no trace.
    EXPECT_EQ(model->focusSequence(), GetParam().focuses ? 1 : 0);
    EXPECT_EQ(model->overview()->visible(), !GetParam().focuses);
    if (GetParam().focuses) {
        EXPECT_EQ(model->agentFocus(), LineSelection::fromJson(GetParam().payload));
        EXPECT_EQ(model->selectedPath(), GetParam().payload["path"]);
    }
}

// Takes the side as plain text, so a row can give one that does not exist, such as "BOTH".
nlohmann::json selectionJson(const char* path, int start, int end, const char* side)
{
    return {{"path", path}, {"startLine", start}, {"endLine", end}, {"side", side}};
}

// The first row is accepted, and the second sends that same payload from another session. The
// others each have one reason to be refused: a file without lines, a file outside the diff, an
// unknown side, a missing end line, or JSON that is no object.
INSTANTIATE_TEST_SUITE_P(
    Payloads, FocusEvents,
    testing::Values(FocusEventCase{"lines_of_the_diff", selectionJson("README.md", 1, 3, "LEFT"), true, true},
                    FocusEventCase{"another_session", selectionJson("README.md", 1, 3, "LEFT"), false, false},
                    FocusEventCase{"binary_file", selectionJson("logo.png", 1, 1, "RIGHT"), true, false},
                    FocusEventCase{"file_not_in_the_diff", selectionJson("nope.cpp", 1, 1, "RIGHT"), true, false},
                    FocusEventCase{"unknown_side", selectionJson("README.md", 1, 1, "BOTH"), true, false},
                    FocusEventCase{
                        "missing_end_line", {{"path", "README.md"}, {"startLine", 1}, {"side", "RIGHT"}}, true, false},
                    FocusEventCase{"not_an_object", nlohmann::json::array({1, 2}), true, false}),
    test::rowName);

TEST_F(AgentReviewEventsTest, FocusOnOldSideLinesLeavesARangeEndingAtTheHead)
{
    auto model = withSession();
    // The range is active when the event names a line of the old side. The model has to leave the
    // range and then select that line, so both results are checked.
    LiveReviewFixture::showRange(*model, "head");
    deliver(*model, "agent://focus", selectionJson("README.md", 1, 1, "LEFT"));
    EXPECT_FALSE(model->ranges()->active().has_value());
    EXPECT_EQ(model->selection(), LiveReviewFixture::lines("README.md", 1, 1, Side::left));
}

// --- agent://navigate ---------------------------------------------------------

struct NavigateCase {
    const char* name;
    // Sent as the value of the "target" key. It need not be an object: one row sends a bare
    // string.
    nlohmann::json target;
    // The file selected afterwards; none: unchanged.
    std::optional<std::string> file;
    // The thread shown in the inspector afterwards.
    std::optional<std::string> thread;
};

class NavigateEvents : public AgentReviewEventsTest, public testing::WithParamInterface<NavigateCase> {};

TEST_P(NavigateEvents, OpenAFileOrAThread)
{
    // The replies are given in turn: the first has no threads, the next has t1. A row that names
    // t1 therefore covers a thread the review did not know when it loaded, and the model has to
    // fetch the threads again to find it.
    fixture.engine.method("get_threads") = nlohmann::json::array(
        {{{"result", nlohmann::json::array()}}, {{"result", {eventThread("t1", "README.md", 1)}}}});
    auto model = withSession();
    // A range and a visible overview are both in the way of the file. Opening a file has to clear
    // them, and a refused target has to leave them alone.
    LiveReviewFixture::showRange(*model, "c2");
    model->overview()->setVisible(true);
    const auto fileBefore = model->selectedPath();

    deliver(*model, "agent://navigate", {{"target", GetParam().target}});
    // Looking up a thread takes a further engine call, so the results are not there yet when
    // deliver returns.
    ASSERT_TRUE(fixture.engine.waitUntilQuiet());

    // A row with a file checks that the file is opened. A row with neither file nor thread checks
    // that nothing moved. A row with just a thread skips both checks, since showing the thread may
    // change the file by itself.
    if (GetParam().file) {
        EXPECT_EQ(model->selectedPath(), GetParam().file);
        EXPECT_FALSE(model->ranges()->active().has_value());
        EXPECT_FALSE(model->overview()->visible());
    } else if (!GetParam().thread) {
        EXPECT_EQ(model->selectedPath(), fileBefore);
        EXPECT_TRUE(model->ranges()->active().has_value());
        EXPECT_TRUE(model->overview()->visible());
    }
    EXPECT_EQ(model->details()->selectedThreadID(), GetParam().thread);
    if (GetParam().thread) {
        EXPECT_EQ(model->details()->tab(), ReviewDataModel::Tab::threads);
        EXPECT_EQ(model->agentFocus(), LiveReviewFixture::lines("README.md", 1, 1));
    }
}

// A binary file can be opened here although it cannot be focused, since no line is asked for. When
// the path is outside the diff but a thread is given, the thread is used instead. A numeric thread
// ID is not turned into text, and the bare string is refused although it names a file of the diff.
INSTANTIATE_TEST_SUITE_P(
    Targets, NavigateEvents,
    testing::Values(
        NavigateCase{"file_of_the_diff", {{"type", "file"}, {"path", "src/size.cpp"}}, "src/size.cpp", std::nullopt},
        NavigateCase{"binary_file_of_the_diff", {{"type", "file"}, {"path", "logo.png"}}, "logo.png", std::nullopt},
        NavigateCase{"file_outside_with_thread",
                     {{"type", "file"}, {"path", "nope.cpp"}, {"threadId", "t1"}},
                     std::nullopt,
                     "t1"},
        NavigateCase{"thread", {{"threadId", "t1"}}, std::nullopt, "t1"},
        NavigateCase{
            "file_outside_without_thread", {{"type", "file"}, {"path", "nope.cpp"}}, std::nullopt, std::nullopt},
        NavigateCase{"numeric_thread_id", {{"threadId", 1}}, std::nullopt, std::nullopt},
        NavigateCase{"target_not_an_object", "README.md", std::nullopt, std::nullopt}),
    test::rowName);

TEST_F(AgentReviewEventsTest, UnknownThreadIsLookedUpAndThenIgnored)
{
    auto model = withSession();
    // Counted after the session has started, so the one extra load below belongs to the navigate
    // event alone.
    const auto threadLoads = fixture.engine.count("get_threads");
    deliver(*model, "agent://navigate", {{"target", {{"threadId", "t9"}}}});
    ASSERT_TRUE(fixture.engine.waitUntilQuiet());
    EXPECT_EQ(fixture.engine.count("get_threads"), threadLoads + 1);
    EXPECT_FALSE(model->details()->selectedThreadID().has_value());
    EXPECT_EQ(model->focusSequence(), 0);
}

// --- agent://annotation -------------------------------------------------------

struct AnnotationCase {
    const char* name;
    // Built by annotation() below, which starts from an acceptable payload and changes single
    // keys.
    nlohmann::json payload;
    bool added;
};

class AnnotationEvents : public AgentReviewEventsTest, public testing::WithParamInterface<AnnotationCase> {};

TEST_P(AnnotationEvents, AttachNotesToSingleLines)
{
    auto model = withSession();
    deliver(*model, "agent://annotation", GetParam().payload);
    // Fatal, because the first note is read next and indexing an empty list would be undefined
    // behaviour.
    ASSERT_EQ(model->notes().size(), GetParam().added ? 1u : 0u);
    if (GetParam().added) {
        const auto& note = model->notes()[0];
        EXPECT_EQ(note.body, "Agent: Check the bounds.");
        EXPECT_EQ(note.selection, LiveReviewFixture::lines("README.md", 2, 2, Side::left));
        EXPECT_EQ(note.id.size(), 36u);
    }
}

// Starts from a payload that gives a note and applies the changes key by key. A null value removes
// the key, so annotation({{"note", nullptr}}) has no note at all; this also means that an explicit
// null cannot be sent this way. Other values replace a key or add one. The "extra" key stays in,
// which shows that unknown keys do not stop a note.
nlohmann::json annotation(nlohmann::json changes)
{
    nlohmann::json payload
        = {{"path", "README.md"}, {"line", 2}, {"side", "LEFT"}, {"note", "Check the bounds."}, {"extra", "ignored"}};
    for (auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            payload.erase(key);
        } else {
            payload[key] = value;
        }
    }
    return payload;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, AnnotationEvents,
    testing::Values(AnnotationCase{"line_of_the_diff", annotation(nlohmann::json::object()), true},
                    AnnotationCase{"side_other_than_left_or_right", annotation({{"side", "OLD"}}), false},
                    AnnotationCase{"without_note", annotation({{"note", nullptr}}), false},
                    AnnotationCase{"line_zero", annotation({{"line", 0}}), false},
                    AnnotationCase{"line_as_text", annotation({{"line", "2"}}), false},
                    AnnotationCase{"file_not_in_the_diff", annotation({{"path", "nope.cpp"}}), false},
                    AnnotationCase{"binary_file", annotation({{"path", "logo.png"}}), false}),
    test::rowName);

TEST_F(AgentReviewEventsTest, IdenticalAnnotationsGiveTwoNotes)
{
    auto model = withSession();
    deliver(*model, "agent://annotation", annotation(nlohmann::json::object()));
    deliver(*model, "agent://annotation", annotation(nlohmann::json::object()));
    ASSERT_EQ(model->notes().size(), 2u);
    // The second note is neither merged with the first nor dropped, and its own ID keeps the two
    // apart although their content is equal.
    EXPECT_NE(model->notes()[0].id, model->notes()[1].id);
}

// Each session may attach a bounded number of notes, but a window outlives
// its sessions: it keeps the newest, and a note wakes only what shows notes,
// not the views of the snapshot.
TEST_F(AgentReviewEventsTest, AWindowKeepsTheNewestNotesAndANoteWakesOnlyThePage)
{
    auto model = withSession();
    int snapshotChanges = 0;
    int noteChanges = 0;
    sigc::trackable owner;
    // Registered after the review has loaded and its session has started, so the changes those
    // cause are not counted.
    model->observe(ReviewConcern::snapshot, owner, [&] { ++snapshotChanges; });
    model->observe(ReviewConcern::notes, owner, [&] { ++noteChanges; });
    const std::size_t kept = AgentAnnotationPayload::maximumPerSession;
    // The notes are numbered from 0 and 50 more are sent than are kept. Notes 0 to 49 are pushed
    // out, so the first one left is 50 and the last is kept + 49.
    for (std::size_t i = 0; i < kept + 50; ++i) {
        deliver(*model, "agent://annotation", annotation({{"note", "Note " + std::to_string(i) + "."}}));
    }
    ASSERT_EQ(model->notes().size(), kept);
    EXPECT_EQ(model->notes().front().body, "Agent: Note 50.");
    EXPECT_EQ(model->notes().back().body, "Agent: Note " + std::to_string(kept + 49) + ".");
    EXPECT_EQ(snapshotChanges, 0);
    // One call for each note sent, including those that push an older note out while the size of
    // the list stays the same.
    EXPECT_EQ(noteChanges, static_cast<int>(kept + 50));
}

TEST_F(AgentReviewEventsTest, NotesShownFollowTheCommentMode)
{
    auto model = withSession();
    // Index 0 is README.md on the new side, index 1 the same line on the old side, index 2 a
    // new-side line of src/size.cpp. The checks below rely on this order.
    deliver(*model, "agent://annotation", annotation({{"side", "RIGHT"}, {"line", 1}}));
    deliver(*model, "agent://annotation", annotation({{"side", "LEFT"}, {"line", 1}}));
    deliver(*model, "agent://annotation", annotation({{"side", "RIGHT"}, {"line", 1}, {"path", "src/size.cpp"}}));
    ASSERT_EQ(model->notes().size(), 3u);
    EXPECT_EQ(model->displayedNotes(), model->notes()) << "full";

    LiveReviewFixture::showRange(*model, "head");
    ASSERT_EQ(model->commentMode(), "new-side");
    // Note 1 drops out because it is on the old side, note 2 because src/size.cpp is not in this
    // range. That leaves note 0, and the stored list still holds it at the same index.
    EXPECT_EQ(model->displayedNotes(), std::vector<PreviewNote>{model->notes()[0]})
        << "new side, and only files of the range";

    LiveReviewFixture::showRange(*model, "c2");
    EXPECT_TRUE(model->displayedNotes().empty());
    // The range is left before whitespace is hidden, so the empty list that follows is due to the
    // whitespace setting and not to the range.
    model->ranges()->showAllChanges();
    model->setHideWhitespace(true);
    EXPECT_TRUE(model->displayedNotes().empty());
}

// --- Code references ------------------------------------------------------------

TEST_F(AgentReviewEventsTest, ReferenceWithoutLinesSelectsTheFileOnly)
{
    // No session is started: references are followed in a loaded review without an agent.
    auto model = fixture.loaded();
    LiveReviewFixture::showRange(*model, "c2");
    model->overview()->setVisible(true);
    blockOn(model->openCodeReference(CodeReference{"src/size.cpp", std::nullopt, std::nullopt}));
    EXPECT_EQ(model->selectedPath(), "src/size.cpp");
    EXPECT_FALSE(model->ranges()->active().has_value());
    EXPECT_FALSE(model->overview()->visible());
    // With no start line there is nothing to focus. The file is selected, and the range and the
    // overview are left as they are for a reference with lines.
    EXPECT_FALSE(model->agentFocus().has_value());
}

TEST_F(AgentReviewEventsTest, ReferenceWithAStartLineFocusesThatLineOnTheNewSide)
{
    auto model = fixture.loaded();
    // A missing end line means a single line, so a start of 4 gives 4 to 4. The second reference
    // names both ends and keeps them, 2 to 5. Each one raises the focus sequence, which ends at 2.
    blockOn(model->openCodeReference(CodeReference{"README.md", 4, std::nullopt}));
    EXPECT_EQ(model->agentFocus(), LiveReviewFixture::lines("README.md", 4, 4));
    blockOn(model->openCodeReference(CodeReference{"README.md", 2, 5}));
    EXPECT_EQ(model->agentFocus(), LiveReviewFixture::lines("README.md", 2, 5));
    EXPECT_EQ(model->focusSequence(), 2);
}

TEST_F(AgentReviewEventsTest, ReferenceWhileWhitespaceIsHiddenShowsItAgainFirst)
{
    // The full diff comes back slowly: the file is selected only after it.
    auto reload = fixture.engine.method("get_diff");
    reload["delayMs"] = 200;
    // The first call gets the normal reply at once and the next one the delayed copy. The list is
    // built from copies before it takes the place of the stored reply.
    fixture.engine.method("get_diff") = nlohmann::json::array({fixture.engine.method("get_diff"), reload});
    auto model = fixture.loaded();
    model->setHideWhitespace(true);
    // Setting the option starts a load and does not wait for it, so the main loop has to run until
    // the display has settled.
    ASSERT_TRUE(runMainLoopUntil([&] { return !model->displayLoading(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(model->whitespaceHidden());

    blockOn(model->openCodeReference(CodeReference{"README.md", 1, 1}));
    // The reference turns the setting off and waits for the slow reply before its task ends. The
    // displayed scope is then the review's own again, and the file and focus belong to that full
    // diff.
    EXPECT_FALSE(model->hideWhitespace());
    EXPECT_FALSE(model->whitespaceHidden());
    EXPECT_EQ(model->displayedScopeKey(), LiveReviewFixture::kScope);
    EXPECT_EQ(model->selectedPath(), "README.md");
    EXPECT_EQ(model->agentFocus(), LiveReviewFixture::lines("README.md", 1, 1));
}

TEST_F(AgentReviewEventsTest, OverviewReferenceOutsideTheDiffSetsTheStatus)
{
    auto model = fixture.loaded();
    const auto file = model->selectedPath();
    // A reference tapped in the overview gets an answer even when it leads nowhere: the status
    // names the file, and the selection stays as it was.
    blockOn(model->overviewReferenceTapped(CodeReference{"docs/guide.md", 3, 3}));
    EXPECT_EQ(model->status(), "docs/guide.md is not in this PR\u2019s diff.");
    EXPECT_EQ(model->selectedPath(), file);

    // The same entry point with a file of the diff selects the file and focuses the line, as
    // openCodeReference does.
    blockOn(model->overviewReferenceTapped(CodeReference{"README.md", 1, 1}));
    EXPECT_EQ(model->selectedPath(), "README.md");
    EXPECT_EQ(model->agentFocus(), LiveReviewFixture::lines("README.md", 1, 1));
}

TEST_F(AgentReviewEventsTest, ReferenceOutsideTheDiffFromElsewhereDoesNothing)
{
    auto model = fixture.loaded();
    const auto status = model->status();
    const auto file = model->selectedPath();
    // The same reference as in the test before, but through openCodeReference, which leaves the
    // status alone as well as the selection.
    blockOn(model->openCodeReference(CodeReference{"docs/guide.md", 3, 3}));
    EXPECT_EQ(model->status(), status);
    EXPECT_EQ(model->selectedPath(), file);
}

// --- Generating the overview ----------------------------------------------------

TEST(CanGenerateOverviewTest, NeedsALiveReview)
{
    // Built from a snapshot and an engine that cannot be reached, so there is no live review. The
    // tap has to be refused by the model itself, without starting a generation.
    auto model
        = ReviewModel::create(snapshotWith({"a.txt"}), unreachableEngine(), ReviewPreferences::makeNonPersisting());
    EXPECT_FALSE(model->canGenerateOverview());
    blockOn(model->generateOverviewButtonTapped());
    EXPECT_FALSE(model->overview()->generating());
}

TEST_F(AgentReviewEventsTest, OverviewIsAskedForOnceAtATime)
{
    auto model = fixture.loaded();
    EXPECT_TRUE(model->canGenerateOverview()) << "an agent can start";
    // No session is running yet, so the tap has to get one going before it can send the request.
    blockOn(model->generateOverviewButtonTapped());

    const auto params = fixture.engine.paramsOf("generate_overview");
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]["text"], "Generate a PR overview");
    EXPECT_FALSE(params[0].contains("selection"));
    // The overview keeps the ID that was sent with the request. OverviewModel matches the end of a
    // prompt by this ID, so a different one would leave it generating.
    EXPECT_EQ(model->overview()->promptID(), params[0]["promptId"]);
    EXPECT_TRUE(model->overview()->generating());
    EXPECT_TRUE(model->overview()->visible());
    EXPECT_FALSE(model->canGenerateOverview()) << "while generating";

    model->windowWillClose();
    EXPECT_FALSE(model->canGenerateOverview());
}

TEST_F(AgentReviewEventsTest, RunningPromptBlocksTheOverview)
{
    auto model = withSession();
    ASSERT_TRUE(model->canGenerateOverview());
    blockOn(model->agent()->send("Why?", std::nullopt, "p1", "send_agent_message"));
    // Sending the prompt does not yet make it the active one; the engine's prompt_started does.
    // The ASSERT below checks that state first, so the refusal is due to a running prompt.
    deliver(*model, "agent://update", {{"kind", "prompt_started"}, {"data", {{"promptId", "p1"}}}});
    ASSERT_EQ(model->agent()->activePrompt(), "p1");
    EXPECT_FALSE(model->canGenerateOverview());
}

TEST_F(AgentReviewEventsTest, UnsentOverviewShowsThePromptsStatus)
{
    // Replaces the engine's reply before the request is made, so the overview prompt fails on
    // being sent and no turn ever starts.
    fixture.engine.method("generate_overview") = FakeEngineScenario::error("No overview today.");
    auto model = withSession();
    blockOn(model->generateOverviewButtonTapped());
    EXPECT_FALSE(model->overview()->generating());
    // The failure text is the status of the agent's prompt, "Failed: " followed by the engine's
    // message, and not a text of the overview's own.
    EXPECT_EQ(model->overview()->failure(), "Failed: No overview today.");
}

} // namespace
