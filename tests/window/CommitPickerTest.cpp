// The commit picker over a review and its commit-range model: what it lists
// and offers in each state, what is disabled, and which model operations its
// controls start (seen as the requests reaching the fake engine).

#include "review/CommitPicker.h"

#include "CommitWidgetTestSupport.h"
#include "TooltipSets.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtkmm/checkbutton.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// The helpers search the picker's widget tree anew on each call and keep no pointers, so a test
// can go on using them after the picker has changed its rows.
class CommitPickerTest : public CommitWidgetTest {
protected:
    static Gtk::Button& header(CommitPicker& picker)
    {
        // The header is the picker's last child.
        auto* button = dynamic_cast<Gtk::Button*>(picker.get_last_child());
        EXPECT_NE(button, nullptr);
        return *button;
    }

    // The scrolled window stands for the whole expanded part: the first one found decides, and a
    // picker without one counts as collapsed.
    static bool expandedShown(CommitPicker& picker)
    {
        for (Gtk::Widget* w : descendants(picker)) {
            if (dynamic_cast<Gtk::ScrolledWindow*>(w)) {
                return shown(*w, picker);
            }
        }
        return false;
    }

    // The icon name of the header's first image, "pan-up-symbolic" while collapsed and
    // "pan-down-symbolic" while expanded, or an empty string if there is no image.
    static std::string chevron(CommitPicker& picker)
    {
        for (Gtk::Widget* w : descendants(header(picker))) {
            if (auto* image = dynamic_cast<Gtk::Image*>(w)) {
                return image->get_icon_name();
            }
        }
        return "";
    }

    // Asks for both visible and spinning, because a hidden spinner may still be set to spin and a
    // visible one may stand still.
    static bool headerSpinnerShown(CommitPicker& picker)
    {
        for (Gtk::Widget* w : descendants(header(picker))) {
            if (auto* spinner = dynamic_cast<Gtk::Spinner*>(w)) {
                return shown(*spinner, picker) && spinner->get_spinning();
            }
        }
        return false;
    }

    // Returns a reference, so a missing toggle cannot be reported as null; the failure is recorded
    // and the exception ends the test.
    static Gtk::CheckButton& baseMergeToggle(CommitPicker& picker)
    {
        for (Gtk::Widget* w : descendants(picker)) {
            if (auto* toggle = dynamic_cast<Gtk::CheckButton*>(w);
                toggle && toggle->get_label() == "Show base merges") {
                return *toggle;
            }
        }
        ADD_FAILURE() << "no base-merge toggle";
        throw std::runtime_error("no base-merge toggle");
    }

    // The row of the commit whose short sha is given.
    static Gtk::Button* row(CommitPicker& picker, const std::string& shortSha)
    {
        // For "c3" this looks for a button reading "c3 subject of c3". The result is null when no
        // such row is shown, which tests use to check that a commit is not listed.
        return shownButton(picker, shortSha + " subject of " + shortSha);
    }

    // The icon that serves as the row's check box: "checkbox-symbolic" when unchecked,
    // "checkbox-checked-symbolic" when checked.
    static std::string rowMark(Gtk::Button& row)
    {
        for (Gtk::Widget* w : descendants(row)) {
            if (auto* image = dynamic_cast<Gtk::Image*>(w)) {
                return image->get_icon_name();
            }
        }
        return "";
    }

    // A click on the header toggles, so this must only be called on a collapsed picker; on an open
    // one it would close the list and fail.
    static void expand(CommitPicker& picker)
    {
        click(header(picker));
        ASSERT_TRUE(expandedShown(picker));
    }
};

