/*
 * Exercises the changed-files sidebar from three sides: the sidebar with its outline of folder and
 * file rows, the shared model behind them, and the single cell that draws a row. Most sidebar
 * tests build a model from a list of paths, put a sidebar on it, then act on one of the two and
 * check that the other followed. Selection, collapsed folders and the file filter live in the
 * model, so they outlast an outline that is dropped and made again. A new outline is reachable at
 * once but gets its parent widget only when the main loop turns, so tests that look at placement
 * drain the loop first. Cell tests configure a cell directly and read back its text, tooltips,
 * accessible properties and measured size.
 */
#include "ReviewWindowTestSupport.h"

#include "support/RowNames.h"
#include "support/WarningCatcher.h"
#include "window/ChangedFilesOutline.h"
#include "window/FileSidebar.h"
#include "window/FileTreeCell.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::offlineModel;

// Whether `widget` shows a tooltip when the pointer rests on it, asked the
// way GTK asks. Its text is the one the cell reports: GtkTooltip keeps the
// text it was given to itself.
bool answersTooltip(const Gtk::Widget& widget)
{
    // The C calls below take a non-const widget, while a const wrapper hands out a const pointer.
    auto* raw = const_cast<GtkWidget*>(widget.gobj());
    if (!gtk_widget_get_has_tooltip(raw)) {
        return false;
    }
    // The signal needs a tooltip object for its handler to fill in. This one belongs to the
    // function, so its reference is released after the emission.
    GObject* tooltip = G_OBJECT(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
    gboolean shown = FALSE;
    // Asks at position 0,0 in pointer mode rather than keyboard mode. The handler's return value,
    // which lands in `shown`, is what tells GTK whether to show a tooltip.
    g_signal_emit_by_name(raw, "query-tooltip", 0, 0, FALSE, tooltip, &shown);
    g_object_unref(tooltip);
    return shown;
}

// Whether assistive technologies are given `text` as `widget`'s `property`.
bool accessibleIs(const Gtk::Widget& widget, GtkAccessibleProperty property, const std::string& text)
{
    // Returns null when the property matches and otherwise a newly allocated string with the value
    // found. That string is the caller's to free, and g_free accepts null, so both outcomes share
    // one path.
    char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(const_cast<GtkWidget*>(widget.gobj())), property,
                                                        text.c_str());
    const bool same = mismatch == nullptr;
    g_free(mismatch);
    return same;
}

// The outline's visible rows as "path" for files and "path/" for folders.
std::vector<std::string> visibleRows(const ReviewFileBrowser& outline)
{
    std::vector<std::string> rows;
    for (int row = 0; row < outline.rowCount(); ++row) {
        const auto found = outline.rowAt(row);
        // A row that cannot be read still takes a place as "?", so the result has exactly
        // rowCount() entries and a comparison shows which row was missing.
        rows.push_back(found ? found->path + (found->folder ? "/" : "") : "?");
    }
    return rows;
}

// Holds one model and the sidebar watching it. Tests that need a prepared snapshot fill the two
// members themselves, model first, instead of calling build().
class FileSidebarTest : public ::testing::Test {
protected:
    void build(const std::vector<std::string>& paths)
    {
        model = offlineModel(paths);
        sidebar = std::make_unique<FileSidebar>(model);
    }
    // Fetches the outline anew on each call, because a filter that empties the list makes the
    // sidebar drop it and a later one is another object. An outline must exist here; tests that
    // expect none ask sidebar->outline() directly.
    ChangedFilesOutline& outline()
    {
        EXPECT_TRUE(sidebar->outline());
        return *sidebar->outline();
    }
    // Looks up the current index of a row. An index holds only until a folder above it opens or
    // closes, so tests ask again after each such change. `folder` is needed because a file and a
    // folder may have the same path.
    int row(const std::string& path, bool folder = false)
    {
        const auto found = outline().rowOf(path, folder);
        EXPECT_TRUE(found) << path;
        return found.value_or(-1);
    }

    // Declared before the sidebar so that it is destroyed after it: members go in reverse order.
    std::shared_ptr<ReviewModel> model;
    std::unique_ptr<FileSidebar> sidebar;
};

// Folders come first at every level, so alpha/inner/ stands before alpha/b.c. Digits compare as
// numbers: file9.c precedes file10.c, although a plain text comparison would put "1" before "9".
TEST_F(FileSidebarTest, ListsFoldersFirstInNaturalOrderAndRegistersAsTheFileBrowser)
{
    build({"zeta.txt", "src/file10.c", "src/file9.c", "alpha/inner/deep.c", "alpha/b.c", "beta.txt"});

    EXPECT_EQ(visibleRows(outline()),
              (std::vector<std::string>{"alpha/", "alpha/inner/", "alpha/inner/deep.c", "alpha/b.c", "src/",
                                        "src/file9.c", "src/file10.c", "beta.txt", "zeta.txt"}));
    // The same object, not an equal one: whatever reaches the outline through the model acts on
    // the rows shown.
    EXPECT_EQ(model->fileBrowser().get(), sidebar->outline().get());
}

