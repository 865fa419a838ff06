// The review submission sheet under the virtual display: what it shows and
// allows in every state of its model, its draft rows, its keys and links,
// and its presentation for the model's preview.

#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/SheetPresenter.h"

#include "SheetTestSupport.h"

#include "support/RowNames.h"
#include "window/ReviewWindowTestSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <ostream>

namespace quillet::test {
namespace {

using Decision = ReviewSubmissionModel::Decision;

// The number 1234 returns in the sheet's heading, and the key is copied into each draft built
// below.
const ReviewScope kSubmissionScope{"s1-key", "repo-1", 1234, "base", "head", "merge-base"};
constexpr const char* kResult = "https://github.com/acme/widgets/pull/1234#pullrequestreview-1";

ReviewDraft draft(std::string id, std::int64_t line, std::optional<std::int64_t> start, std::string body,
                  std::string author = "user")
{
    ReviewDraft d;
    d.id = std::move(id);
    d.scopeKey = kSubmissionScope.key;
    d.path = "src/app.txt";
    d.line = line;
    d.startLine = start;
    d.body = std::move(body);
    d.authorType = std::move(author);
    d.state = "local_draft";
    return d;
}

// A sheet on a real submission model whose engine is scripted, so a test decides when and how the
// write is answered. Members are built in the order they are declared: the model takes its request
// function from `engine`, so `engine` must stay above it, and the sheet is destroyed before both.
class SubmissionHarness {
public:
    explicit SubmissionHarness(std::vector<ReviewDraft> drafts = {draft("d1", 3, std::nullopt, "Why?")})
    {
        // GTK must be running before the sheet creates its widgets, which is why the sheet is made
        // in the body and not in its member initializer.
        startGtk();
        // open() gives the model the preview that the sheet's constructor is handed by
        // dereferencing it, so this order is required.
        model->open(kSubmissionScope, "Widgets: header, rename and logo", "https://github.com/acme/widgets/pull/1234",
                    drafts);
        sheet = std::make_unique<ReviewSubmissionSheet>(model, *model->preview());
        // Records links in place of opening them, so that tests can compare what was asked for.
        sheet->openLink = [this](const std::string& link) {
            opened.push_back(link);
        };
    }

