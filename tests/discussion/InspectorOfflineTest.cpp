// The inspector and the checks button on an offline review (a snapshot):
// empty texts, what is hidden or disabled without the engine, tab counts
// that ignore the filters, thread cards and the checks popover.

#include "InspectorFixture.h"

#include "agent/AgentPanel.h"
#include "discussion/DraftsPanel.h"
#include "discussion/FeedbackPanel.h"
#include "discussion/NotesPanel.h"
#include "discussion/ReviewChecksButton.h"
#include "discussion/ThreadsPanel.h"
#include "support/RowNames.h"
#include "window/SymbolIcons.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillet {
namespace {

using namespace quillet::test;
using Tab = ReviewDataModel::Tab;

// Wraps a snapshot in a model without a working engine: the client is given a host path that does
// not exist. GTK is set up first, so a test that starts by calling this can go straight on to open
// a window.
std::shared_ptr<ReviewModel> offline(ReviewSnapshot snapshot)
{
    ensureGtk();
    return ReviewModel::create(std::move(snapshot), EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir()),
                               ReviewPreferences::makeNonPersisting());
}

// Three threads that differ in what the tests look at. t-open has a line and two comments, the
// second stamped with fractional seconds; t-old is both resolved and outdated, with no line and no
// comments; t-other is a second open thread in the same file. The order matters too: the card test
// takes row 0 for t-open and row 1 for t-old.
ReviewSnapshot withThreads()
{
    auto snapshot = snapshotOf({"src/a.txt"});
    snapshot.threads = {
        ReviewThread::fromJson(threadJson("t-open", "src/a.txt", 5, false, false,
                                          {commentJson("c1", "octo", "First comment."),
                                           commentJson("c2", "reviewer", "A reply.", "2026-01-05T04:00:00.123Z")})),
        ReviewThread::fromJson(threadJson("t-old", "src/gone.txt", std::nullopt, true, true, Json::array())),
        ReviewThread::fromJson(threadJson("t-other", "src/a.txt", 9, false, false, {commentJson("c3", "x", "Third.")})),
    };
    return snapshot;
}

TEST(OfflineInspector, StartsOnTheAgentTabAndShowsTheEmptyTexts)
{
    auto model = offline(snapshotOf({"src/a.txt"}));
    InspectorWindow shown(model);
    auto& inspector = *shown.inspector;
    EXPECT_EQ(inspector.shownTab(), Tab::agent);
    ASSERT_NE(inspector.agentPanel(), nullptr);
    // The Agent tab's page is the agent panel, and it is the one shown.
    EXPECT_TRUE(inspector.agentPanel()->get_child_visible());
    EXPECT_EQ(inspector.tabLabel(Tab::threads), "Threads (0)");
    EXPECT_EQ(inspector.tabLabel(Tab::drafts), "Drafts (0)");
    EXPECT_EQ(inspector.tabLabel(Tab::notes), "Notes (0)");
    EXPECT_EQ(inspector.tabLabel(Tab::feedback), "Feedback");

    EXPECT_EQ(inspector.threads().emptyText(), "No review threads.");
    EXPECT_EQ(inspector.drafts().emptyText(), "No local drafts.");
    EXPECT_EQ(inspector.drafts().offlineText(), "Open a live PR to create and edit saved drafts.");
    EXPECT_EQ(inspector.notes().emptyText(), "No matching private notes.");

    // Without the engine nothing refreshes, composes or loads.
    EXPECT_FALSE(inspector.threads().header().refreshButton().get_visible());
    EXPECT_FALSE(inspector.drafts().header().refreshButton().get_visible());
    EXPECT_FALSE(inspector.notes().header().refreshButton().get_visible());
    EXPECT_FALSE(inspector.drafts().composeButton().get_sensitive());
    EXPECT_FALSE(inspector.notes().composeButton().get_sensitive());
    // With a line selected the compose button must still be insensitive, so a lacking selection is
    // not what holds it back. One line on the right side reads "src/a.txt:1 (new)".
    model->selectionChanged(LineSelection{"src/a.txt", 1, 1, LineSelection::Side::right});
    // Nothing settles the window between the selection and the checks below, so this call alone
    // has to bring the drafts panel up to date.
    inspector.refreshNow();
    EXPECT_EQ(inspector.drafts().selectionText(), "src/a.txt:1 (new)");
    EXPECT_FALSE(inspector.drafts().composeButton().get_sensitive());

    model->details()->setTab(Tab::feedback);
    shown.settle();
    EXPECT_EQ(inspector.shownTab(), Tab::feedback);
    EXPECT_EQ(
        inspector.feedback().noticeText(),
        "Fictional offline preview \u00B7 agent actions disabled\nRefresh to load your previous review comments.");
    EXPECT_FALSE(inspector.feedback().refreshButton().get_sensitive());
}

