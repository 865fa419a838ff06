// The browser window under Xvfb on the real engine, and the paste monitor's
// decision table.

#include "BrowserTestSupport.h"

#include "browser/BrowserFooter.h"
#include "browser/BrowserSearchBar.h"
#include "browser/CatalogList.h"
#include "browser/FirstRunSetup.h"
#include "browser/PRBrowserRow.h"
#include "browser/PRBrowserWindow.h"
#include "browser/PRLinkPasteMonitor.h"
#include "support/CountedClipboard.h"
#include "support/RowNames.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/entry.h>
#include <gtkmm/listview.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

// What a click does, without the activation animation's delay.
void click(Gtk::Button& button)
{
    // The handlers run before this returns, so a test may check their effect on the next line. An
    // emitted signal also reaches the handlers of an insensitive button, so whether a button can
    // be pressed has to be checked with get_sensitive().
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Gives each test its own engine and a presented window over that engine's model. Nothing is
// connected and no clone is added here, so a test starts from the first-run guide and brings in
// what it needs.
class BrowserWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once with the pointers still null. GoogleTest runs TearDown
        // even then, which is why TearDown asks whether there is a window.
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
        ensureGtk();
        engine = std::make_unique<BrowserEngine>();
        PRBrowserWindow::Actions actions;
        // Stands in for the folder dialog and answers within the call. It reads nextFolder when
        // the button is pressed, not when the window is made, so a test can set the folder later.
        actions.chooseFolder = [this](std::string, std::function<void(std::string)> chosen) {
            chosen(nextFolder);
        };
        view = Gtk::make_managed<PRBrowserWindow>(engine->model, actions);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1100, 800);
        window->set_child(*view);
        window->present();
    }

    void TearDown() override
    {
        // The window and the view in it go first, while the model they show still exists. The
        // engine's destructor then drops its model and waits for the client to stop.
        if (window) {
            window->hide();
            window.reset();
        }
        engine.reset();
    }

    // Waits until no load is running, for 60 seconds at most. It says nothing about which rows
    // have arrived, so tests that depend on rows wait for their count too.
    bool idle()
    {
        return engine->until([&] { return !engine->model->busy(); });
    }

    std::unique_ptr<BrowserEngine> engine;
    std::unique_ptr<Gtk::Window> window;
    // Owned by the window, as a managed child, and valid only while the window lives.
    PRBrowserWindow* view = nullptr;
    std::string nextFolder;
};

TEST_F(BrowserWindowTest, TheGuideShowsUntilAClonesCatalogueReplacesIt)
{
    // Connecting checks the tools but adds no clone. The guide therefore stays although its steps
    // are ready, and the number and refresh buttons have no repository to work on.
    blockOn(engine->model->connect());
    EXPECT_TRUE(view->showsFirstRun());
    EXPECT_FALSE(view->numberButton().get_sensitive());
    EXPECT_FALSE(view->refreshButton().get_sensitive());
    // A ready step hides its copy button. The next test checks the opposite pair before any
    // connection.
    for (std::size_t step = 0; step < FirstRunSetup::kSteps.size(); ++step) {
        EXPECT_TRUE(view->firstRun().stepReady(step));
        EXPECT_FALSE(view->firstRun().copyButton(step).get_visible());
    }
    EXPECT_EQ(std::string(view->firstRun().stepLabel(0).get_text()), "Git is ready");

    // Has to be set before the button is pressed, because the chooser answers inside that call.
    nextFolder = engine->fixture.repo.gadgetsClone;
    view->addRepositoryButtonTapped();
    // Adding the clone changes the reload key: the window loads by itself.
    ASSERT_TRUE(engine->until([&] { return engine->model->rows().size() == 4 && !engine->model->busy(); }));
    EXPECT_FALSE(view->showsFirstRun());
    // No filter is set, so the list holds as many items as the model has rows.
    EXPECT_EQ(view->catalog().store()->get_n_items(), 4u);
    EXPECT_EQ(std::string(view->repositoryTitle().get_text()), "acme/gadgets");
    EXPECT_EQ(std::string(view->footer().statusLabel().get_text()), "4 pull requests");
}