// Follows the header through one full round, collapsed, open and collapsed again, checking the
// model's state along with what the widget shows.
TEST_F(CommitPickerTest, CollapsedPickerIsOneHeaderLine)
{
    auto review = offlineReview();
    CommitPicker picker(review, review->ranges());

    EXPECT_FALSE(expandedShown(picker));
    EXPECT_EQ(chevron(picker), "pan-up-symbolic");
    EXPECT_TRUE(showsText(header(picker), "All changes"));
    EXPECT_FALSE(headerSpinnerShown(picker));
    EXPECT_EQ(header(picker).get_tooltip_text(), "Show commit history and choose a review range");
    EXPECT_TRUE(accessibleLabelIs(header(picker), "Choose commit range: All changes"));
    EXPECT_TRUE(accessibleLabelIs(picker, "Commits"));

    click(header(picker));
    // The open state is kept in the range model and not in the widget, so a second picker over the
    // same model starts out open if the first was left open.
    EXPECT_TRUE(review->ranges()->expanded());
    EXPECT_EQ(chevron(picker), "pan-down-symbolic");
    EXPECT_EQ(header(picker).get_tooltip_text(), "Hide commit history");
    click(header(picker));
    EXPECT_FALSE(review->ranges()->expanded());
    EXPECT_FALSE(expandedShown(picker));
}

TEST_F(CommitPickerTest, ARefreshSetsTheHeaderTooltipOnlyWhenItChanges)
{
    auto review = offlineReview();
    CommitPicker picker(review, review->ranges());
    // Created after the picker, so the tooltip set while the picker was built is not counted.
    TooltipSets sets(header(picker));

    // Each shows the review's status again; the header reads the same.
    review->setError("Something went wrong.");
    review->setError(std::nullopt);
    // Two refreshes that leave the header's wording as it was must not set the tooltip again; the
    // click below changes the wording and counts once.
    EXPECT_EQ(sets.count(), 0);

    click(header(picker));
    EXPECT_EQ(sets.count(), 1);
    EXPECT_EQ(header(picker).get_tooltip_text(), "Hide commit history");
}

// The choices that need a catalog or the engine are still listed but disabled, so the list keeps
// the same shape in this state.
TEST_F(CommitPickerTest, OfflineReviewOffersOnlyAllChanges)
{
    auto review = offlineReview();
    CommitPicker picker(review, review->ranges());
    expand(picker);

    // "All changes" comes up twice: first as the choice at the top of the list, last as the title
    // in the header, which is the picker's last child.
    EXPECT_EQ(shownTexts(picker),
              (std::vector<std::string>{"All changes", "Since your last review", "No available previous review",
                                        "Show base merges", "Refresh commits",
                                        "Checked commits form one continuous range.", "All changes"}));
    EXPECT_TRUE(shownButton(picker, "All changes")->is_sensitive());
    EXPECT_TRUE(header(picker).is_sensitive());
    EXPECT_FALSE(shownButton(picker, "Since your last review")->is_sensitive());
    EXPECT_FALSE(shownButton(picker, "Refresh commits")->is_sensitive());
    EXPECT_FALSE(baseMergeToggle(picker).is_sensitive());
}

// The argument 2 to previousReview is the number of commits since that review, which appears in
// the choice's text as "2 new commits".
TEST_F(CommitPickerTest, LiveCatalogListsCommitsAndThePreviousReview)
{
    auto review = liveReview(catalogJson(previousReview(2)));
    CommitPicker picker(review, review->ranges());
    expand(picker);

    EXPECT_TRUE(shownButton(picker, "Since your last review")->is_sensitive());
    EXPECT_TRUE(shownButton(picker, "Refresh commits")->is_sensitive());
    EXPECT_TRUE(baseMergeToggle(picker).is_sensitive());
    EXPECT_TRUE(showsText(picker, "2 new commits since your review"));
    EXPECT_TRUE(showsText(picker, "changes requested \u00B7 2026-01-02"));

    // Base merges stay out of the list until asked for.
    EXPECT_EQ(row(picker, "merge"), nullptr);
    // The four commits that are not base merges. With no range chosen, each row is unchecked, and
    // its tooltip gives the full sha behind the short one.
    for (const char* sha : {"root", "c1", "c3", "head"}) {
        ASSERT_NE(row(picker, sha), nullptr) << sha;
        EXPECT_EQ(row(picker, sha)->get_tooltip_text().raw(), fullSha(sha));
        EXPECT_EQ(rowMark(*row(picker, sha)), "checkbox-symbolic");
        EXPECT_TRUE(accessibleValueIs(*row(picker, sha), "Not selected"));
    }
    EXPECT_TRUE(showsText(picker, "Ann"));
    // A root commit starts no range.
    EXPECT_FALSE(row(picker, "root")->is_sensitive());
    // A range is asked for from the commit before its first one. For c1 that is root, so c1 can be
    // chosen, while root has nothing before it.
    EXPECT_TRUE(row(picker, "c1")->is_sensitive());
}