// The value of every row a list holds, in order.
template <class Row>
std::vector<Row> listedRows(InspectorList<Row>& list)
{
    std::vector<Row> rows;
    for (guint i = 0; i < list.store()->get_n_items(); ++i) {
        rows.push_back(list.store()->get_item(i)->value());
    }
    return rows;
}

TEST(OfflineInspector, AHiddenTabIsBuiltWhenFirstShownWithTheRowsOfThatMoment)
{
    auto model = offline(snapshotOf({"src/a.txt"}));
    InspectorWindow shown(model);
    auto& inspector = *shown.inspector;
    // Asks builtPanel() and not threads() and its like, so that the question itself cannot be what
    // brings a panel about.
    for (Tab tab : {Tab::threads, Tab::drafts, Tab::notes, Tab::feedback}) {
        EXPECT_FALSE(inspector.builtPanel(tab)) << ReviewDataModel::label(tab);
    }

    // The threads arrive while their tab is hidden: only the count shows them.
    model->replaceSnapshot(withThreads(), "threads.json", false);
    // The card is opened before a threads panel exists, so the expanded state has to be kept by
    // the model's details for the panel to find when it is built.
    model->details()->setExpanded("t-open", true);
    shown.settle();
    EXPECT_EQ(inspector.tabLabel(Tab::threads), "Threads (3)");
    EXPECT_FALSE(inspector.builtPanel(Tab::threads));

    model->details()->setTab(Tab::threads);
    shown.settle();
    ASSERT_TRUE(inspector.builtPanel(Tab::threads));
    EXPECT_EQ(inspector.shownTab(), Tab::threads);
    // The stack's shown page is the new panel.
    EXPECT_TRUE(inspector.threads().get_child_visible());
    // The same rows, the opened card included, as a panel made from the
    // model as it is now.
    ThreadsPanel followed(model);
    const auto rows = listedRows(inspector.threads().list());
    EXPECT_EQ(rows, listedRows(followed.list()));
    // Two empty lists would compare equal as well, so this keeps the comparison above from passing
    // with nothing in it.
    EXPECT_FALSE(rows.empty());
    EXPECT_FALSE(inspector.builtPanel(Tab::drafts));
}

TEST(OfflineInspector, TabCountsIgnoreTheFilterAndTheFilterExplainsAnEmptyList)
{
    auto model = offline(withThreads());
    InspectorWindow shown(model);
    auto& inspector = *shown.inspector;
    model->details()->setTab(Tab::threads);
    // Of the three threads only t-old is resolved, so the list goes down to one row while the tab
    // label keeps counting three. The picker's entry for this filter has index 2.
    model->details()->setFilter(ReviewDataModel::ThreadFilter::resolved);
    shown.settle();
    EXPECT_EQ(inspector.tabLabel(Tab::threads), "Threads (3)");
    EXPECT_EQ(inspector.threads().list().store()->get_n_items(), 1u);
    EXPECT_EQ(inspector.threads().filterPicker().get_selected(), 2u);

    // Now each thread is made open and current, so the filter, which stays set across the new
    // snapshot, matches none of them. The list is then empty for another reason than having no
    // threads, and its text must tell the two apart: it is not "No review threads." here.
    auto snapshot = withThreads();
    for (auto& thread : snapshot.threads) {
        thread.isResolved = false;
        thread.isOutdated = false;
    }
    model->replaceSnapshot(snapshot, "threads.json", false);
    shown.settle();
    EXPECT_EQ(inspector.threads().list().store()->get_n_items(), 0u);
    EXPECT_EQ(inspector.threads().emptyText(), "No threads match this filter.");
    EXPECT_EQ(inspector.tabLabel(Tab::threads), "Threads (3)");
}

TEST(OfflineInspector, ThreadCardsShowTheirLinesStateAndComments)
{
    auto model = offline(withThreads());
    InspectorWindow shown(model);
    model->details()->setTab(Tab::threads);
    model->details()->setExpanded("t-open", true);
    model->details()->setExpanded("t-old", true);
    shown.settle();
    auto& list = shown.inspector->threads().list();
    ASSERT_EQ(list.store()->get_n_items(), 3u);
    Gtk::Widget* open = list.rowWidget(0);
    Gtk::Widget* old = list.rowWidget(1);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(old, nullptr);

    EXPECT_TRUE(showsText(*open, "src/a.txt:5"));
    EXPECT_TRUE(showsText(*open, "Open"));
    EXPECT_TRUE(showsText(*open, "A reply."));
    // A time stamp with fractional seconds shows no date, whole seconds do.
    EXPECT_TRUE(showsText(*open, *commentDateText("2026-01-01T03:30:00Z")));
    // The reply's stamp ends in .123Z, for which commentDateText() gives no value to dereference.
    // The text that must be absent is therefore made from the same moment without the fraction.
    EXPECT_FALSE(showsText(*open, *commentDateText("2026-01-05T04:00:00Z")));

    // With no line the location is the bare path, without a colon and number, and with no comments
    // the card says so. Both states are named, resolved first.
    EXPECT_TRUE(showsText(*old, "src/gone.txt"));
    EXPECT_TRUE(showsText(*old, "Empty thread"));
    EXPECT_TRUE(showsText(*old, "Resolved \u00B7 Outdated"));
    EXPECT_TRUE(showsText(*old, "No current diff anchor"));

    // An offline review posts no replies.
    const auto replies = buttonsNamed(*open, "Reply\u2026");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies.front()->get_sensitive());
}