TEST_F(FileSidebarTest, ShowsCountsAndTotals)
{
    auto snapshot = test::snapshotWith({"a.c", "b.c", "c.c"});
    snapshot.diff.files[0].additions = 100;
    snapshot.diff.files[1].additions = 20;
    snapshot.diff.files[1].deletions = 45;
    snapshot.diff.files[2].additions = 0;
    model = offlineModel(snapshot);
    // Done before the sidebar exists, so the counts must be right from its construction and not
    // only after a change signal.
    test::markViewed(*model, {"b.c"});
    sidebar = std::make_unique<FileSidebar>(model);

    EXPECT_EQ(sidebar->countsText(), "3 files \u00B7 1 viewed");
    // The additions are 100 + 20 + 0 = 120. The minus is U+2212, not a hyphen, and comparisons
    // must use the same character.
    EXPECT_EQ(sidebar->totalsText(), "+120 \u221245");
}

// The range adds up to 10 + 2 = 12 additions and 3 + 0 = 3 deletions. The pull request gives 500 +
// 400 + 0 = 900 and 10 + 300 + 0 = 310, and its third file counts towards "3 files" though it has
// no changed lines. The last argument decides whether the second group is appended.
TEST(FileSidebarTotalsTest, AddsThePullRequestFiguresWhileARangeIsShown)
{
    auto file = [](std::int64_t additions, std::int64_t deletions) {
        DiffFile result = test::diffFile("f");
        result.additions = additions;
        result.deletions = deletions;
        return result;
    };
    const std::vector<DiffFile> range = {file(10, 3), file(2, 0)};
    const std::vector<DiffFile> pr = {file(500, 10), file(400, 300), file(0, 0)};

    EXPECT_EQ(FileSidebar::totalsLine(range, pr, false), "+12 \u22123");
    EXPECT_EQ(FileSidebar::totalsLine(range, pr, true), "+12 \u22123 \u00B7 PR: 3 files +900 \u2212310");
}

TEST_F(FileSidebarTest, SelectingAFileRowSelectsItInTheModelAndAFolderRowChangesNothing)
{
    build({"src/a.c", "src/b.c", "top.c"});
    // Shows the overview and clears the selection first, so that both a wrongly selected folder
    // and a wrongly hidden overview would be noticed.
    model->overview()->setVisible(true);
    model->setSelectedPath(std::nullopt);

    outline().selectRow(row("src", true));
    EXPECT_EQ(model->selectedPath(), std::nullopt);
    EXPECT_TRUE(model->overview()->visible());

    // Choosing a file does two things in the model: it sets the path and hides the overview.
    outline().selectRow(row("src/b.c"));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>("src/b.c"));
    EXPECT_FALSE(model->overview()->visible());
    EXPECT_EQ(outline().selectedRow(), outline().rowOf("src/b.c", false));
}

// Guards against an echo. A path set in the model makes the outline select a row, and a row
// selection normally sets the path; the navigation sequence would rise by two if that second step
// ran here.
TEST_F(FileSidebarTest, ItsOwnSelectionIsNotWrittenBackToTheModel)
{
    build({"a.c", "b.c", "c.c"});
    const auto before = model->fileNavigationSequence();

    model->setSelectedPath("c.c");

    // One write by the test; selecting the row itself adds none.
    EXPECT_EQ(model->fileNavigationSequence(), before + 1);
    EXPECT_EQ(outline().selectedRow(), outline().rowOf("c.c", false));
    EXPECT_EQ(outline().lastRevealed(), std::optional<std::string>("c.c"));
}

