// The thread reply sheet under the virtual display: what it shows and
// allows in every state of its model, the thread it shows, its keys and its
// link.

#include "discussion/ThreadReplySheet.h"

#include "SheetTestSupport.h"

#include "support/RowNames.h"
#include "window/ReviewWindowTestSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <ostream>

namespace quillet::test {
namespace {

// The 1234 here has to agree with the "PR #1234" that the location test expects at the top of the
// sheet.
const ReviewScope kScope{"s1-key", "repo-1", 1234, "base", "head", "merge-base"};
constexpr const char* kFiles = "https://github.com/acme/widgets/pull/1234/files";

// Path and line are fixed, so two threads built here differ just in id and comments. The same
// value serves as the thread being answered and, through toJson(), as the engine's answer to a
// post.
ReviewThread thread(std::string id, std::vector<ReviewThread::Comment> comments)
{
    ReviewThread t;
    t.id = std::move(id);
    t.path = "src/app.txt";
    t.line = 3;
    t.comments = std::move(comments);
    return t;
}

ReviewThread::Comment comment(std::string id, std::string author, std::string body)
{
    ReviewThread::Comment c;
    c.id = std::move(id);
    c.author = std::move(author);
    c.body = std::move(body);
    return c;
}

// A sheet over a real ThreadReplyModel whose requests go to a scripted engine, with lists of what
// came out of it: threads reported as posted and links asked to open. The engine is declared
// before the model because the model's initializer takes its function, and the sheet last of the
// three, so that it is destroyed before the model it shows.
class ReplyHarness {
public:
    explicit ReplyHarness(bool live = true, std::optional<std::string> url = kFiles,
                          ReviewThread answered
                          = thread("T1", {comment("C1", "octocat", "Why *this*?"), comment("C2", "hubot", "Second")}))
    {
        // GTK has to be started before a widget is made, which is why the sheet is built in this
        // body and not by a member initializer as the model is.
        startGtk();
        model->onReplied = [this](const ReviewThread& posted) {
            replied.push_back(posted);
        };
        // Opening comes before the sheet is made: the next line dereferences the model's preview,
        // which is empty until then.
        model->open(ThreadReplyPreview{"preview-1", kScope, answered, std::move(url), live});
        sheet = std::make_unique<ThreadReplySheet>(model, *model->preview());
        // Links go into a list in place of a browser, so a test can compare what would have been
        // opened.
        sheet->openLink = [this](const std::string& link) {
            opened.push_back(link);
        };
    }