// In a sidebar's width, the open list shows each of the four commits whole,
// none hidden below the choices and toggles above them, in the light and
// the dark appearance (pictures kept where QUILLET_WINDOW_SHOTS names a
// folder).
TEST_F(CommitPickerTest, AnOpenListShowsSeveralCommitsWhole)
{
    const PictureFolder folder("QUILLET_WINDOW_SHOTS");
    const auto settings = Gtk::Settings::get_default();
    // This setting belongs to the whole process, so its value is kept here and put back after the
    // loop for the tests that follow.
    const bool before = settings->property_gtk_application_prefer_dark_theme().get_value();
    auto review = liveReview(catalogJson(previousReview(2)));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        settings->property_gtk_application_prefer_dark_theme() = dark;
        Gtk::Window window;
        window.set_default_size(260, 1000);
        auto* picker = Gtk::make_managed<CommitPicker>(review, review->ranges());
        // Keeps the picker at its natural height; stretched over the 1000 pixel window, the list
        // could show every row whatever height it asks for.
        picker->set_valign(Gtk::Align::START);
        window.set_child(*picker);
        window.present();
        // The second pass finds the list already open, since both pickers share one model, and
        // another click would close it.
        if (!review->ranges()->expanded()) {
            expand(*picker);
        }
        // GTK lays widgets out after the window is presented, so the rows have no size to measure
        // until the last one has a height.
        ASSERT_TRUE(waitUntil("the commit rows are laid out", [&] {
            auto* last = row(*picker, "head");
            return last != nullptr && last->get_height() > 0;
        }));
        waitUntilDrawn(window);
        Gtk::ScrolledWindow* scroller = nullptr;
        for (Gtk::Widget* w : descendants(*picker)) {
            if (auto* found = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
                scroller = found;
            }
        }
        ASSERT_NE(scroller, nullptr);
        for (const char* sha : {"root", "c1", "c3", "head"}) {
            auto* commit = row(*picker, sha);
            ASSERT_NE(commit, nullptr) << sha;
            // The bounds are taken relative to the scrolled window, so 0 is its upper edge and its
            // height the lower one, and a row scrolled out of view falls outside them.
            graphene_rect_t bounds;
            ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(commit->gobj()), GTK_WIDGET(scroller->gobj()), &bounds))
                << sha;
            EXPECT_GE(bounds.origin.y, 0.0F) << sha;
            // Half a pixel is allowed for rounding: in a list 200 pixels high, a row that ends at
            // 200.5 passes and one that ends at 201 is cut off.
            EXPECT_LE(bounds.origin.y + bounds.size.height, static_cast<float>(scroller->get_height()) + 0.5F)
                << sha << " is cut off by the list's end";
        }
        EXPECT_TRUE(saveWindowPicture(window, folder.path() + "/commit-picker-" + (dark ? "dark" : "light") + ".png"));
        window.hide();
    }
    settings->property_gtk_application_prefer_dark_theme() = before;
    // Needs both pictures on disk, so it runs only after the loop has saved them.
    expectLightAndDarkDrawn(folder.path() + "/commit-picker-light.png", folder.path() + "/commit-picker-dark.png");
}