TEST_F(BrowserWindowTest, BeforeTheCheckEveryStepOffersItsCommand)
{
    // This test never calls connect(), so no step is ready and each one still shows its copy
    // button.
    for (std::size_t step = 0; step < FirstRunSetup::kSteps.size(); ++step) {
        EXPECT_FALSE(view->firstRun().stepReady(step));
        EXPECT_TRUE(view->firstRun().copyButton(step).get_visible());
    }
    // Steps count from 0, so this is the second one. The label spells out the command that the
    // button copies.
    EXPECT_EQ(std::string(view->firstRun().copyButton(1).get_label()), "Copy sudo apt install gh");
}

TEST_F(BrowserWindowTest, ChipsAndClearFollowTheFilters)
{
    // add() hands back only the clone's id. The rows come from the load that follows, so they are
    // waited for separately.
    engine->add(engine->fixture.repo.gadgetsClone);
    ASSERT_TRUE(engine->until([&] { return engine->model->rows().size() == 4 && !engine->model->busy(); }));
    auto& bar = view->searchBar();
    EXPECT_EQ(bar.filterTitle(), "Filter");
    EXPECT_FALSE(bar.chipsRow().get_visible());
    EXPECT_FALSE(bar.clearFiltersButton().get_sensitive());

    // Each of the three setters moves one filter off its resting value, which the title counts as
    // "Filter (3)". The model tells the bar of each change directly, so no main loop turn is
    // needed before the checks.
    engine->model->setAuthor("dana");
    engine->model->setReviewFilter("needs-you");
    engine->model->setDraftFilter("ready");
    EXPECT_EQ(bar.filterTitle(), "Filter (3)");
    EXPECT_TRUE(bar.chipsRow().get_visible());
    auto chips = bar.chipButtons();
    ASSERT_EQ(chips.size(), 4u); // three chips, then "Clear"
    // #12 (requested) and #21 (updated since the review): dana's, ready, signalled.
    EXPECT_EQ(view->catalog().store()->get_n_items(), 2u);

    // The author's chip comes first. Clicking it puts that one filter back to "all" and leaves the
    // other two, so the count falls from 3 to 2.
    click(*chips[0]);
    EXPECT_EQ(engine->model->filters().author, "all");
    EXPECT_EQ(bar.filterTitle(), "Filter (2)");
    // The search text is not one of the counted filters: "Clear" empties the chips and must leave
    // "gadget" in place.
    engine->model->setSearch("gadget");
    // The buttons are fetched again because the click above changed the row of chips; those in
    // `chips` belong to the earlier row. The last button is "Clear".
    click(*bar.chipButtons().back());
    EXPECT_TRUE(engine->model->activeFilters().empty());
    EXPECT_EQ(engine->model->filters().search, "gadget");
    EXPECT_FALSE(bar.chipsRow().get_visible());
}

TEST_F(BrowserWindowTest, OpenReviewIsDisabledForAHiddenSelectionAndTheEmptyStateResets)
{
    engine->add(engine->fixture.repo.gadgetsClone);
    ASSERT_TRUE(engine->until([&] { return engine->model->rows().size() == 4 && !engine->model->busy(); }));
    auto& footer = view->footer();
    EXPECT_FALSE(footer.openButton().get_sensitive());
    // A key is the repository's id together with the number, since a number alone could occur in
    // both clones.
    engine->model->setSelectedKey(ReviewWindowKey{engine->model->repos()[0].id, 120});
    EXPECT_TRUE(footer.openButton().get_sensitive());
    // The search leaves one row, and it is not #120. The model keeps the selection, but a row that
    // is not listed must not be opened, so the button goes insensitive.
    engine->model->setSearch("login");
    EXPECT_FALSE(footer.openButton().get_sensitive());
    EXPECT_EQ(std::string(footer.statusLabel().get_text()), "1 pull request");

    // With no row left, the overlay and its reset button take over, and the status goes from the
    // singular "1 pull request" back to the plural for 0.
    engine->model->setSearch("no such pull request");
    EXPECT_TRUE(view->catalog().emptyOverlay().get_visible());
    EXPECT_TRUE(view->catalog().resetButton().get_visible());
    EXPECT_EQ(std::string(footer.statusLabel().get_text()), "0 pull requests");
    click(view->catalog().resetButton());
    EXPECT_TRUE(engine->model->filters().search.empty());
    EXPECT_FALSE(view->catalog().emptyOverlay().get_visible());
    // Nothing selected #120 again: the selection outlived both searches and counts once more as
    // soon as its row is visible.
    EXPECT_TRUE(footer.openButton().get_sensitive());
}