    ScriptedRequest engine;
    std::shared_ptr<ThreadReplyModel> model = ThreadReplyModel::create(engine.function());
    std::unique_ptr<ThreadReplySheet> sheet;
    std::vector<ReviewThread> replied;
    std::vector<std::string> opened;
};

enum class State { composing, posting, posted, failedRetryable, uncertain };

// Brings the sheet into a state the way a user would: text in the editor, then the post button,
// then the engine's answer. Composing stops after the text, and posting is reached by giving no
// answer, so its request stays outstanding.
void enter(ReplyHarness& h, State state)
{
    // The trailing newline matters: the posted-reply test expects it back both in the request's
    // body and in the text shown, so trimming anywhere on the way would be noticed.
    h.sheet->editor().get_buffer()->set_text("Fixed in the next push.\n");
    if (state == State::composing) {
        return;
    }
    h.sheet->postButtonTapped();
    ScriptedRequest::settle();
    // Posting has no branch of its own and falls through to WriteAnswer::none; a new State added
    // without a branch would do the same and look like posting.
    const WriteAnswer answer = state == State::posted ? WriteAnswer::succeeded
        : state == State::failedRetryable             ? WriteAnswer::refused
        : state == State::uncertain                   ? WriteAnswer::lost
                                                      : WriteAnswer::none;
    // The answer must carry the id T1 of the harness's default thread. One with another id puts
    // the sheet in the uncertain state, as AnswerForAnotherThreadIsUncertain shows.
    answerWrite(h.engine, answer, thread("T1", {}).toJson(), "GitHub refused the reply.");
}

// The rows below fill these fields by position, and most are neighbouring bools, so a field
// inserted or moved here shifts the meaning of the rows without a compile error.
struct StateRow {
    const char* name;
    State state;
    bool editorShown;
    bool editorEnabled;
    bool postedShown;
    bool errorShown;
    bool uncertainShown;
    const char* link;
    const char* leftButton;
    bool leftEnabled;
    bool progress;
    bool postShown;
    bool postEnabled;
};

using quillet::test::PrintTo;

class ReplySheetStates : public ::testing::TestWithParam<StateRow> {};

TEST_P(ReplySheetStates, ShowTheControlsOfTheState)
{
    const StateRow& row = GetParam();
    ReplyHarness h;
    enter(h, row.state);
    ThreadReplySheet& sheet = *h.sheet;
    // The container two levels above the text view is what hides. get_visible() reads a widget's
    // own flag and not its ancestors', so asking the text view would miss it; for the same reason
    // the sheet need not be on screen.
    EXPECT_EQ(sheet.editor().get_parent()->get_parent()->get_visible(), row.editorShown);
    EXPECT_EQ(sheet.editor().get_sensitive(), row.editorEnabled);
    EXPECT_EQ(sheet.postedRow().get_visible(), row.postedShown);
    EXPECT_EQ(sheet.errorLabel().get_visible(), row.errorShown);
    EXPECT_EQ(sheet.uncertainLabel().get_visible(), row.uncertainShown);
    EXPECT_EQ(sheet.pageLink().get_label(), row.link);
    EXPECT_EQ(sheet.cancelButton().get_label(), row.leftButton);
    EXPECT_EQ(sheet.cancelButton().get_sensitive(), row.leftEnabled);
    EXPECT_EQ(sheet.progress().get_visible(), row.progress);
    EXPECT_EQ(sheet.postButton().get_visible(), row.postShown);
    EXPECT_EQ(sheet.postButton().get_sensitive(), row.postEnabled);
}

// One row for each State. Posted expects a sensitive editor although it is hidden, since the two
// flags are independent. Uncertain shows the error and the uncertain label together and takes the
// post button away, whereas a refused reply keeps it for another try.
INSTANTIATE_TEST_SUITE_P(Rows, ReplySheetStates,
                         ::testing::Values(StateRow{"composing", State::composing, true, true, false, false, false,
                                                    "Open pull request on GitHub", "Cancel", true, false, true, true},
                                           StateRow{"posting", State::posting, true, false, false, false, false,
                                                    "Open pull request on GitHub", "Cancel", false, true, true, false},
                                           StateRow{"posted", State::posted, false, true, true, false, false,
                                                    "View on GitHub", "Close", true, false, false, false},
                                           StateRow{"failed_retryable", State::failedRetryable, true, true, false, true,
                                                    false, "Open pull request on GitHub", "Cancel", true, false, true,
                                                    true},
                                           StateRow{"uncertain", State::uncertain, true, false, false, true, true,
                                                    "Open pull request on GitHub", "Close", true, false, false, false}),
                         rowName);

// Posted, the sheet keeps its height: Close comes where Cancel was.
TEST(ThreadReplySheetTest, CloseStaysWhereCancelWasOncePosted)
{
    ReplyHarness h;
    expectButtonStaysPut(
        *h.sheet, h.sheet->cancelButton(), [&] { enter(h, State::posted); }, "reply-sheet");
    // Shows that the change of state took place; a sheet that had stayed as it was would keep its
    // button in place too.
    EXPECT_EQ(h.sheet->cancelButton().get_label(), "Close");
}

// While the reply is written the sheet follows it: a pasted log grows it up
// to the editor's bound, and the log replaced by one line shrinks it back.
TEST(ThreadReplySheetTest, FollowsTheReplyBackToOneLine)
{
    ReplyHarness h;
    ThreadReplySheet& sheet = *h.sheet;
    const auto buffer = sheet.editor().get_buffer();
    buffer->set_text("Fixed in the next push.");
    sheet.present();
    waitUntilDrawn(sheet);
    // Read after the first drawing, as a window has no real height before it is laid out. This is
    // the height the sheet must come back to.
    const int oneLine = sheet.get_height();

    std::string log;
    for (int line = 1; line <= 80; ++line) {
        log += "[" + std::to_string(line) + "] test_reply ... ok\n";
    }
    buffer->set_text(log);
    ASSERT_TRUE(waitUntil(
        "the sheet grew with the pasted log", [&] { return sheet.get_height() > oneLine; }, kFrameDeadline));
    waitUntilDrawn(sheet);

    buffer->set_text("Fixed in the next push.");
    // Equality and not just "smaller": the text is the same as at the start, so any height left
    // over from the log counts as a failure.
    EXPECT_TRUE(waitUntil(
        "the sheet was as tall as with one line again", [&] { return sheet.get_height() == oneLine; }, kFrameDeadline))
        << "the sheet is " << sheet.get_height() << " pixels tall, not " << oneLine;
    drawInBothAppearances(sheet, "reply-sheet-back-to-one-line");
    sheet.hide();
}

TEST(ThreadReplySheetTest, ShowsOnlyTheFirstCommentAsPlainText)
{
    ReplyHarness h;
    EXPECT_EQ(h.sheet->location().get_text(), "PR #1234 \u00B7 src/app.txt");
    std::vector<std::string> texts;
    // The block's children are the author's label and then the body's. With markup off, the
    // asterisks in "Why *this*?" stay as typed, and hubot's second comment must not turn up in the
    // list.
    for (auto* part = h.sheet->firstComment().get_first_child(); part; part = part->get_next_sibling()) {
        auto* label = dynamic_cast<Gtk::Label*>(part);
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->get_use_markup());
        texts.push_back(label->get_text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"octocat", "Why *this*?"}));
}

class ReplyHostileComment : public ::testing::TestWithParam<HostileBodyRow> {};

