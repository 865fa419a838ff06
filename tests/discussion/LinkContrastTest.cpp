// Links read at WCAG's 4.5:1 on every background they sit on, in the light
// and the dark appearance: the reply sheet's link to the pull request, a
// Markdown link in a draft of the Drafts tab, the check names of the checks
// popover and the thread locations of the Feedback tab, each measured in its
// colour as drawn (a label's link spans included). The pictures are kept
// where QUILLET_SHOT_DIR names a folder.

#include "InspectorFixture.h"

#include "discussion/DraftsPanel.h"
#include "discussion/FeedbackPanel.h"
#include "discussion/ReviewChecksButton.h"
#include "discussion/ThreadReplyModel.h"
#include "discussion/ThreadReplySheet.h"
#include "review/ScriptedRequest.h"
#include "support/ContrastCheck.h"
#include "support/RealEngineReview.h"
#include "support/WindowPicture.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

using namespace quillet::test;
using Tab = ReviewDataModel::Tab;

// Measures the links under `root` in both appearances; `least` is how many
// link colours each must find, so a view that stopped drawing its links
// does not pass unmeasured.
void expectLinksReadable(Gtk::Widget& root, const std::function<void()>& settle, const std::string& screen, int least)
{
    const PictureFolder folder("QUILLET_SHOT_DIR");
    inBothAppearances([&](bool dark) {
        settle();
        waitUntilDrawn(root);
        const std::string appearance = dark ? "dark" : "light";
        int checked = 0;
        const auto shortfalls = contrastShortfalls(root, checked, 0, Measured::links);
        EXPECT_TRUE(shortfalls.empty()) << screen << ", " << appearance << ":" << describe(shortfalls);
        EXPECT_GE(checked, least) << screen << ", " << appearance << ": too few links were measured";
        EXPECT_TRUE(renderWidgetPicture(root, folder.path() + "/links-" + screen + "-" + appearance + ".png"));
    });
}

TEST(LinkContrast, ReplySheetLinkToThePullRequest)
{
    ensureGtk();
    ReviewThread thread;
    thread.id = "T1";
    thread.path = "src/app.txt";
    thread.line = 3;
    ReviewThread::Comment comment;
    comment.id = "C1";
    comment.author = "octocat";
    comment.body = "Why this?";
    thread.comments.push_back(comment);
    ScriptedRequest engine;
    auto model = ThreadReplyModel::create(engine.function());
    const ThreadReplyPreview preview{"preview-1", ReviewScope{"s1-key", "repo-1", 1234, "base", "head", "merge-base"},
                                     thread, std::string("https://github.com/acme/widgets/pull/1234/files"), true};
    model->open(preview);
    ThreadReplySheet sheet(model, *model->preview());
    sheet.present();
    ASSERT_TRUE(sheet.pageLink().get_visible());
    expectLinksReadable(
        sheet, [] {}, "reply-sheet", 1);
    sheet.hide();
}

class DraftLinkContrast : public FakeLiveReview {};

TEST_F(DraftLinkContrast, MarkdownLinkInADraftOfTheDraftsTab)
{
    ensureGtk();
    engine.method("list_drafts")
        = {{"result",
            Json::array({draftJson("d1", "README.md", 1, "Read [the guide](https://example.com/guide) first.")})}};
    load();
    InspectorWindow shown(model);
    model->details()->setTab(Tab::drafts);
    shown.settle();
    ASSERT_NE(shown.inspector->drafts().list().rowWidget(0), nullptr);
    expectLinksReadable(
        *shown.window, [&] { shown.settle(); }, "drafts-tab", 1);
}

TEST(LinkContrast, CheckNamesOfTheChecksPopover)
{
    ensureGtk();
    auto snapshot = snapshotOf({"src/a.txt"});
    snapshot.checks = {
        ReviewCheck{"build", "completed", "success", "https://ci.example.com/build/1"},
        ReviewCheck{"lint", "completed", "failure", "https://ci.example.com/lint/1"},
    };
    auto model
        = ReviewModel::create(std::move(snapshot), EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir()),
                              ReviewPreferences::makeNonPersisting());
    Gtk::Window window;
    auto* button = Gtk::make_managed<ReviewChecksButton>(model->details());
    window.set_child(*button);
    window.set_default_size(420, 300);
    window.present();
    waitUntilDrawn(window);
    button->popup();
    ASSERT_TRUE(runUntil([&] { return button->presented() && button->popover().get_mapped(); }));
    expectLinksReadable(
        button->popover(), [] {}, "checks-popover", 2);
    button->popdown();
    window.hide();
}

class FeedbackLinkContrast : public RealEngineReviewTest<> {
protected:
    void SetUp() override
    {
        ensureGtk();
        RealEngineReviewTest::SetUp();
    }
};

TEST_F(FeedbackLinkContrast, ThreadLocationsOfTheFeedbackTab)
{
    InspectorWindow shown(model);
    model->details()->setTab(Tab::feedback);
    ASSERT_TRUE(runUntil([&] {
        shown.settle();
        return model->feedback()->data().has_value();
    }));
    model->feedback()->setFilter(ReviewFeedbackModel::Filter::all);
    shown.settle();
    ASSERT_EQ(shown.inspector->feedback().list().store()->get_n_items(), 2u);
    expectLinksReadable(
        *shown.window, [&] { shown.settle(); }, "feedback-tab", 2);
}

} // namespace
} // namespace quillet