TEST_F(BrowserWindowTest, AnErrorTurnsTheStatusIntoAttention)
{
    engine->add(engine->fixture.repo.gadgetsClone);
    // The first load has to end before the engine stops, so that the error below comes from the
    // stop and not from a load cut short.
    ASSERT_TRUE(idle());
    engine->client->stop(true);
    // The test sends no request after the stop. The model has to notice the lost engine by itself,
    // which takes some turns of the main loop.
    ASSERT_TRUE(engine->until([&] { return engine->model->error().has_value(); }));
    EXPECT_EQ(std::string(view->footer().statusLabel().get_text()), "Connection needs attention");
    EXPECT_TRUE(view->footer().errorLabel().get_visible());
    EXPECT_TRUE(view->footer().statusDot().has_css_class("attention"));
}

TEST_F(BrowserWindowTest, FilteringKeepsTheItemsThatStayVisible)
{
    engine->add(engine->fixture.repo.gadgetsClone);
    ASSERT_TRUE(engine->until([&] { return engine->model->rows().size() == 4 && !engine->model->busy(); }));
    auto& store = view->catalog().store();
    // Holding this reference keeps the item alive, so its address cannot be reused. Equal pointers
    // below therefore mean the very same item and not a new one made in its place.
    const auto first = store->get_item(0);
    engine->model->setDraftFilter("ready");
    // #120 (a draft, second) went; the first row's item is the same object.
    EXPECT_EQ(store->get_n_items(), 3u);
    EXPECT_EQ(store->get_item(0), first);
    // Going from four items to three took a removal only. A list that was emptied and filled again
    // would show the same titles but count inserted items.
    EXPECT_EQ(view->catalog().lastInserted(), 0u);
}

// Lets the window draw `count` frames: what the list lays out after a change
// is in place then.
void drawFrames(Gtk::Widget& widget, int count)
{
    int drawn = 0;
    // Runs once for each frame, and returning true keeps it installed. While it is there GTK goes
    // on producing frames, so the count rises even when nothing in the window changes.
    const guint tick = widget.add_tick_callback([&drawn](const Glib::RefPtr<Gdk::FrameClock>&) {
        ++drawn;
        return true;
    });
    // The result is not looked at: if the frames do not come within ten seconds, the caller goes
    // on and its own checks decide.
    runMainLoopUntil([&] { return drawn >= count; }, std::chrono::seconds(10));
    // The callback refers to the local `drawn`, so it has to be gone before this function returns.
    widget.remove_tick_callback(tick);
}

// Where each shown row starts, by title, measured from the top of the
// visible part of the list (the list's own item around the row, padding
// included).
std::map<std::string, double> rowTops(CatalogList& catalog)
{
    std::map<std::string, double> tops;
    // The rows are keyed by title, so two shown rows with the same title would count as one. The
    // fixture's titles have to differ for the callers' checks to hold.
    for (auto* row : catalog.boundRows()) {
        double x = 0;
        double y = 0;
        // Bound rows that are not mapped are left out, as they have no place on screen. The
        // position is taken against the list's parent, so a row scrolled partly off the top gets a
        // negative value.
        if (row->get_mapped()
            && row->get_parent()->translate_coordinates(*catalog.listView().get_parent(), 0, 0, x, y)) {
            tops[row->titleLabel().get_text()] = y;
        }
    }
    return tops;
}