// Titles long enough to wrap, of one, two and more lines (cut at two), the
// picker at the foot of a sidebar whose file list takes the rest, as the
// window lays it out: the list is as tall as its rows at the sidebar's
// width, so no row is cut by the list's end.
TEST_F(CommitPickerTest, AnOpenListOfWrappingTitlesShowsEveryRowWhole)
{
    const PictureFolder folder("QUILLET_WINDOW_SHOTS");
    auto catalog = catalogJson();
    // The base merge (the third commit) is not listed.
    const std::vector<std::string> subjects{
        "Short", "Extend the guide with a section on widgets and their options",
        "Rename old_name, drop remove_me, add a logo in a larger size for the about box and the docs",
        "Add an option-looking file whose name starts with two dashes and holds a long explanation"};
    // Index 2 is skipped as the base merge, so the later subjects move down by one: commits 0, 1,
    // 3 and 4 get subjects 0, 1, 2 and 3.
    for (const std::size_t i : {0, 1, 3, 4}) {
        catalog["commits"][i]["subject"] = subjects[i < 2 ? i : i - 1];
    }
    auto review = liveReview(catalog);
    // The same titles break into different numbers of lines at each width, so the list needs a
    // different height each time.
    for (const int width : {260, 300, 420}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Gtk::Window window;
        window.set_default_size(width, 900);
        Gtk::Box sidebar(Gtk::Orientation::VERTICAL, 0);
        Gtk::Label files("files");
        // The label takes all the spare height, as a file list would, which leaves the picker only
        // the height it asks for itself.
        files.set_vexpand(true);
        sidebar.append(files);
        auto* picker = Gtk::make_managed<CommitPicker>(review, review->ranges());
        sidebar.append(*picker);
        window.set_child(sidebar);
        window.present();
        // Only the first width has to open the list; the later pickers find it open in the shared
        // model.
        if (!review->ranges()->expanded()) {
            expand(*picker);
        }
        Gtk::ScrolledWindow* scroller = nullptr;
        for (Gtk::Widget* w : descendants(*picker)) {
            if (auto* found = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
                scroller = found;
            }
        }
        ASSERT_NE(scroller, nullptr);
        ASSERT_TRUE(waitUntil("the commit rows are laid out", [&] { return scroller->get_height() > 0; }));
        waitUntilDrawn(window);
        std::vector<Gtk::Button*> rows;
        // Goes by subject, so rows end up in the order of subjects and rows.back() is the row of
        // the last title.
        for (const auto& subject : subjects) {
            for (Gtk::Widget* w : descendants(*scroller)) {
                auto* label = dynamic_cast<Gtk::Label*>(w);
                if (label && label->get_text().raw().find(subject) != std::string::npos) {
                    // The label sits somewhere inside its row, so the row is reached as the
                    // nearest button above it; a label outside any button gives null, which is
                    // checked below.
                    rows.push_back(dynamic_cast<Gtk::Button*>(label->get_ancestor(GTK_TYPE_BUTTON)));
                }
            }
        }
        // Catches a title that was not found as well as one found twice, either of which would
        // pair the wrong rows with the checks below.
        ASSERT_EQ(rows.size(), subjects.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_NE(rows[i], nullptr);
            graphene_rect_t bounds;
            ASSERT_TRUE(
                gtk_widget_compute_bounds(rows[i]->Gtk::Widget::gobj(), scroller->Gtk::Widget::gobj(), &bounds));
            // Together with the check on the last row this fixes the list's height to within half
            // a pixel: with a list of 300 pixels, the last row must end between 299.5 and 300.5.
            EXPECT_LE(bounds.origin.y + bounds.size.height, static_cast<float>(scroller->get_height()) + 0.5F)
                << "row " << i + 1 << " is cut off by the list's end";
            if (i + 1 == rows.size()) {
                // Nor does a blank band follow it, whatever the scroll bars
                // of the desktop.
                EXPECT_GE(bounds.origin.y + bounds.size.height, static_cast<float>(scroller->get_height()) - 0.5F)
                    << "a band of " << scroller->get_height() - bounds.origin.y - bounds.size.height
                    << " pixels follows the last row";
            }
        }
        EXPECT_TRUE(
            saveWindowPicture(window, folder.path() + "/commit-picker-wrapping-" + std::to_string(width) + ".png"));
        window.hide();
    }
}