using quillet::test::PrintTo;

struct DateRow {
    const char* name;
    std::string createdAt;
    bool dated;
};

class CommentDate : public testing::TestWithParam<DateRow> {};

// Asks only whether there is a text, not what it reads, so the rows do not depend on how a date is
// written.
TEST_P(CommentDate, ShowsADateOnlyForWholeSecondsWithAZone)
{
    EXPECT_EQ(commentDateText(GetParam().createdAt).has_value(), GetParam().dated);
}

// Whole seconds and a zone are both needed, and the rows break one rule at a time: NoZone is
// WholeSecondsUtc without its Z, and FractionalSeconds only adds .5 to it. An offset such as
// +02:00 counts as a zone, and an empty stamp simply gives no text.
INSTANTIATE_TEST_SUITE_P(Rows, CommentDate,
                         testing::Values(DateRow{"WholeSecondsUtc", "2026-01-01T03:30:00Z", true},
                                         DateRow{"WholeSecondsOffset", "2026-01-01T03:30:00+02:00", true},
                                         DateRow{"FractionalSeconds", "2026-01-01T03:30:00.5Z", false},
                                         DateRow{"NoZone", "2026-01-01T03:30:00", false},
                                         DateRow{"DateOnly", "2026-01-01", false}, DateRow{"Empty", "", false}),
                         test::rowName);

TEST(OfflineChecks, SummaryIconAndPopoverRowsFollowTheSnapshot)
{
    auto snapshot = snapshotOf({"src/a.txt"});
    // One check for each outcome the rows tell apart: passed, failed, still running and timed out.
    // The running one has neither a conclusion nor an address, and the last has an address that is
    // not https.
    snapshot.checks = {
        ReviewCheck{"build", "completed", "success", "https://ci.example.com/build/1"},
        ReviewCheck{"lint", "completed", "failure", "https://ci.example.com/lint/1"},
        ReviewCheck{"deploy-preview", "in_progress", std::nullopt, std::nullopt},
        ReviewCheck{"e2e", "completed", "timed_out", "http://ci.example.com/e2e/1"},
    };
    auto model = offline(snapshot);
    ensureGtk();
    ReviewChecksButton button(model->details());
    // failure and timed_out both count as failed, which makes 2, and 4 is the total with those two
    // included. The button takes the failure icon although one check is still pending.
    EXPECT_EQ(button.summaryText(), "2 failed \u00B7 4 checks");
    EXPECT_EQ(button.iconName(), iconNameForSymbol("xmark.circle.fill"));
    EXPECT_EQ(button.captionText(), "Offline snapshot");
    EXPECT_FALSE(button.refreshButton().get_visible());
    EXPECT_FALSE(button.showsEmpty());

    const auto& rows = button.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].state, "Success");
    EXPECT_EQ(rows[0].tint, "dim-label");
    EXPECT_EQ(rows[0].link, "https://ci.example.com/build/1");
    EXPECT_EQ(rows[1].tint, "check-failed");
    EXPECT_EQ(rows[1].icon, iconNameForSymbol("xmark.circle.fill"));
    // A check without a conclusion shows its status, in_progress as "In Progress"; a completed one
    // shows its conclusion, so timed_out reads "Timed Out" and not "Completed".
    EXPECT_EQ(rows[2].state, "In Progress");
    EXPECT_EQ(rows[2].tint, "check-pending");
    EXPECT_EQ(rows[2].icon, iconNameForSymbol("clock"));
    EXPECT_EQ(rows[3].state, "Timed Out");
    EXPECT_EQ(rows[3].tint, "check-failed");
    EXPECT_FALSE(rows[3].link.has_value()) << "an http address is no link";
}

TEST(OfflineChecks, NoChecksReadsNoChecks)
{
    auto model = offline(snapshotOf({"src/a.txt"}));
    ensureGtk();
    ReviewChecksButton button(model->details());
    EXPECT_EQ(button.summaryText(), "No checks");
    EXPECT_EQ(button.iconName(), iconNameForSymbol("checklist"));
    EXPECT_TRUE(button.showsEmpty());
    EXPECT_TRUE(button.rows().empty());
}

} // namespace
} // namespace quillet