    ScriptedRequest engine;
    std::shared_ptr<ReviewSubmissionModel> model = ReviewSubmissionModel::create(engine.function());
    std::unique_ptr<ReviewSubmissionSheet> sheet;
    std::vector<std::string> opened;
    // Shared, because the callback set in enter() keeps its own reference to it.
    std::shared_ptr<OneShot<void>> hook = std::make_shared<OneShot<void>>();
};

enum class SheetState { editing, submitting, submittedHookRunning, submitted, failedRetryable, uncertain };

// Brings a fresh harness into `state` by the same path a user takes: tap Submit, then let the
// engine answer. It answers request 0, so it can be used for only one submission per harness.
void enter(SubmissionHarness& h, SheetState state)
{
    if (state == SheetState::editing) {
        return;
    }
    // The callback has to be in place before the tap. It waits on the hook and so holds the model
    // between the successful post and the end of its follow-up work.
    if (state == SheetState::submittedHookRunning) {
        auto hook = h.hook;
        h.model->onSubmitted = [hook]() -> Task<void> {
            co_await hook->wait();
        };
    }
    h.sheet->submitButtonTapped();
    // Lets the tapped submission reach the scripted engine, as request 0 must exist before it can
    // be answered.
    ScriptedRequest::settle();
    // `submitted` and `submittedHookRunning` both fall through to `succeeded`; they differ only in
    // the callback set above.
    const WriteAnswer answer = state == SheetState::submitting ? WriteAnswer::none
        : state == SheetState::failedRetryable                 ? WriteAnswer::refused
        : state == SheetState::uncertain                       ? WriteAnswer::lost
                                                               : WriteAnswer::succeeded;
    answerWrite(h.engine, answer, {{"url", kResult}}, "GitHub refused the review.");
}

// What the sheet must show in one state. Shown and enabled are separate columns because they vary
// independently: after success the form is hidden, yet still enabled.
struct SheetStateRow {
    const char* name;
    SheetState state;
    bool formShown;
    bool formEnabled;
    bool resultShown;
    bool errorShown;
    bool uncertainShown;
    // The label of cancelButton(), which reads "Close" once there is nothing left to cancel.
    const char* leftButton;
    bool leftEnabled;
    bool progress;
    bool submitShown;
    bool submitEnabled;
};

using quillet::test::PrintTo;

class SubmissionSheetStates : public ::testing::TestWithParam<SheetStateRow> {};

TEST_P(SubmissionSheetStates, ShowTheControlsOfTheState)
{
    const SheetStateRow& row = GetParam();
    SubmissionHarness h;
    enter(h, row.state);
    ReviewSubmissionSheet& sheet = *h.sheet;
    EXPECT_EQ(sheet.formArea().get_visible(), row.formShown);
    EXPECT_EQ(sheet.form().get_sensitive(), row.formEnabled);
    EXPECT_EQ(sheet.resultRow().get_visible(), row.resultShown);
    EXPECT_EQ(sheet.errorLabel().get_visible(), row.errorShown);
    EXPECT_EQ(sheet.uncertainNotice().get_visible(), row.uncertainShown);
    EXPECT_EQ(sheet.cancelButton().get_label(), row.leftButton);
    EXPECT_EQ(sheet.cancelButton().get_sensitive(), row.leftEnabled);
    EXPECT_EQ(sheet.progress().get_visible(), row.progress);
    EXPECT_EQ(sheet.submitButton().get_visible(), row.submitShown);
    EXPECT_EQ(sheet.submitButton().get_sensitive(), row.submitEnabled);
    // Releases the callback of the row that waits on the hook, so that it finishes while the
    // harness is still alive. In the other rows nobody is waiting.
    h.hook->setValue();
    ScriptedRequest::settle();
}

// The row `submitted_hook_running` is the least obvious: the result is already shown, but progress
// still runs and Close stays disabled until the callback returns.
INSTANTIATE_TEST_SUITE_P(Rows, SubmissionSheetStates,
                         ::testing::Values(SheetStateRow{"editing", SheetState::editing, true, true, false, false,
                                                         false, "Cancel", true, false, true, true},
                                           SheetStateRow{"submitting", SheetState::submitting, true, false, false,
                                                         false, false, "Cancel", false, true, true, false},
                                           SheetStateRow{"submitted_hook_running", SheetState::submittedHookRunning,
                                                         false, false, true, false, false, "Close", false, true, false,
                                                         false},
                                           SheetStateRow{"submitted", SheetState::submitted, false, true, true, false,
                                                         false, "Close", true, false, false, false},
                                           SheetStateRow{"failed_retryable", SheetState::failedRetryable, true, true,
                                                         false, true, false, "Cancel", true, false, true, true},
                                           SheetStateRow{"uncertain", SheetState::uncertain, true, false, false, true,
                                                         true, "Close", true, false, false, false}),
                         rowName);

// Six drafts scroll in their own area; the summary and the decision stay in
// view, and the sheet fits a 1000-pixel screen.
TEST(ReviewSubmissionSheetTest, SummaryAndDecisionStayInViewWithManyDrafts)
{
    std::vector<ReviewDraft> drafts;
    for (int index = 0; index < 6; ++index) {
        drafts.push_back(draft("d" + std::to_string(index), 3 + index, std::nullopt,
                               "A draft long enough to take two lines of the sheet, as review comments "
                               "usually do when they explain what should change and why."));
    }
    SubmissionHarness h(drafts);
    ReviewSubmissionSheet& sheet = *h.sheet;
    sheet.present();
    // Sizes and positions mean something only after the sheet has been laid out and drawn.
    waitUntilDrawn(sheet);
    EXPECT_LE(sheet.get_height(), 650);
    // Checks that a widget lies inside the sheet and ends above the button row. The last check
    // catches a widget that fits the window but runs beneath the buttons.
    const auto within = [&](Gtk::Widget& widget, const char* what) {
        const auto bounds = boundsIn(sheet, widget);
        EXPECT_GE(bounds.origin.y, 0.0F) << what;
        EXPECT_LE(bounds.origin.y + bounds.size.height, static_cast<float>(sheet.get_height())) << what;
        EXPECT_LE(bounds.origin.y + bounds.size.height, boundsIn(sheet, sheet.cancelButton()).origin.y) << what;
    };
    // The editor's parent is measured, not the editor, because the text may be taller than the
    // part of it in view.
    within(*sheet.summaryEditor().get_parent(), "the summary");
    within(sheet.decisionButton(Decision::requestChanges), "the last decision");
    // `upper` is the height of all the drafts and the page size is the part in view, so the area
    // scrolls only if the first is larger.
    EXPECT_GT(sheet.draftsArea().get_vadjustment()->get_upper(), sheet.draftsArea().get_vadjustment()->get_page_size())
        << "the drafts do not scroll";
    const PictureFolder folder("QUILLET_SHOT_DIR");
    EXPECT_TRUE(saveWindowPicture(sheet, folder.path() + "/submission-six-drafts.png"));

    // A summary of many lines scrolls within its own height.
    const int height = sheet.get_height();
    std::string summary;
    for (int line = 0; line < 60; ++line) {
        summary += "A line of a long summary.\n";
    }
    sheet.summaryEditor().get_buffer()->set_text(summary);
    waitUntilDrawn(sheet);
    EXPECT_EQ(sheet.get_height(), height) << "the summary grew the sheet";
    within(*sheet.summaryEditor().get_parent(), "the long summary");
    within(sheet.decisionButton(Decision::requestChanges), "the last decision under a long summary");
    sheet.hide();
}

// Submitted, the sheet keeps its height: Close comes where Cancel was.
TEST(ReviewSubmissionSheetTest, CloseStaysWhereCancelWasOnceSubmitted)
{
    SubmissionHarness h;
    // The submission runs between the helper's two measurements, with the sheet already on screen.
    expectButtonStaysPut(
        *h.sheet, h.sheet->cancelButton(), [&] { enter(h, SheetState::submitted); }, "submission-sheet");
    // Proves that the state did change. A sheet that never left editing would also keep its button
    // in place.
    EXPECT_EQ(h.sheet->cancelButton().get_label(), "Close");
}

// While the summary is written the sheet follows what it shows: a refused
// paste's sentence, taken down once the text changes, leaves no room behind.
TEST(ReviewSubmissionSheetTest, ARefusalTakenDownLeavesTheSheetAsItWas)
{
    // The empty list is passed explicitly, since the harness otherwise adds one draft.
    SubmissionHarness h(std::vector<ReviewDraft>{});
    ReviewSubmissionSheet& sheet = *h.sheet;
    sheet.present();
    waitUntilDrawn(sheet);
    const int before = sheet.get_height();

    const auto buffer = sheet.summaryEditor().get_buffer();
    // One character over the limit. The interactive insert goes in as a user's input would, so the
    // editor's own check applies to it.
    buffer->insert_interactive_at_cursor(std::string(kLongestEditorText + 1, 'a'));
    ASSERT_TRUE(sheet.errorLabel().get_visible());
    // The error label is visible at once, but the window takes its new height in a later frame, so
    // the height is waited for.
    ASSERT_TRUE(waitUntil(
        "the sheet made room for the sentence", [&] { return sheet.get_height() > before; }, kFrameDeadline));
    // The taller sheet is drawn before the text changes, so that the shrinking starts from a
    // settled size.
    waitUntilDrawn(sheet);

    buffer->insert_interactive_at_cursor("Looks good.");
    ASSERT_FALSE(sheet.errorLabel().get_visible());
    EXPECT_TRUE(waitUntil(
        "the sheet was as tall as before the refusal", [&] { return sheet.get_height() == before; }, kFrameDeadline))
        << "the sheet is " << sheet.get_height() << " pixels tall, not " << before;
    drawInBothAppearances(sheet, "submission-sheet-after-refusal");
    sheet.hide();
}

TEST(ReviewSubmissionSheetTest, HeadingCountAndDraftRowsShowPlainText)
{
    SubmissionHarness h(
        {draft("d1", 7, 3, "<b>not bold</b> *not emphasis*", "agent"), draft("d2", 5, 5, "Single line")});
    EXPECT_EQ(h.sheet->heading().get_text(), "Review PR #1234");
    EXPECT_EQ(h.sheet->countLabel().get_text(), "2 line comments");
    std::vector<std::string> texts;
    // Collects the texts in the order of the row's children. Where a part is a box, the text comes
    // from its last child, which must be a label.
    for (auto* row = h.sheet->draftRows().get_first_child(); row; row = row->get_next_sibling()) {
        for (auto* part = row->get_first_child(); part; part = part->get_next_sibling()) {
            if (auto* label = dynamic_cast<Gtk::Label*>(part)) {
                // With markup off, the `<b>` in a draft's body is shown as typed and not read as
                // formatting.
                EXPECT_FALSE(label->get_use_markup());
                texts.push_back(label->get_text());
            } else if (auto* box = dynamic_cast<Gtk::Box*>(part)) {
                texts.push_back(dynamic_cast<Gtk::Label*>(box->get_last_child())->get_text());
            }
        }
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"src/app.txt:3\u20137 (new)", "Agent draft", "<b>not bold</b> *not emphasis*",
                                        "src/app.txt:5 (new)", "Your draft", "Single line"}));
}