TEST_F(BrowserWindowTest, AReloadOpensTheListAtItsFirstRow)
{
    // Short enough that the catalogue of both clones scrolls.
    window->hide();
    window->set_default_size(900, 420);
    window->present();
    engine->addBoth();
    ASSERT_TRUE(engine->until([&] { return !engine->model->rows().empty() && !engine->model->busy(); }));
    auto& catalog = view->catalog();
    drawFrames(*window, 3);
    const auto adjustment = catalog.listView().get_vadjustment();
    // In a window tall enough for every row the value would be 0 whatever a reload did, and the
    // checks below would prove nothing.
    ASSERT_GT(adjustment->get_upper(), adjustment->get_page_size()) << "the catalogue does not scroll";
    EXPECT_EQ(adjustment->get_value(), 0);

    // Twice, because the second reload starts from the list the first one left, not from the one
    // first shown.
    for (int reload = 1; reload <= 2; ++reload) {
        spawn(engine->model->refreshPRsButtonTapped());
        ASSERT_TRUE(engine->until([&] { return !engine->model->busy(); }));
        drawFrames(*window, 3);
        // This tells only where the scrollbar stands. The row positions that follow check what the
        // list has really laid out.
        EXPECT_EQ(adjustment->get_value(), 0) << "reload " << reload;
        // The first row is shown whole, and no row is shown above it.
        const auto tops = rowTops(catalog);
        // The store's first item says which row should be on top, and its title finds that row
        // among those shown.
        const auto first = tops.find(catalog.store()->get_item(0)->row().pr.title);
        ASSERT_TRUE(first != tops.end()) << "reload " << reload << ": the first row is not shown";
        EXPECT_GE(first->second, 0) << "reload " << reload;
        for (const auto& [title, top] : tops) {
            EXPECT_GE(top, first->second) << "reload " << reload << ": " << title << " is above the first row";
        }
    }
}

// The texts of the labels under `widget`, depth first.
void collectLabels(const Gtk::Widget& widget, std::vector<const Gtk::Label*>& labels)
{
    // Only the label's own flag is asked. A visible label inside a hidden box is still collected,
    // and the walk goes on below hidden widgets.
    if (auto* label = dynamic_cast<const Gtk::Label*>(&widget); label != nullptr && label->get_visible()) {
        labels.push_back(label);
    }
    for (auto* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        collectLabels(*child, labels);
    }
}

// Listed under "All", a closed or a merged pull request says so in a mark of
// its state's own colour; an open one wears none.
TEST_F(BrowserWindowTest, ClosedAndMergedRowsCarryTheirStateUnderAll)
{
    engine->add(engine->fixture.repo.clone);
    // With closed and merged ones listed too, the clone has five rows: the two open ones, #7 and
    // #8, and three more.
    engine->model->setPRState("all");
    ASSERT_TRUE(engine->until([&] { return engine->model->rows().size() == 5 && !engine->model->busy(); }));
    drawFrames(*window, 3);
    struct Expected {
        std::int64_t number;
        const char* mark;
    };
    // A null mark stands for an open pull request, which must carry neither word.
    const std::vector<Expected> table{{3, "Merged"}, {5, "Closed"}, {9, "Closed"}, {7, nullptr}, {8, nullptr}};
    std::map<std::string, Gdk::RGBA> colours;
    for (const auto& expected : table) {
        SCOPED_TRACE("#" + std::to_string(expected.number));
        const PRBrowserRow* found = nullptr;
        for (auto* row : view->catalog().boundRows()) {
            // The row widget is found by its title, taken from the model's row of that number.
            // Only mapped rows count, so a row bound but off screen is reported as not shown.
            if (row->get_mapped()
                && std::string(row->titleLabel().get_text()) == engine->row(expected.number)->pr.title) {
                found = row;
            }
        }
        ASSERT_NE(found, nullptr) << "the row is not shown";
        std::vector<const Gtk::Label*> labels;
        collectLabels(*found, labels);
        const Gtk::Label* mark = nullptr;
        // Goes through all the labels instead of stopping at the first match, so that a row with
        // two marks is caught.
        for (const auto* label : labels) {
            if (label->get_text() == "Merged" || label->get_text() == "Closed") {
                EXPECT_EQ(mark, nullptr) << "two state marks";
                mark = label;
            }
        }
        if (expected.mark == nullptr) {
            // The message is built only when the check fails, and then `mark` is not null, so
            // reading its text here cannot go through a null pointer.
            EXPECT_EQ(mark, nullptr) << "an open pull request carries " << std::string(mark->get_text());
            continue;
        }
        ASSERT_NE(mark, nullptr) << "no state mark";
        EXPECT_EQ(mark->get_text(), expected.mark);
        const Gdk::RGBA colour = const_cast<Gtk::Label*>(mark)->get_style_context()->get_color();
        const Gdk::RGBA title = const_cast<Gtk::Label&>(found->titleLabel()).get_style_context()->get_color();
        EXPECT_NE(colour.to_string(), title.to_string()) << "the mark has the title's colour";
        // #5 and #9 share the entry "Closed", so the three marked rows leave two entries, one for
        // each state. The last two checks rely on that.
        colours[expected.mark] = colour;
    }
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_NE(colours["Merged"].to_string(), colours["Closed"].to_string()) << "merged and closed look alike";
}