// The first click makes a range of one commit and the second extends it, each with its own request
// for a diff.
TEST_F(CommitPickerTest, ClickedCommitsFormARangeAndTheListStaysOpen)
{
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitPicker picker(review, ranges);
    expand(picker);

    click(*row(picker, "c3"));
    // An active range alone is not enough, as the header and rows are checked for their state once
    // loading has ended.
    waitFor([&] { return ranges->active().has_value() && !ranges->loading(); });
    EXPECT_TRUE(expandedShown(picker));
    EXPECT_EQ(rowMark(*row(picker, "c3")), "checkbox-checked-symbolic");
    EXPECT_TRUE(accessibleValueIs(*row(picker, "c3"), "Selected"));
    EXPECT_TRUE(showsText(header(picker), "c3 subject of c3"));
    EXPECT_TRUE(accessibleLabelIs(header(picker), "Choose commit range: c3 subject of c3"));

    click(*row(picker, "c1"));
    // The count shows that the second request reached the engine, and the loading flag that its
    // answer has been taken in.
    waitFor([&] { return engine.count("get_range_diff") == 2 && !ranges->loading(); });
    EXPECT_EQ(ranges->checked(), (std::vector<std::string>{"c1-full-sha", "c3-full-sha"}));
    EXPECT_TRUE(showsText(header(picker), "2 commits"));
    const auto params = engine.paramsOf("get_range_diff").back();
    // The range runs from the commit before the first checked one, so checking c1 and c3 asks for
    // root to c3.
    EXPECT_EQ(params["from"], "root-full-sha");
    EXPECT_EQ(params["to"], "c3-full-sha");
    EXPECT_EQ(params["includeBaseMerges"], false);

    // All changes returns to the whole pull request and closes the list.
    click(*shownButton(picker, "All changes"));
    EXPECT_FALSE(ranges->active().has_value());
    EXPECT_FALSE(expandedShown(picker));
    EXPECT_TRUE(showsText(header(picker), "All changes"));
}

// Closing the list does not depend on the model accepting the choice: the range stays active, yet
// the list folds away.
TEST_F(CommitPickerTest, AllChangesClosesTheListEvenWhenRefused)
{
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitPicker picker(review, ranges);
    expand(picker);
    click(*row(picker, "c3"));
    waitFor([&] { return ranges->active().has_value(); });

    // Set only once the range is active, because a model that refuses changes from the start could
    // not be given a range to keep.
    ranges->canChange = [] {
        return false;
    };
    click(*shownButton(picker, "All changes"));
    EXPECT_TRUE(ranges->active().has_value());
    EXPECT_FALSE(ranges->expanded());
    EXPECT_FALSE(expandedShown(picker));
}

// The toggle has two effects, tested in turn: the list changes at once, while the active range has
// to be fetched again with the new setting.
TEST_F(CommitPickerTest, BaseMergeToggleListsThemAndReloadsTheRange)
{
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitPicker picker(review, ranges);
    expand(picker);
    click(*row(picker, "c3"));
    waitFor([&] { return ranges->active().has_value() && !ranges->loading(); });

    baseMergeToggle(picker).set_active(true);
    EXPECT_TRUE(ranges->includeBaseMerges());
    // Checked before any waiting, since the row comes from the catalog already loaded and needs no
    // answer from the engine.
    ASSERT_NE(row(picker, "merge"), nullptr);
    EXPECT_TRUE(showsText(picker, "Ann \u00B7 base merge"));
    waitFor([&] { return engine.count("get_range_diff") == 2 && !ranges->loading(); });
    EXPECT_EQ(engine.paramsOf("get_range_diff").back()["includeBaseMerges"], true);
    EXPECT_TRUE(ranges->active()->includeBaseMerges);

    // The model's value drives the toggle too, without sending anything more.
    ranges->setIncludeBaseMerges(false);
    EXPECT_FALSE(baseMergeToggle(picker).get_active());
    EXPECT_EQ(row(picker, "merge"), nullptr);
    // That no request was sent can only be told after the engine has gone quiet; counting at once
    // could miss one still on its way.
    ASSERT_TRUE(engine.waitUntilQuiet());
    EXPECT_EQ(engine.count("get_range_diff"), 2u);
}

