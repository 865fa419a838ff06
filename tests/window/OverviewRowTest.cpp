// The sidebar's overview row over an overview model: its status texts, the
// progress and new-commits marks, and switching the page to the overview.

#include "agent/OverviewRow.h"

#include "CommitWidgetTestSupport.h"
#include "support/RowNames.h"

#include <gtkmm/image.h>
#include <gtkmm/spinner.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// The repository id and number are the ones overviewFor() reviews, so of the fields that tell
// which review a record belongs to, only the head can differ.
PROverviewRecord savedOverview(const std::string& head)
{
    return PROverviewRecord{"repo-1", 7, head, "fixture", "2026-01-01", JSONValue(nlohmann::json{{"summary", "s"}})};
}

using quillet::test::PrintTo;

struct StatusCase {
    const char* name;
    OverviewModel::Status status;
    bool stale;
    const char* text;
};

class OverviewRowStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(OverviewRowStatus, ReadsAsTheTable)
{
    EXPECT_EQ(OverviewRow::statusText(GetParam().status, GetParam().stale), GetParam().text);
}

// The flag matters only for a ready overview in this table: ready reads "Ready" or "New commits
// since" by it, while generating with the flag set still reads "Generating…".
INSTANTIATE_TEST_SUITE_P(
    Statuses, OverviewRowStatus,
    testing::Values(StatusCase{"none", OverviewModel::Status::none, false, "Not generated"},
                    StatusCase{"generating", OverviewModel::Status::generating, true, "Generating…"},
                    StatusCase{"ready", OverviewModel::Status::ready, false, "Ready"},
                    StatusCase{"ready_for_an_older_head", OverviewModel::Status::ready, true, "New commits since"},
                    StatusCase{"failed", OverviewModel::Status::failed, false, "Failed"}),
    test::rowName);

class OverviewRowTest : public CommitWidgetTest {
protected:
    // An overview model whose saved overview was written for `head`.
    static std::shared_ptr<OverviewModel> overviewFor(std::optional<std::string> head)
    {
        // Without a head the model gets the loader that finds nothing, which leaves the status at
        // "Not generated".
        auto overview = OverviewModel::create(head ? load : loadNothing);
        // Has to be set before refresh() runs the loader, because load() reads the head from here.
        // Setting it on each call also replaces what an earlier test left.
        s_head = head.value_or("");
        // The fifth value, "head-sha", is the head under review. A saved overview for "old-head"
        // therefore counts as older, and one for "head-sha" as current.
        overview->reviewChanged(ReviewScope{"s1-key", "repo-1", 7, "base", "head-sha", "mb"}, true);
        // Waits for the load to end, so that a row built on the returned model starts from the
        // loaded status and not from one in between.
        blockOn(overview->refresh());
        return overview;
    }

    static Task<std::optional<PROverviewRecord>> load(std::string) { co_return savedOverview(s_head); }
    static Task<std::optional<PROverviewRecord>> loadNothing(std::string) { co_return std::nullopt; }

    // Relies on the button being the row's first child. A change to the row's layout has to be
    // followed here.
    static Gtk::Button& button(OverviewRow& row) { return *dynamic_cast<Gtk::Button*>(row.get_first_child()); }

    // Judges the first spinner found among the descendants: it must be both shown and turning. A
    // row without a spinner counts as not spinning.
    static bool spinning(OverviewRow& row)
    {
        for (Gtk::Widget* w : descendants(row)) {
            if (auto* spinner = dynamic_cast<Gtk::Spinner*>(w)) {
                return shown(*spinner, row) && spinner->get_spinning();
            }
        }
        return false;
    }

    // The shown image other than the leading symbol.
    static Gtk::Image* staleMark(OverviewRow& row)
    {
        for (Gtk::Widget* w : descendants(row)) {
            // The icon name tells this mark from the row's other images. A hidden mark is passed
            // over, so nullptr means "not shown", whether or not the widget exists.
            if (auto* image = dynamic_cast<Gtk::Image*>(w);
                image && image->get_icon_name() == "emblem-important-symbolic" && shown(*image, row)) {
                return image;
            }
        }
        return nullptr;
    }

    // Static because the loader is a static function that is handed only a string, so the head has
    // to reach it from outside its arguments.
    static inline std::string s_head;
};

TEST_F(OverviewRowTest, ClickSwitchesBetweenOverviewAndDiff)
{
    auto overview = overviewFor(std::nullopt);
    OverviewRow row(nullptr, overview);
    // Compares the whole list, so an extra shown text, or another order, fails as well.
    EXPECT_EQ(shownTexts(row), (std::vector<std::string>{"Overview", "Not generated"}));
    EXPECT_TRUE(accessibleLabelIs(button(row), "Overview, Not generated"));
    EXPECT_EQ(button(row).get_tooltip_text(),
              "Show the agent\u2019s overview of this PR: where the change fits, how it works, and where to start");
    EXPECT_FALSE(button(row).has_css_class("suggested-action"));

    // The click goes through the real button and the result is read from the model, which proves
    // the two are connected. The second click must undo the first.
    click(button(row));
    EXPECT_TRUE(overview->visible());
    EXPECT_EQ(button(row).get_tooltip_text(), "Return to the diff");
    EXPECT_TRUE(button(row).has_css_class("suggested-action"));
    click(button(row));
    EXPECT_FALSE(overview->visible());
}

TEST_F(OverviewRowTest, OlderOverviewIsMarkedUntilANewOneIsGenerating)
{
    auto overview = overviewFor(std::string("old-head"));
    OverviewRow row(nullptr, overview);
    EXPECT_TRUE(showsText(row, "New commits since"));
    ASSERT_NE(staleMark(row), nullptr);
    EXPECT_TRUE(staleMark(row)->has_css_class("warning"));
    EXPECT_FALSE(spinning(row));

    // The same row is kept from here on, so these checks also prove that it follows the model's
    // changes after it was built.
    overview->started("p1");
    EXPECT_TRUE(showsText(row, "Generating…"));
    EXPECT_TRUE(accessibleLabelIs(button(row), "Overview, Generating…"));
    EXPECT_TRUE(spinning(row));
    // The saved overview is still the one for "old-head", yet its mark must give way while a new
    // one is being made.
    EXPECT_EQ(staleMark(row), nullptr);

    // Ends the prompt started above, under the same id and with no value; the row must then read
    // as failed and stop its spinner.
    overview->promptFinished("p1", std::nullopt);
    EXPECT_TRUE(showsText(row, "Failed"));
    EXPECT_FALSE(spinning(row));
}

TEST_F(OverviewRowTest, CurrentOverviewReadsReady)
{
    // Same head as the scope in overviewFor(), so neither the older text nor the mark may appear.
    auto overview = overviewFor(std::string("head-sha"));
    OverviewRow row(nullptr, overview);
    EXPECT_TRUE(showsText(row, "Ready"));
    EXPECT_EQ(staleMark(row), nullptr);
}

} // namespace