// A copy button says it copied, then reads as before.
TEST_F(BrowserWindowTest, ACopyButtonSaysItCopied)
{
    // The guide's buttons are there from the start, so this test needs neither a connection nor a
    // clone. The label is copied before the click, to compare with later.
    auto& copy = view->firstRun().copyButton(1);
    const std::string label = copy.get_label();
    click(copy);
    EXPECT_EQ(std::string(copy.get_label()), "Copied");
    // The old label comes back some time after the click, so the main loop has to run until it
    // does.
    ASSERT_TRUE(engine->until([&] { return std::string(copy.get_label()) == label; }))
        << "the button never read as before";
}

// --- Paste monitor ------------------------------------------------------------

struct PasteCase {
    const char* name;
    GdkModifierType state;
    guint keyval;
    // No value means that the clipboard offers no text.
    std::optional<std::string> clipboard;
    PasteFocus focus;
    bool opens;
};

class PasteDecision : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteDecision, FollowsTheTable)
{
    // The decision is a plain function of these four values, so the table needs no window,
    // clipboard or key event.
    const auto& row = GetParam();
    EXPECT_EQ(pasteOpensLink(row.state, row.keyval, row.clipboard, row.focus), row.opens);
}

const std::string kLink = "https://github.com/acme/widgets/pull/7";
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto with(GdkModifierType extra)
{
    // Joining two values of a C enum gives an integer in C++, so the result is cast back to the
    // type the table holds.
    return static_cast<GdkModifierType>(GDK_CONTROL_MASK | extra);
}

// The first two rows open: a full address and the short form. Each later row departs from the
// first in one respect, its focus, modifiers, key or clipboard, and is refused for that. With
// Shift or Caps Lock the key value changes along with the modifier, to the capital V. Caps Lock
// thus stops the shortcut even while Ctrl is held.
INSTANTIATE_TEST_SUITE_P(
    Keys, PasteDecision,
    testing::Values(PasteCase{"ctrl_v_link_in_list", kCtrl, GDK_KEY_v, kLink, PasteFocus::elsewhere, true},
                    PasteCase{"short_form_link", kCtrl, GDK_KEY_v, "acme/widgets#7", PasteFocus::elsewhere, true},
                    PasteCase{"text_field_pastes", kCtrl, GDK_KEY_v, kLink, PasteFocus::textField, false},
                    PasteCase{"diff_page_pastes", kCtrl, GDK_KEY_v, kLink, PasteFocus::diffPage, false},
                    PasteCase{"ctrl_shift_v", with(GDK_SHIFT_MASK), GDK_KEY_V, kLink, PasteFocus::elsewhere, false},
                    PasteCase{"ctrl_alt_v", with(GDK_ALT_MASK), GDK_KEY_v, kLink, PasteFocus::elsewhere, false},
                    PasteCase{"caps_lock_on", with(GDK_LOCK_MASK), GDK_KEY_V, kLink, PasteFocus::elsewhere, false},
                    PasteCase{"v_alone", static_cast<GdkModifierType>(0), GDK_KEY_v, kLink, PasteFocus::elsewhere,
                              false},
                    PasteCase{"ctrl_c", kCtrl, GDK_KEY_c, kLink, PasteFocus::elsewhere, false},
                    PasteCase{"not_a_link", kCtrl, GDK_KEY_v, "hello", PasteFocus::elsewhere, false},
                    PasteCase{"empty_clipboard", kCtrl, GDK_KEY_v, std::nullopt, PasteFocus::elsewhere, false}),
    test::rowName);

TEST(PasteFocusOf, EntriesAreTextFieldsAndListsAreNot)
{
    ensureGtk();
    Gtk::Entry entry;
    Gtk::ListView list;
    // The entry itself is passed here. In a window GTK gives the focus to the text widget inside
    // the entry, a case that PasteMonitor below goes through.
    EXPECT_EQ(pasteFocusOf(&entry), PasteFocus::textField);
    EXPECT_EQ(pasteFocusOf(&list), PasteFocus::elsewhere);
    // With nothing focused the answer is "elsewhere", so Ctrl+V may still open a link then.
    EXPECT_EQ(pasteFocusOf(nullptr), PasteFocus::elsewhere);
}