// A first comment of 64 KiB of one word took the sheet minutes to lay out.
TEST_P(ReplyHostileComment, ShowsABoundedStartOfTheFirstCommentAndCountsTheRest)
{
    ReplyHarness h(true, kFiles, thread("T1", {comment("C1", "octocat", GetParam().body)}));
    // The body is the last child, after the author. The cast gives null for another kind of
    // widget, which the assertion catches before the text is read.
    auto* body = dynamic_cast<Gtk::Label*>(h.sheet->firstComment().get_last_child());
    ASSERT_NE(body, nullptr);
    expectBodyShownOrCounted(body->get_text(), GetParam().body, "the whole comment is in the Threads tab");
    drawInBothAppearances(*h.sheet, std::string("reply-sheet-hostile-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplyHostileComment, ::testing::ValuesIn(hostileBodyRows()), RowName{});

TEST(ThreadReplySheetTest, AThreadWithoutCommentsShowsNoCommentBlock)
{
    // The thread is valid but its comment list is empty, so there is no first comment to read; the
    // block must be hidden rather than left blank.
    ReplyHarness h(true, kFiles, thread("T1", {}));
    EXPECT_FALSE(h.sheet->firstComment().get_visible());
}

TEST(ThreadReplySheetTest, PostedReplyShowsTheTextAsPostedAndReachesTheInspectorOnce)
{
    ReplyHarness h;
    enter(h, State::posted);
    EXPECT_EQ(h.sheet->postedText().get_text(), "Fixed in the next push.\n");
    EXPECT_EQ(h.engine.at(0).params["body"], "Fixed in the next push.\n");
    EXPECT_EQ(h.replied.size(), 1u);
}

TEST(ThreadReplySheetTest, AnswerForAnotherThreadIsUncertain)
{
    ReplyHarness h;
    h.sheet->editor().get_buffer()->set_text("Done.");
    h.sheet->postButtonTapped();
    ScriptedRequest::settle();
    // The request itself succeeds, but for T2 while T1 was answered. The sheet cannot tell what
    // was posted, so it withdraws the post button and reports nothing to onReplied.
    h.engine.succeed(0, thread("T2", {}).toJson());
    EXPECT_EQ(h.sheet->errorLabel().get_text(),
              "The reply result did not match this thread. Check GitHub before trying again.");
    EXPECT_TRUE(h.sheet->uncertainLabel().get_visible());
    EXPECT_FALSE(h.sheet->postButton().get_visible());
    EXPECT_TRUE(h.replied.empty());
}

TEST(ThreadReplySheetTest, OfflinePreviewEditsButNeverPosts)
{
    // Not live and without a URL: the editor still works, while the link is hidden for want of a
    // target.
    ReplyHarness h(false, std::nullopt);
    h.sheet->editor().get_buffer()->set_text("Draft reply");
    EXPECT_TRUE(h.sheet->editor().get_sensitive());
    EXPECT_EQ(h.sheet->editorNote().get_text(), ThreadReplySheet::kOfflineNote);
    EXPECT_FALSE(h.sheet->postButton().get_sensitive());
    EXPECT_FALSE(h.sheet->pageLink().get_visible());
    // The shortcut is reported as handled even though nothing may be posted. Settling before the
    // count is read gives a wrongly sent request the time to show up.
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_Return, GDK_CONTROL_MASK));
    ScriptedRequest::settle();
    EXPECT_EQ(h.engine.count(), 0u);
}

TEST(ThreadReplySheetTest, CtrlReturnPostsAndEscapeWaitsForThePost)
{
    ReplyHarness h;
    EXPECT_EQ(h.sheet->editorNote().get_text(), ThreadReplySheet::kLiveNote);
    // A space and a newline count as blank, so the shortcut sends nothing and the sheet stays
    // usable for the real reply below.
    h.sheet->editor().get_buffer()->set_text(" \n");
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_Return, GDK_CONTROL_MASK));
    ScriptedRequest::settle();
    EXPECT_EQ(h.engine.count(), 0u) << "a blank reply was sent";
    h.sheet->editor().get_buffer()->set_text("Thanks!");
    // Enter on the keypad has its own key value, so it is tried separately from Return.
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_KP_Enter, GDK_CONTROL_MASK));
    ScriptedRequest::settle();
    ASSERT_EQ(h.engine.count(), 1u);
    // The request is still unanswered here, so closing is refused and the preview kept. Once the
    // answer below arrives, Ctrl+W closes the sheet and clears the preview.
    expectCloseRefused(*h.sheet);
    EXPECT_TRUE(h.model->preview().has_value()) << "closed while posting";
    h.engine.succeed(0, thread("T1", {}).toJson());
    EXPECT_TRUE(pressOn(*h.sheet, GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_FALSE(h.model->preview().has_value());
}

TEST(ThreadReplySheetTest, LinkOpensTheFilesPage)
{
    ReplyHarness h;
    gboolean handled = FALSE;
    // Emitting the button's signal stands in for a click. A handler that returns TRUE keeps GTK's
    // link button from opening the address itself, so the link goes through openLink alone.
    g_signal_emit_by_name(h.sheet->pageLink().gobj(), "activate-link", &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(h.opened, (std::vector<std::string>{kFiles}));
}

} // namespace
} // namespace quillet::test