TEST_F(CommitPickerTest, HeaderShowsThePendingChoiceWhileItLoads)
{
    // Without an answer the range stays in its loading state for the rest of the test, so the
    // checks do not race with the reply.
    engine.method("get_range_diff") = {{"noAnswer", true}};
    auto review = liveReview(catalogJson());
    auto ranges = review->ranges();
    CommitPicker picker(review, ranges);
    expand(picker);

    click(*row(picker, "c1"));
    EXPECT_TRUE(ranges->loading());
    // The header names the chosen commit before its diff has arrived, so it follows the pending
    // choice and not the active range.
    EXPECT_TRUE(showsText(header(picker), "c1 subject of c1"));
    EXPECT_TRUE(headerSpinnerShown(picker));
}

// With no count of new commits, the choice says that the branch was force-pushed instead.
TEST_F(CommitPickerTest, SinceReviewChecksNoRowAndARowClickStartsOneCommit)
{
    auto review = liveReview(catalogJson(previousReview(std::nullopt)));
    auto ranges = review->ranges();
    CommitPicker picker(review, ranges);
    expand(picker);
    EXPECT_TRUE(showsText(picker, "Force-pushed since your review"));

    click(*shownButton(picker, "Since your last review"));
    waitFor([&] { return ranges->active().has_value() && !ranges->loading(); });
    EXPECT_TRUE(showsText(header(picker), "Since your last review"));
    // The range starts at c1, the commit the earlier review was made on.
    EXPECT_EQ(engine.paramsOf("get_range_diff").back()["from"], "c1-full-sha");
    // A range is active here, but it was not built from checked commits, so no row may look
    // chosen.
    for (const char* sha : {"root", "c1", "c3", "head"}) {
        EXPECT_EQ(rowMark(*row(picker, sha)), "checkbox-symbolic") << sha;
    }

    click(*row(picker, "c3"));
    waitFor([&] { return engine.count("get_range_diff") == 2 && !ranges->loading(); });
    // The click starts a new range and does not extend the one since the review; otherwise more
    // commits than c3 would be checked.
    EXPECT_EQ(ranges->checked(), (std::vector<std::string>{"c3-full-sha"}));
}

TEST_F(CommitPickerTest, CatalogLoadShowsProgressThenItsError)
{
    // Answers the second catalog request, the one sent by the refresh. The delay of 300 ms keeps
    // the loading state up long enough to be seen.
    const nlohmann::json failing = {{"delayMs", 300}, {"error", {{"code", -32000}, {"message", "git log failed."}}}};
    auto review = liveReview(catalogJson(), nlohmann::json::array({{{"result", catalogJson()}}, failing}));
    auto ranges = review->ranges();
    CommitPicker picker(review, ranges);
    expand(picker);
    EXPECT_FALSE(showsText(picker, "Loading commits…"));

    click(*shownButton(picker, "Refresh commits"));
    // Read straight after the click, before the main loop has run to take in the delayed answer.
    EXPECT_TRUE(showsText(picker, "Loading commits…"));
    EXPECT_FALSE(shownButton(picker, "Refresh commits")->is_sensitive());

    waitFor([&] { return !ranges->loadingCatalog(); });
    EXPECT_FALSE(showsText(picker, "Loading commits…"));
    ASSERT_TRUE(ranges->catalogError().has_value());
    // Looks for the model's own error text, so the picker has to show the message unchanged.
    Gtk::Label* error = labelWithText(picker, *ranges->catalogError());
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(shown(*error, picker));
    EXPECT_TRUE(error->has_css_class("error"));
    // The previous catalog stays listed.
    EXPECT_NE(row(picker, "c1"), nullptr);
}