// Where the link was copied from in the application: an entry's copy is a
// string, a multi-line text view's (the agent composer) only its text
// formats.
struct CopySource {
    const char* name;
    bool fromTextView;
};

class PasteMonitor : public testing::TestWithParam<CopySource> {};

TEST_P(PasteMonitor, OpensALinkPastedOutsideTextFieldsOnly)
{
    ensureGtk();
    std::vector<std::string> opened;
    PRLinkPasteMonitor monitor([&](const std::string& link) { opened.push_back(link); });
    Gtk::Window window;
    Gtk::Box box(Gtk::Orientation::VERTICAL, 0);
    Gtk::Entry entry;
    Gtk::TextView composer;
    Gtk::Button button("x");
    box.append(entry);
    box.append(composer);
    box.append(button);
    window.set_child(box);
    window.present();
    monitor.attach(window);
    if (GetParam().fromTextView) {
        auto buffer = composer.get_buffer();
        buffer->set_text("See " + kLink + "\nthen reply.");
        // "See " is four characters long, so the selection starts at the link. It ends 38
        // characters on, at offset 42, and leaves out the line break and the words after it. The
        // length is counted in characters, not bytes, because that is how the iterator moves.
        const auto start = buffer->get_iter_at_offset(4);
        auto end = start;
        end.forward_chars(static_cast<int>(g_utf8_strlen(kLink.c_str(), -1)));
        buffer->select_range(start, end);
        buffer->copy_clipboard(window.get_clipboard());
    } else {
        window.get_clipboard()->set_text(kLink);
    }

    // The same clipboard is tried twice and only the focus differs. In the entry the key must stay
    // an ordinary paste.
    entry.grab_focus();
    EXPECT_FALSE(monitor.handleKey(window, GDK_KEY_v, GDK_CONTROL_MASK));
    button.grab_focus();
    // False again, although this press does open the link: the key is not held back in either
    // case. The clipboard is read asynchronously, so the link arrives only while the main loop
    // runs.
    EXPECT_FALSE(monitor.handleKey(window, GDK_KEY_v, GDK_CONTROL_MASK)) << "the key goes on";
    ASSERT_TRUE(runMainLoopUntil([&] { return !opened.empty(); }, std::chrono::seconds(10)))
        << "the pasted link never opened";
    // Exactly one link: the press in the entry has added none.
    EXPECT_EQ(opened, (std::vector<std::string>{kLink}));
    window.hide();
}

INSTANTIATE_TEST_SUITE_P(Copies, PasteMonitor,
                         testing::Values(CopySource{"FromAnEntry", false}, CopySource{"FromATextView", true}),
                         test::rowName);

// Reads the probe format from the default display's clipboard and waits
// until its owner was asked for it: any read started before has reached
// the owner by then.
bool probed(ServedText& served)
{
    // Counts the earlier probes, so that the wait below ends only with the request made by this
    // call.
    const auto before = std::count(served.asked.begin(), served.asked.end(), kProbe);
    const char* types[] = {kProbe, nullptr};
    // What the probe returns does not matter, only that the owner was asked for it. The callback
    // still has to finish the read and release the stream it gets.
    gdk_clipboard_read_async(
        gdk_display_get_clipboard(gdk_display_get_default()), types, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* clipboard, GAsyncResult* result, gpointer) {
            if (GInputStream* stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(clipboard), result, nullptr, nullptr)) {
                g_object_unref(stream);
            }
        },
        nullptr);
    return runMainLoopUntil([&] { return std::count(served.asked.begin(), served.asked.end(), kProbe) > before; },
                            std::chrono::seconds(10));
}

// A window with one text field and one button, and the monitor attached to it. These tests are
// about the clipboard alone and need no engine.
class PasteMonitorReading : public testing::Test {
protected:
    void SetUp() override
    {
        box.append(entry);
        box.append(button);
        window.set_child(box);
        window.present();
        monitor.attach(window);
    }
    void TearDown() override { window.hide(); }