TEST_F(FileSidebarTest, CollapsingAndExpandingAFolderIsKeptInTheModel)
{
    build({"src/lib/x.c", "src/main.c", "top.c"});

    // The inner folder is closed first, so that closing and reopening its parent can show whether
    // the inner state survives.
    outline().setRowExpanded(row("src/lib", true), false);
    EXPECT_EQ(model->collapsedFolders(), (std::set<std::string>{"src/lib"}));
    EXPECT_EQ(visibleRows(outline()), (std::vector<std::string>{"src/", "src/lib/", "src/main.c", "top.c"}));

    // Closing the parent hides the child's row; that is no collapse of it.
    outline().setRowExpanded(row("src", true), false);
    EXPECT_EQ(model->collapsedFolders(), (std::set<std::string>{"src", "src/lib"}));
    EXPECT_EQ(visibleRows(outline()), (std::vector<std::string>{"src/", "top.c"}));

    // Opening the parent takes only "src" out of the set. The entry for src/lib stays, so that
    // folder comes back closed and x.c remains hidden.
    outline().setRowExpanded(row("src", true), true);
    EXPECT_EQ(model->collapsedFolders(), (std::set<std::string>{"src/lib"}));
    EXPECT_EQ(visibleRows(outline()), (std::vector<std::string>{"src/", "src/lib/", "src/main.c", "top.c"}));

    outline().setRowExpanded(row("src/lib", true), true);
    EXPECT_TRUE(model->collapsedFolders().empty());
    EXPECT_EQ(visibleRows(outline()),
              (std::vector<std::string>{"src/", "src/lib/", "src/lib/x.c", "src/main.c", "top.c"}));
}

TEST_F(FileSidebarTest, RowsAreFoundByPathAndKindThroughOpenFoldersOnly)
{
    // The name "a" is both a folder and a file here, so a lookup by path alone would be ambiguous:
    // the folder is row 0 and the file row 4.
    build({"a/b.c", "a", "a/x/y.c"});
    ASSERT_EQ(visibleRows(outline()), (std::vector<std::string>{"a/", "a/x/", "a/x/y.c", "a/b.c", "a"}));

    EXPECT_EQ(outline().rowOf("a", true), 0);
    EXPECT_EQ(outline().rowOf("a/x/y.c", false), 2);
    EXPECT_EQ(outline().rowOf("a/b.c", false), 3);
    EXPECT_EQ(outline().rowOf("a", false), 4);
    EXPECT_EQ(outline().rowOf("a/b.c", true), std::nullopt);
    EXPECT_EQ(outline().rowOf("a/missing.c", false), std::nullopt);

    // Closing a/x removes the row of y.c at index 2, so b.c moves up from 3 to 2. A file under a
    // closed folder has no row at all, even though it is still in the list of files.
    outline().setRowExpanded(row("a/x", true), false);
    EXPECT_EQ(outline().rowOf("a/x/y.c", false), std::nullopt);
    EXPECT_EQ(outline().rowOf("a/b.c", false), 2);
}

// The list drops a cell with its last reference when its rows change (a
// new range, a filter): the cell's parts that are widgets leave it as it is
// disposed, before GTK finalizes it, which warns of children left behind.
TEST(FileTreeCellTest, ACellDroppedByItsListLeavesNoChildrenBehind)
{
    test::ensureGtk();
    // Installed before the cell is made, so that warnings from its whole life are caught.
    test::WarningCatcher gtkWarnings("Gtk");
    Gtk::Box holder;
    // A managed widget belongs to its container. Once it is removed from the holder, this pointer
    // must not be used again.
    auto* cell = Gtk::make_managed<FileTreeCell>();
    holder.append(*cell);
    // Each part is made when first asked for.
    EXPECT_FALSE(cell->detail().get_visible());
    EXPECT_FALSE(cell->notes().get_visible());
    EXPECT_FALSE(cell->viewedMark().get_visible());
    holder.remove(*cell);
    // Lets work queued by the removal run before the warnings are read.
    test::drainMainLoop();
    EXPECT_FALSE(gtkWarnings.mention("but it still has children left")) << gtkWarnings.messages.front();
}

// One row name to measure. `name` labels the test instance, `text` is what the cell displays, and
// `folder` decides whether the node carries a file.
struct NarrowNameRow {
    const char* name;
    std::string text;
    bool folder;
};

// A name narrower than an ellipsis was measured as wide as the ellipsis at
// its least and as the name at most: GTK warned that the natural width was
// below the minimum.
class FileTreeCellWidth : public testing::TestWithParam<NarrowNameRow> {};

TEST_P(FileTreeCellWidth, NeedsNoMoreThanItsNaturalWidth)
{
    test::ensureGtk();
    const auto& row = GetParam();
    test::WarningCatcher gtkWarnings("Gtk");
    Gtk::Box holder;
    auto* cell = Gtk::make_managed<FileTreeCell>();
    holder.append(*cell);
    // A node without a file is a folder. The same text serves as name and path, since the row sits
    // at the top level.
    ChangedFileTree::Node node{row.text, row.text, std::nullopt, {}};
    if (!row.folder) {
        node.file = DiffFile{row.text, std::nullopt, "modified", false, false, 0, 0};
    }
    cell->configure(node, false, false, 0);
    int minimum = 0;
    int natural = 0;
    int minimumBaseline = 0;
    int naturalBaseline = 0;
    // The -1 asks for the width with no height imposed. Both the numbers and GTK's own warning are
    // checked.
    cell->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    EXPECT_LE(minimum, natural);
    EXPECT_FALSE(gtkWarnings.mention("natural size must be >= min size")) << gtkWarnings.messages.front();
}