// A list the engine says misses commits says why and how to complete it, as
// a warning below the choices, in the light and the dark appearance
// (pictures kept where QUILLET_WINDOW_SHOTS names a folder); a list loaded
// whole again says nothing of it.
TEST_F(CommitPickerTest, AListThatMissesCommitsSaysSoUntilItIsWhole)
{
    const std::string sentence = "This list misses commits of the pull request: the shallow clone at /src/widgets "
                                 "holds only part of them, and the engine could not fetch more of its history from "
                                 "origin. Run git fetch --unshallow in /src/widgets, then refresh the commits.";
    // The ordinary catalog with the "incomplete" field added, so the commits stay listed and only
    // the note differs.
    nlohmann::json partial = catalogJson(previousReview(2));
    partial["incomplete"] = sentence;
    // Two answers in order: the first load gets the partial list, the later refresh the whole one.
    auto review = liveReview(partial, nlohmann::json::array({{{"result", partial}}, {{"result", catalogJson()}}}));
    auto ranges = review->ranges();
    EXPECT_EQ(ranges->catalog()->incomplete, sentence);

    const PictureFolder folder("QUILLET_WINDOW_SHOTS");
    const auto settings = Gtk::Settings::get_default();
    const bool before = settings->property_gtk_application_prefer_dark_theme().get_value();
    // Both passes show the same partial catalog; nothing is refreshed until the pictures are
    // taken.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        settings->property_gtk_application_prefer_dark_theme() = dark;
        Gtk::Window window;
        window.set_default_size(260, 1000);
        auto* picker = Gtk::make_managed<CommitPicker>(review, ranges);
        picker->set_valign(Gtk::Align::START);
        window.set_child(*picker);
        window.present();
        if (!ranges->expanded()) {
            expand(*picker);
        }
        // Searched by the complete sentence, so the picker must show the engine's words as they
        // are, with nothing added or cut.
        Gtk::Label* note = labelWithText(*picker, sentence);
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->has_css_class("warning"));
        // The label may exist before it has a size, and a picture taken then would lack it.
        ASSERT_TRUE(waitUntil("the note is laid out", [&] { return shown(*note, *picker) && note->get_height() > 0; }));
        waitUntilDrawn(window);
        const std::string name = std::string("commit-picker-incomplete-") + (dark ? "dark" : "light") + ".png";
        EXPECT_TRUE(saveWindowPicture(window, folder.path() + "/" + name));
        window.hide();
    }
    settings->property_gtk_application_prefer_dark_theme() = before;
    expectLightAndDarkDrawn(folder.path() + "/commit-picker-incomplete-light.png",
                            folder.path() + "/commit-picker-incomplete-dark.png");

    CommitPicker picker(review, ranges);
    // No expand() comes first: the loop left the shared model open, so this new picker already
    // shows its buttons, and a click on the header would hide them.
    click(*shownButton(picker, "Refresh commits"));
    waitFor([&] { return !ranges->loadingCatalog(); });
    EXPECT_FALSE(ranges->catalog()->incomplete.has_value());
    Gtk::Label* note = labelWithText(picker, sentence);
    // Accepts either way of dropping the note, the label removed or merely hidden.
    EXPECT_TRUE(note == nullptr || !shown(*note, picker));
}

// The check before the refresh shows that the picker is usable at first, so it is the busy review
// that disables it.
TEST_F(CommitPickerTest, WholePickerIsDisabledWhileTheReviewIsBusy)
{
    auto review = liveReview(catalogJson());
    CommitPicker picker(review, review->ranges());
    EXPECT_TRUE(picker.is_sensitive());

    engine.method("open_pr") = {{"noAnswer", true}};
    // Started without waiting for its end, because open_pr is never answered and the refresh
    // therefore does not finish.
    spawn(review->refreshButtonTapped());
    waitFor([&] { return review->busy(); });
    EXPECT_FALSE(picker.is_sensitive());
    // A GTK widget counts as sensitive only if its parents are too, so disabling the picker as a
    // whole reaches the header.
    EXPECT_FALSE(header(picker).is_sensitive());
}

// The unanswered submit_review holds the submission in its posting state while the picker is
// checked.
TEST_F(CommitPickerTest, WholePickerIsDisabledWhileAReviewIsPosted)
{
    engine.method("submit_review") = {{"noAnswer", true}};
    auto review = liveReview(catalogJson());
    CommitPicker picker(review, review->ranges());

    auto submission = review->submission();
    submission->open(review->snapshot().scope, "Add widget sizes", std::nullopt, {});
    submission->setDecision(ReviewSubmissionModel::Decision::approve);
    // Asserted first, because a submission that is not ready would not start posting and the wait
    // below would fail with a less clear message.
    ASSERT_TRUE(submission->canSubmit());
    spawn(submission->submitButtonTapped());
    waitFor([&] { return submission->submitting(); });
    EXPECT_FALSE(picker.is_sensitive());
}

} // namespace