class SubmissionHostileDraft : public ::testing::TestWithParam<HostileBodyRow> {};

// Six drafts of 64 KiB of one word took the sheet minutes to lay out.
TEST_P(SubmissionHostileDraft, EachDraftRowShowsABoundedStartAndCountsTheRest)
{
    std::vector<ReviewDraft> drafts;
    for (int i = 0; i < 6; ++i) {
        drafts.push_back(draft("d" + std::to_string(i), 3 + i, std::nullopt, GetParam().body));
    }
    SubmissionHarness h(drafts);
    int rows = 0;
    for (auto* row = h.sheet->draftRows().get_first_child(); row; row = row->get_next_sibling()) {
        // The body is the last child of a draft's row, so a widget added after it would break this
        // lookup.
        auto* body = dynamic_cast<Gtk::Label*>(row->get_last_child());
        ASSERT_NE(body, nullptr);
        // For a body over the preview limit, the characters shown and the number in the mark must
        // add up to the whole. With 65,536 letters, showing n of them means counting 65,536 − n.
        expectBodyShownOrCounted(body->get_text(), GetParam().body, "the whole draft is in the Drafts tab");
        ++rows;
    }
    // Without this count the loop would pass on a sheet that shows no rows at all.
    EXPECT_EQ(rows, 6);
    drawInBothAppearances(*h.sheet, std::string("submission-sheet-hostile-") + GetParam().name);
}