// The one-letter names are the narrow case, for both kinds of row; the long folder name covers the
// ordinary case in which the name is wider than an ellipsis.
INSTANTIATE_TEST_SUITE_P(Rows, FileTreeCellWidth,
                         testing::Values(NarrowNameRow{"FolderOfOneLetter", "f", true},
                                         NarrowNameRow{"FileOfOneLetter", "c", false},
                                         NarrowNameRow{"FolderOfOneNarrowLetter", "i", true},
                                         NarrowNameRow{"FolderNamedLong", "a-folder-whose-name-is-long", true}),
                         test::rowName);

TEST_F(FileSidebarTest, ReloadingTheSameFilesKeepsTheRows)
{
    build({"src/lib/x.c", "src/main.c", "top.c"});
    // A closed folder and a selected file give the reload some state that it could lose.
    outline().setRowExpanded(row("src/lib", true), false);
    model->setSelectedPath("top.c");
    // Digs down to the model inside the list's single selection. The tests compare only its
    // address: the same pointer means the rows were kept, a different one that they were built
    // again. The pointer is borrowed and is not to be released.
    const auto shownModel = [this] {
        auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(&outline().widget());
        auto* list = scroller == nullptr ? nullptr : dynamic_cast<Gtk::ListView*>(scroller->get_child());
        EXPECT_NE(list, nullptr);
        return list == nullptr
            ? nullptr
            : gtk_single_selection_get_model(GTK_SINGLE_SELECTION(gtk_list_view_get_model(list->gobj())));
    };
    const std::vector<std::string> shown{"src/", "src/lib/", "src/main.c", "top.c"};
    auto* rows = shownModel();

    // Puts the model's own snapshot back, so the set of files is the same and no row needs
    // rebuilding.
    model->replaceSnapshot(model->snapshot(), "Reloaded", false);
    EXPECT_EQ(shownModel(), rows);
    EXPECT_EQ(visibleRows(outline()), shown);
    EXPECT_EQ(outline().selectedRow(), outline().rowOf("top.c", false));

    // Marking a file viewed lists the same files.
    test::markViewed(*model, {"src/main.c"});
    EXPECT_EQ(shownModel(), rows);

    // Another file: new rows, with the same folder closed and the same file selected.
    model->replaceSnapshot(test::snapshotWith({"src/lib/x.c", "src/main.c", "top.c", "zz.c"}), "Grown", false);
    EXPECT_NE(shownModel(), rows);
    EXPECT_EQ(visibleRows(outline()), (std::vector<std::string>{"src/", "src/lib/", "src/main.c", "top.c", "zz.c"}));
    EXPECT_EQ(outline().selectedRow(), outline().rowOf("top.c", false));
}

TEST_F(FileSidebarTest, CollapsedFoldersStayCollapsedAcrossAFilterChangeAndAnEmptyList)
{
    build({"src/a.c", "src/b.c", "zz.c"});
    model->setSelectedPath("zz.c");
    // The collapse is recorded in the model, which is why it can survive the loss of the outline
    // below.
    outline().setRowExpanded(row("src", true), false);

    // Every file viewed: the Unviewed filter empties the list, which drops
    // the outline; All brings a new one back.
    test::markViewed(*model, {"src/a.c", "src/b.c", "zz.c"});
    model->setFileFilter(FileReviewFilter::unviewed);
    EXPECT_FALSE(sidebar->outline());
    model->setFileFilter(FileReviewFilter::all);

    // Asserted rather than expected, because the helpers below dereference the outline.
    ASSERT_TRUE(sidebar->outline());
    EXPECT_EQ(visibleRows(outline()), (std::vector<std::string>{"src/", "zz.c"}));
    EXPECT_FALSE(outline().isRowExpanded(row("src", true)));
    EXPECT_EQ(model->collapsedFolders(), (std::set<std::string>{"src"}));
}