    // GTK is up before the window is made.
    struct GtkUp {
        GtkUp() { ensureGtk(); }
    } gtkUp;
    // Members go in reverse order of declaration: the window before the monitor attached to it,
    // and the monitor before the list its callback writes to. Keep `opened`, `monitor` and
    // `window` in this order.
    std::vector<std::string> opened;
    PRLinkPasteMonitor monitor{[this](const std::string& link) {
        opened.push_back(link);
    }};
    Gtk::Window window;
    Gtk::Box box{Gtk::Orientation::VERTICAL, 0};
    Gtk::Entry entry;
    Gtk::Button button{"x"};
};

// Another program (a second connection to the X server) copies a link: the
// application reads nothing of it until Ctrl+V is pressed outside a text
// field.
TEST_F(PasteMonitorReading, NothingAnotherProgramCopiesUntilCtrlVOutsideATextField)
{
    // A second connection in the same process plays the other program. Its copies reach the
    // application through the X server, and the one main loop serves both sides.
    GdkDisplay* other = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
    ASSERT_NE(other, nullptr);
    auto served = copyCounted(other, kLink);
    auto* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    // News of the copy takes time to cross the X server. Until the formats name the probe, a read
    // would still go to the earlier content.
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(clipboard), kProbe); },
        std::chrono::seconds(10)))
        << "the copy never reached the application";
    // A first probe before any key press: whatever the application read merely because something
    // was copied would be in the record by now.
    ASSERT_TRUE(probed(*served));
    entry.grab_focus();
    EXPECT_FALSE(monitor.handleKey(window, GDK_KEY_v, GDK_CONTROL_MASK));
    // The second probe follows the press in the text field, so a read begun by that press would
    // show up before it.
    ASSERT_TRUE(probed(*served));
    // The whole record is compared, so any request for the text itself, before or between the two
    // probes, fails the test.
    EXPECT_EQ(served->asked, (std::vector<std::string>{kProbe, kProbe})) << "the copied text was read";

    button.grab_focus();
    EXPECT_FALSE(monitor.handleKey(window, GDK_KEY_v, GDK_CONTROL_MASK));
    EXPECT_TRUE(runMainLoopUntil([&] { return !opened.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(opened, (std::vector<std::string>{kLink}));
    // The press on the button adds a single request, for the plain text, after the two probes.
    EXPECT_EQ(served->asked, (std::vector<std::string>{kProbe, kProbe, kPlainText}));
    gdk_display_close(other);
}

// Another program copies 40 MiB, and the reviewer presses Ctrl+V: a bounded
// part of it is read, and no link; then it copies a link, which a second
// Ctrl+V opens.
TEST_F(PasteMonitorReading, ALongTextIsReadOnlyAsFarAsTheBound)
{
    GdkDisplay* other = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
    ASSERT_NE(other, nullptr);
    // The text starts with a whole link, followed by 41,943,040 spaces. A read that stopped at the
    // bound and trimmed what it had would be left with a valid link, and that must not open.
    auto longText = copyCounted(other, kLink + std::string(40 << 20, ' '));
    auto* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(clipboard), kProbe); },
        std::chrono::seconds(10)))
        << "the copy never reached the application";
    button.grab_focus();
    EXPECT_FALSE(monitor.handleKey(window, GDK_KEY_v, GDK_CONTROL_MASK));
    // Waits until the owner has been asked, so the reading of the long text has begun before the
    // next copy replaces it.
    ASSERT_TRUE(runMainLoopUntil([&] { return !longText->asked.empty(); }, std::chrono::seconds(10)));

    auto link = copyCounted(other, kLink);
    // The probe reaches the record of the second text, so the clipboard belongs to that one before
    // the key is pressed again.
    ASSERT_TRUE(probed(*link));
    EXPECT_FALSE(monitor.handleKey(window, GDK_KEY_v, GDK_CONTROL_MASK));
    EXPECT_TRUE(runMainLoopUntil([&] { return !opened.empty(); }, std::chrono::seconds(30)))
        << "the link copied last never opened";
    // One link only: the long text's own beginning was not opened.
    EXPECT_EQ(opened, (std::vector<std::string>{kLink}));
    // 4 MiB is a tenth of what was copied. The limit is set on what the owner handed over, so
    // reading everything and then throwing most of it away would fail here.
    EXPECT_LE(longText->written, std::size_t{4} << 20) << "of " << longText->text.size() << " bytes";
    gdk_display_close(other);
}

} // namespace