// A draft longer than its preview ends in a line counting what is left out.
// As the sheet opens, the first draft's row shows its text whole, that line
// too: a drafts box a few pixels shorter than the row drew the upper half of
// the line, and only scrolling showed the rest. A picture is also kept with
// the error shown, which takes its room from the drafts.
TEST_P(SubmissionHostileDraft, TheFirstDraftShowsWholeAsTheSheetOpens)
{
    std::vector<ReviewDraft> drafts;
    for (int i = 0; i < 3; ++i) {
        drafts.push_back(draft("d" + std::to_string(i), 3 + i, std::nullopt, GetParam().body));
    }
    SubmissionHarness h(drafts);
    ReviewSubmissionSheet& sheet = *h.sheet;
    sheet.present();
    waitUntilDrawn(sheet);
    auto* body = sheet.draftRows().get_first_child()->get_last_child();
    ASSERT_NE(body, nullptr);
    int needed = 0;
    int natural = 0;
    int baseline = 0;
    // Asks for the height the text needs at the width it was really given, as wrapping makes the
    // height depend on the width. The baselines are not used, so one variable takes both.
    body->measure(Gtk::Orientation::VERTICAL, body->get_width(), needed, natural, baseline, baseline);
    EXPECT_GE(body->get_height(), needed) << "the draft's text has less height than its lines need";
    const auto text = boundsIn(sheet, *body);
    // The child of the drafts area stands for the part in view. Both rectangles are in the sheet's
    // coordinates, so their lower edges can be compared directly.
    const auto shown = boundsIn(sheet, *sheet.draftsArea().get_child());
    EXPECT_LE(text.origin.y + text.size.height, shown.origin.y + shown.size.height)
        << "the drafts box cuts the draft's last line";
    EXPECT_LE(sheet.get_height(), 650);
    const PictureFolder folder("QUILLET_SHOT_DIR");
    const std::string picture = folder.path() + "/submission-sheet-first-draft-" + GetParam().name;
    inBothAppearances([&](bool dark) {
        waitUntilDrawn(sheet);
        EXPECT_TRUE(saveWindowPicture(sheet, picture + (dark ? "-dark.png" : "-light.png")));
    });
    // Done after the checks, because the error takes height from the drafts and the first row need
    // not fit any more.
    enter(h, SheetState::failedRetryable);
    waitUntilDrawn(sheet);
    EXPECT_TRUE(saveWindowPicture(sheet, picture + "-error.png"));
    sheet.hide();
}