TEST_F(FileSidebarTest, ANewOutlineIsPlacedWhenTheLoopTurnsAndNotIfItWentFirst)
{
    build({"a.c", "b.c"});
    ASSERT_TRUE(sidebar->outline());
    // Placement waits for the main loop, so the parent is there only after this drain.
    test::drainMainLoop();
    EXPECT_NE(outline().widget().get_parent(), nullptr);

    // Emptied and filled again in one turn: the first outline is dropped
    // before it is placed, and only the second one is.
    test::markViewed(*model, {"a.c", "b.c"});
    model->setFileFilter(FileReviewFilter::unviewed);
    model->setFileFilter(FileReviewFilter::all);
    // Holds a reference of its own, so the outline can still be examined after the sidebar lets go
    // of it.
    const auto second = sidebar->outline();
    model->setFileFilter(FileReviewFilter::unviewed);
    EXPECT_FALSE(sidebar->outline());
    // No loop turn has run since this outline was made, so it must have been dropped without being
    // given a parent.
    EXPECT_EQ(second->widget().get_parent(), nullptr);
    // Makes yet another outline. The drain below must place this one and leave the dropped ones
    // alone.
    model->setFileFilter(FileReviewFilter::all);
    test::drainMainLoop();
    ASSERT_TRUE(sidebar->outline());
    EXPECT_NE(outline().widget().get_parent(), nullptr);
    EXPECT_EQ(visibleRows(outline()), (std::vector<std::string>{"a.c", "b.c"}));
}

TEST_F(FileSidebarTest, ANewOutlineIsPlacedOnATurnOfItsOwnAfterThePagesUpdate)
{
    // The page's update runs as idle work of high priority; GLib runs every
    // ready source of one priority in the same turn, so an outline placed at
    // that priority would build its rows in the update's turn.
    bool updateRan = false;
    bool placedByThen = false;
    build({"a.c", "b.c"});
    ASSERT_TRUE(sidebar->outline());
    // Stands in for the page's update. It is queued after the sidebar is built, so an outline
    // placed at this same priority would come first and set placedByThen to true.
    Glib::signal_idle().connect_once(
        [&] {
            updateRan = true;
            placedByThen = outline().widget().get_parent() != nullptr;
        },
        Glib::PRIORITY_HIGH_IDLE);
    test::drainMainLoop();

    ASSERT_TRUE(updateRan);
    EXPECT_FALSE(placedByThen);
    EXPECT_NE(outline().widget().get_parent(), nullptr);
    // Still before the frame that would show the sidebar without it.
    EXPECT_LT(FileSidebar::kPlaceOutlinePriority, GDK_PRIORITY_REDRAW);
}

TEST_F(FileSidebarTest, NavigatingIntoACollapsedFolderRevealsAndSelectsTheFile)
{
    build({"a/one.c", "b/two.c"});
    model->setSelectedPath("a/one.c");
    // Closes the folder that holds the next file, so the file has no row when navigation reaches
    // it.
    outline().setRowExpanded(row("b", true), false);
    ASSERT_FALSE(outline().rowOf("b/two.c", false));

    // Steps to the next file of the model, not to the next visible row. To show the selection, the
    // outline must open folder b first, which is why its row can be found afterwards.
    model->navigateFile(1);

    EXPECT_EQ(model->selectedPath(), std::optional<std::string>("b/two.c"));
    EXPECT_TRUE(outline().isRowExpanded(row("b", true)));
    EXPECT_EQ(outline().selectedRow(), outline().rowOf("b/two.c", false));
    EXPECT_EQ(outline().lastRevealed(), std::optional<std::string>("b/two.c"));
}

// Files enough that the list shows its rows over several frames.
std::vector<std::string> manyFiles()
{
    std::vector<std::string> paths;
    // Counting from 1000 keeps four digits in each name, f1000.c to f1399.c, so the row index is
    // simply the number less 1000.
    for (int i = 0; i < 400; ++i) {
        paths.push_back("f" + std::to_string(1000 + i) + ".c");
    }
    return paths;
}

TEST_F(FileSidebarTest, ARowPastTheFirstFrameCanBeSelectedAtOnce)
{
    build(manyFiles());
    // This should be row 350. The assertion below makes sure the row really lies far down the
    // list, since the test means little otherwise.
    const int far = row("f1350.c");
    ASSERT_GT(far, 300);

    // The main loop has not turned since build(), so the selection cannot depend on rows that
    // later frames would add.
    outline().selectRow(far);
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>("f1350.c"));
    EXPECT_EQ(outline().selectedRow(), far);

    // The same through the model: a path near the end is set, then one step forward must land on
    // the file after it, again without a loop turn.
    model->setSelectedPath("f1390.c");
    model->navigateFile(1);
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>("f1391.c"));
    EXPECT_EQ(outline().selectedRow(), outline().rowOf("f1391.c", false));
    EXPECT_EQ(outline().lastRevealed(), std::optional<std::string>("f1391.c"));
}

TEST_F(FileSidebarTest, AShownListComesToHoldEveryRow)
{
    build(manyFiles());
    auto* list = dynamic_cast<Gtk::ListView*>(dynamic_cast<Gtk::ScrolledWindow&>(outline().widget()).get_child());
    ASSERT_NE(list, nullptr);
    Gtk::Window window;
    window.set_default_size(300, 600);
    // The list fills over several frames, and frames come only to a widget in a presented window.
    window.set_child(*sidebar);
    window.present();

    const auto shownRows = [&] {
        return g_list_model_get_n_items(G_LIST_MODEL(list->get_model()->gobj()));
    };
    // The bound only keeps a broken run from hanging the suite.
    bool expired = false;
    // Sets the flag after 20 seconds. It also ends the wait of a blocking iteration below when
    // nothing else wakes the loop.
    const guint guard = g_timeout_add_seconds(
        20,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            // The source removes itself once it has fired, so its id is no longer valid from then
            // on.
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (shownRows() < 400u && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    // Only a timer that has not fired may be removed: GLib complains about an id it no longer
    // knows. Left running, it would write to a local variable after the test has returned.
    if (!expired) {
        g_source_remove(guard);
    }
    EXPECT_EQ(shownRows(), 400u);
    EXPECT_EQ(visibleRows(outline()).size(), 400u);
    // The fixture owns the sidebar, so it is taken out before the local window is destroyed.
    window.unset_child();
}

TEST_F(FileSidebarTest, NoRowIsSelectedWhileTheOverviewShows)
{
    build({"a.c", "b.c"});
    model->setSelectedPath("b.c");
    ASSERT_TRUE(outline().selectedRow());

    // Hides the selection without forgetting it: when the overview goes away, b.c is selected
    // again though the test sets no path.
    model->overview()->setVisible(true);
    EXPECT_FALSE(outline().selectedRow());

    model->overview()->setVisible(false);
    EXPECT_EQ(outline().selectedRow(), outline().rowOf("b.c", false));
}

TEST_F(FileSidebarTest, UnviewedFilterListsOnlyUnviewedFiles)
{
    build({"a.c", "b.c", "c.c"});
    test::markViewed(*model, {"b.c"});

    // Goes through the button rather than the model, so the path from widget to model and back to
    // the rows is covered.
    sidebar->filterButton(FileReviewFilter::unviewed).set_active(true);

    EXPECT_EQ(model->fileFilter(), FileReviewFilter::unviewed);
    EXPECT_EQ(visibleRows(outline()), (std::vector<std::string>{"a.c", "c.c"}));
    // The counts describe all the files, not the two that pass the filter.
    EXPECT_EQ(sidebar->countsText(), "3 files \u00B7 1 viewed");
}

using quillet::test::PrintTo;

// One way for the list to be empty. `allViewed` marks every path viewed and turns on the Unviewed
// filter; `showAll` says whether the button that clears the filter is offered.
struct EmptyStateCase {
    const char* name;
    std::vector<std::string> paths;
    bool allViewed;
    const char* text;
    bool showAll;
};

class FileSidebarEmptyState : public ::testing::TestWithParam<EmptyStateCase> {};

TEST_P(FileSidebarEmptyState, ShowsTheRightTextAndOffer)
{
    const auto& param = GetParam();
    auto model = offlineModel(param.paths);
    // Set up before the sidebar is constructed, so it has to start in the empty state instead of
    // changing into it.
    if (param.allViewed) {
        test::markViewed(*model, param.paths);
        model->setFileFilter(FileReviewFilter::unviewed);
    }
    FileSidebar sidebar(model);

    ASSERT_TRUE(sidebar.showsEmptyState());
    EXPECT_FALSE(sidebar.outline());
    EXPECT_EQ(sidebar.emptyText(), param.text);
    EXPECT_EQ(sidebar.showAllButton().get_visible(), param.showAll);
    // Pressing the offered button must reset the filter in the model, and the outline must be back
    // as soon as the signal returns.
    if (param.showAll) {
        g_signal_emit_by_name(sidebar.showAllButton().gobj(), "clicked");
        EXPECT_EQ(model->fileFilter(), FileReviewFilter::all);
        EXPECT_FALSE(sidebar.showsEmptyState());
        EXPECT_TRUE(sidebar.outline());
    }
}

// With no files at all, lifting the filter would bring nothing, so no button is offered. With
// every file viewed it would bring them all back.
INSTANTIATE_TEST_SUITE_P(Cases, FileSidebarEmptyState,
                         ::testing::Values(EmptyStateCase{"NoFiles", {}, false, "No changed files", false},
                                           EmptyStateCase{
                                               "EveryFileViewed", {"a.c", "b.c"}, true, "All files viewed", true}),
                         test::rowName);

TEST(FileTreeCellTest, ShowsBadgesDetailsAndTooltips)
{
    test::startGtk();
    ChangedFileTree tree(std::vector<DiffFile>{[] {
        DiffFile file = test::diffFile("src/new.c");
        file.oldPath = "src/old.c";
        file.additions = 12;
        file.deletions = 3;
        return file;
    }()});
    // Refers to a node inside the tree, so the tree must stay alive while the cell tests use it.
    const auto& node = *tree.files.at("src/new.c");
    FileTreeCell cell;

    // After the node come whether the file is viewed, whether it changed since then, and the
    // number of open notes.
    cell.configure(node, true, true, 3);
    EXPECT_EQ(cell.notes().get_text(), "\u270E3");
    EXPECT_EQ(cell.notesTooltipText(), "3 open notes");
    EXPECT_TRUE(answersTooltip(cell.notes()));
    EXPECT_TRUE(answersTooltip(cell.viewedMark()));
    EXPECT_EQ(cell.detail().get_text(), "Changed since you viewed it");
    EXPECT_TRUE(cell.viewedMark().get_visible());
    EXPECT_EQ(cell.additionsText(), "+12");
    EXPECT_EQ(cell.deletionsText(), "\u22123");
    EXPECT_EQ(cell.tooltipText(), "src/old.c \u2192 src/new.c");
    EXPECT_TRUE(answersTooltip(cell));
    // The drawn parts are read from the cell; the badge and the viewed mark
    // say their own.
    EXPECT_TRUE(accessibleIs(cell, GTK_ACCESSIBLE_PROPERTY_LABEL, "File src/new.c, +12 \u22123"));
    EXPECT_TRUE(accessibleIs(cell, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "src/old.c \u2192 src/new.c"));
    EXPECT_TRUE(accessibleIs(cell.notes(), GTK_ACCESSIBLE_PROPERTY_LABEL, "3 open notes"));
    EXPECT_TRUE(accessibleIs(cell.viewedMark(), GTK_ACCESSIBLE_PROPERTY_LABEL, "Viewed: src/new.c"));
    EXPECT_TRUE(accessibleIs(cell.viewedMark(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Viewed"));

    // The same cell is configured again, so what the last call showed must be cleared: the detail
    // and the viewed mark go away, and the note text turns singular.
    cell.configure(node, false, false, 1);
    EXPECT_EQ(cell.notesTooltipText(), "1 open note");
    EXPECT_FALSE(cell.detail().get_visible());
    EXPECT_FALSE(cell.viewedMark().get_visible());

    cell.configure(node, false, false, 0);
    EXPECT_FALSE(cell.notes().get_visible());

    // A folder row after a file row: the counts must vanish and the tooltip falls back to the
    // plain path, as there is no old name to show.
    cell.configure(*tree.folders.at("src"), false, false, 0);
    EXPECT_FALSE(cell.showsCounts());
    EXPECT_EQ(cell.iconName(), std::string("folder-symbolic"));
    EXPECT_EQ(cell.tooltipText(), "src");
    EXPECT_TRUE(answersTooltip(cell));
    EXPECT_TRUE(accessibleIs(cell, GTK_ACCESSIBLE_PROPERTY_LABEL, "Folder src"));
}

TEST(FileTreeCellTest, MeasuresItsNameAgainInAFontOfAnotherSize)
{
    test::startGtk();
    ChangedFileTree tree(std::vector<DiffFile>{test::changedFile("src/name.cpp", 7, 1)});
    Gtk::Window window;
    FileTreeCell cell;
    cell.configure(*tree.files.at("src/name.cpp"), false, false, 0);
    window.set_child(cell);
    window.present();
    // Only the natural width matters here, so both baselines go into one variable that is not
    // read.
    const auto naturalWidth = [&] {
        int minimum = 0;
        int natural = 0;
        int baseline = 0;
        cell.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baseline, baseline);
        return natural;
    };
    // Waits until the cell is on screen, so the first width is taken with its style in place.
    ASSERT_TRUE(test::waitUntil("the cell is shown", [&] { return cell.get_mapped(); }));
    const int before = naturalWidth();

    const auto larger = Gtk::CssProvider::create();
    larger->load_from_data(".larger-text { font-size: 30px; }");
    // The provider applies to the whole display, so it is removed at the end to keep the class
    // from affecting later tests.
    Gtk::StyleContext::add_provider_for_display(window.get_display(), larger, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    cell.add_css_class("larger-text");
    // A style change reaches the cell some time later, hence the wait. The margin of 20 pixels
    // tells a real new measurement from a small rounding difference. A cell still using the old
    // width would time out here.
    EXPECT_TRUE(
        test::waitUntil("the name is measured in the larger font", [&] { return naturalWidth() > before + 20; }));
    Gtk::StyleContext::remove_provider_for_display(window.get_display(), larger);
    window.unset_child();
}

class FileTreeCellDirection : public ::testing::TestWithParam<Gtk::TextDirection> {};

// The parts that are widgets stand in the row's reading order: after the
// name, badge before viewed mark, towards the end the text direction reads
// to.
TEST_P(FileTreeCellDirection, PlacesTheBadgeAndTheViewedMarkAfterTheName)
{
    test::startGtk();
    ChangedFileTree tree(std::vector<DiffFile>{test::changedFile("src/notes.cpp", 7, 1)});
    Gtk::Window window;
    window.set_default_size(300, -1);
    FileTreeCell cell;
    // Set on the cell before it is laid out, so the first layout already follows the direction
    // under test.
    cell.set_direction(GetParam());
    cell.configure(*tree.files.at("src/notes.cpp"), true, false, 2);
    window.set_child(cell);
    window.present();
    // Before layout the widths and positions say nothing. A cell wider than 200 pixels has taken
    // up the window's space, which leaves room between the name and the widgets at the end.
    ASSERT_TRUE(test::waitUntil("the cell is laid out",
                                [&] { return cell.get_width() > 200 && cell.viewedMark().get_width() > 0; }));

    const int middle = cell.get_width() / 2;
    const int notes = cell.notes().get_allocation().get_x();
    const int viewed = cell.viewedMark().get_allocation().get_x();
    // Right to left mirrors the row: the viewed mark is leftmost, then the badge, and both lie in
    // the left half. Left to right has the badge past the middle and the mark beyond it.
    if (GetParam() == Gtk::TextDirection::RTL) {
        EXPECT_LT(notes, middle);
        EXPECT_LT(viewed, notes);
    } else {
        EXPECT_GT(notes, middle);
        EXPECT_GT(viewed, notes);
    }
    window.unset_child();
}

INSTANTIATE_TEST_SUITE_P(Directions, FileTreeCellDirection,
                         ::testing::Values(Gtk::TextDirection::LTR, Gtk::TextDirection::RTL),
                         [](const ::testing::TestParamInfo<Gtk::TextDirection>& info) {
                             // Test names may hold only letters, digits and underscores, so plain
                             // words are given for the two directions.
                             return std::string(info.param == Gtk::TextDirection::RTL ? "RightToLeft" : "LeftToRight");
                         });

// A kind of file with the detail line, row height and icon it should produce. An empty `detail`
// means the row has only its name.
struct FileDetailCase {
    const char* name;
    bool binary;
    bool tooLarge;
    bool changed;
    const char* detail;
    int height;
    const char* icon;
};

class FileTreeCellDetail : public ::testing::TestWithParam<FileDetailCase> {};

TEST_P(FileTreeCellDetail, ReadsTheFileKind)
{
    test::startGtk();
    const auto& param = GetParam();
    DiffFile file = test::diffFile("f.bin");
    file.binary = param.binary;
    file.tooLarge = param.tooLarge;
    ChangedFileTree tree(std::vector<DiffFile>{file});
    FileTreeCell cell;
    // A file can have changed since it was viewed only if it was viewed, so one flag feeds both
    // arguments.
    cell.configure(*tree.files.at("f.bin"), param.changed, param.changed, 0);

    EXPECT_EQ(cell.detail().get_text(), param.detail);
    int width = 0;
    int height = 0;
    // Reads the height the cell requested for itself, so no window or layout is needed: 30 for a
    // row with a name only, 42 when a detail line is added.
    cell.get_size_request(width, height);
    EXPECT_EQ(height, param.height);
    EXPECT_EQ(cell.iconName(), std::string(param.icon));
}

// The last case is both binary and changed. The change notice wins the single detail line, while
// the icon still comes from the file being binary.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileTreeCellDetail,
    ::testing::Values(FileDetailCase{"Text", false, false, false, "", 30, "text-x-generic-symbolic"},
                      FileDetailCase{"Binary", true, false, false, "Binary file", 42, "image-x-generic-symbolic"},
                      FileDetailCase{"TooLarge", false, true, false, "Too large to render", 42,
                                     "text-x-generic-symbolic"},
                      FileDetailCase{"ChangedTakesPrecedence", true, false, true, "Changed since you viewed it", 42,
                                     "image-x-generic-symbolic"}),
    test::rowName);

} // namespace
} // namespace quillet