INSTANTIATE_TEST_SUITE_P(Rows, SubmissionHostileDraft, ::testing::ValuesIn(hostileBodyRows()), RowName{});

struct CountRow {
    const char* name;
    std::size_t drafts;
    const char* text;
};

class SubmissionCount : public ::testing::TestWithParam<CountRow> {};

TEST_P(SubmissionCount, NamesTheLineComments)
{
    std::vector<ReviewDraft> drafts;
    for (std::size_t i = 0; i < GetParam().drafts; ++i) {
        drafts.push_back(draft("d" + std::to_string(i), 3, std::nullopt, "x"));
    }
    SubmissionHarness h(drafts);
    EXPECT_EQ(h.sheet->countLabel().get_text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, SubmissionCount,
                         ::testing::Values(CountRow{"none", 0, "0 line comments"}, CountRow{"one", 1, "1 line comment"},
                                           CountRow{"two", 2, "2 line comments"}),
                         rowName);

// Walks one sheet without drafts through its choices, checking after each change that Submit
// follows at once.
TEST(ReviewSubmissionSheetTest, WithoutDraftsOnlyAnApprovalOrASummaryMaySubmit)
{
    SubmissionHarness h(std::vector<ReviewDraft>{});
    EXPECT_FALSE(h.sheet->submitButton().get_sensitive());
    // A summary of blanks reaches the model unchanged but does not count as one, so Submit stays
    // disabled.
    h.sheet->summaryEditor().get_buffer()->set_text(" \n ");
    EXPECT_EQ(h.model->summary(), " \n ");
    EXPECT_FALSE(h.sheet->submitButton().get_sensitive());
    h.sheet->decisionButton(Decision::approve).set_active(true);
    EXPECT_EQ(h.model->decision(), Decision::approve);
    EXPECT_TRUE(h.sheet->submitButton().get_sensitive());
    // Once the decision is no longer an approval, it is the written summary that allows the
    // submission.
    h.sheet->decisionButton(Decision::requestChanges).set_active(true);
    h.sheet->summaryEditor().get_buffer()->set_text("Please rename.");
    EXPECT_TRUE(h.sheet->submitButton().get_sensitive());
}

TEST(ReviewSubmissionSheetTest, CtrlReturnSubmitsOnlyWhileSubmitIsEnabledAndEscapeWaitsForThePost)
{
    SubmissionHarness h(std::vector<ReviewDraft>{});
    // The key press is reported as handled even though nothing is sent, so the zero request count
    // has to be checked separately.
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_Return, GDK_CONTROL_MASK));
    ScriptedRequest::settle();
    EXPECT_EQ(h.engine.count(), 0u) << "a blank comment review was sent";
    h.model->setSummary("Looks good.");
    // Return alone is the summary's line break, never a submission.
    pressOn(*h.sheet, GDK_KEY_Return, GdkModifierType(0));
    ScriptedRequest::settle();
    EXPECT_EQ(h.engine.count(), 0u);
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_Return, GDK_CONTROL_MASK));
    ScriptedRequest::settle();
    ASSERT_EQ(h.engine.count(), 1u);
    EXPECT_EQ(h.engine.at(0).params["body"], "Looks good.");

    // The write is still unanswered here, so neither Escape nor the close button may drop the
    // preview.
    expectCloseRefused(*h.sheet);
    EXPECT_TRUE(h.model->preview().has_value()) << "closed while submitting";

    // The last two arguments matter only to the answers `succeeded` and `refused`; a lost
    // connection uses neither.
    answerWrite(h.engine, WriteAnswer::lost, {}, "");
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_Return, GDK_CONTROL_MASK));
    ScriptedRequest::settle();
    EXPECT_EQ(h.engine.count(), 1u) << "an uncertain review was sent again";
    // With the post over, even uncertainly, Escape closes the sheet, which clears the model's
    // preview.
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_Escape, GdkModifierType(0)));
    EXPECT_FALSE(h.model->preview().has_value());
}

// Each link needs its own harness, because one submission ends either uncertain or submitted. The
// first link comes from the address given to open(), the second from the engine's answer.
TEST(ReviewSubmissionSheetTest, LinksOpenTheResultAndThePullRequest)
{
    SubmissionHarness h;
    enter(h, SheetState::uncertain);
    gboolean handled = FALSE;
    // Emitting the signal stands in for a click and runs the sheet's handler, which passes the
    // address to `openLink`.
    g_signal_emit_by_name(h.sheet->pullRequestLink().gobj(), "activate-link", &handled);
    SubmissionHarness submitted;
    enter(submitted, SheetState::submitted);
    g_signal_emit_by_name(submitted.sheet->resultLink().gobj(), "activate-link", &handled);
    EXPECT_EQ(h.opened, (std::vector<std::string>{"https://github.com/acme/widgets/pull/1234"}));
    EXPECT_EQ(submitted.opened, (std::vector<std::string>{kResult}));
}

TEST(ReviewSubmissionSheetTest, WithoutAPageLinkTheUncertainNoticeHasNoLink)
{
    startGtk();
    ScriptedRequest engine;
    auto model = ReviewSubmissionModel::create(engine.function());
    // Built by hand because the harness always supplies a page address, and this case is about
    // having none.
    model->open(kSubmissionScope, "t", std::nullopt, {draft("d1", 3, std::nullopt, "Why?")});
    ReviewSubmissionSheet sheet(model, *model->preview());
    sheet.submitButtonTapped();
    ScriptedRequest::settle();
    // A failure without the kind `validation` leaves the outcome unknown, so the notice appears,
    // here without its link.
    engine.fail(0, std::make_exception_ptr(EngineFailure("GitHub is down.")));
    EXPECT_TRUE(sheet.uncertainNotice().get_visible());
    EXPECT_FALSE(sheet.pullRequestLink().get_visible());
}

TEST(ReviewSubmissionSheetTest, PresenterFollowsThePreviewAndANewOpeningStartsAfresh)
{
    startGtk();
    ScriptedRequest engine;
    auto model = ReviewSubmissionModel::create(engine.function());
    // Declared before the presenter, whose callback returns its address, so that the window
    // outlives it.
    Gtk::Window parent;
    SheetPresenter<ReviewSubmissionModel, ReviewSubmissionSheet> presenter(model, [&] { return &parent; });
    EXPECT_EQ(presenter.sheet(), nullptr);

    model->open(kSubmissionScope, "t", std::nullopt, {draft("d1", 3, std::nullopt, "Why?")});
    // `first` is good only until the model is opened again, which may replace the sheet. From
    // there on the test asks the presenter for the current one.
    ReviewSubmissionSheet* first = presenter.sheet();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->get_modal());
    EXPECT_EQ(first->get_transient_for(), &parent);
    EXPECT_EQ(first->preview().id, model->preview()->id);

    // Opened again while a sheet is still up. The matching preview id and the count of 0 show that
    // nothing of the first opening remains.
    model->open(kSubmissionScope, "t", std::nullopt, {});
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.sheet()->preview().id, model->preview()->id);
    EXPECT_EQ(presenter.sheet()->countLabel().get_text(), "0 line comments");

    // Cancelling clears the model's preview, and the presenter answers by letting its sheet go.
    presenter.sheet()->cancelButtonTapped();
    EXPECT_EQ(presenter.sheet(), nullptr);
    // Runs the work still queued in the main loop before the presenter, model and parent window
    // are destroyed.
    ScriptedRequest::settle();
}

} // namespace
} // namespace quillet::test
