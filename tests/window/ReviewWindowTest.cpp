/*
 * Drives a review window through its key handler, emitted GTK signals and its model's setters,
 * then reads the widgets back to see that both sides agree. The fixture's tests share one way of
 * building a window on the sample review, while the later tests build their own because they need
 * a scripted engine, a scratch resource folder or control over the page loaded ahead of time. That
 * page sits in one slot in ReviewWebView shared by the whole process, so its tests take it or
 * discard it before they end. Results that come from the web page or the engine are awaited by
 * running the main loop until a condition holds.
 */
#include "review/FakeEngineScenario.h"
#include "ReviewWindowTestSupport.h"
// Both support headers bring a drainMainLoop of their own; the review
// window's is the one used here.
#define drainMainLoop drainMainLoopOfWebViews
#include "WebViewTestSupport.h"
#undef drainMainLoop

#include "app/NativeWorkspace.h"

#include "core/MainLoop.h"
#include "core/SettingsStore.h"
#include "core/Task.h"

#include "discussion/ReviewInspector.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"
#include "window/ChangedFilesOutline.h"
#include "window/DiffDisplayButton.h"
#include "window/FileSidebar.h"
#include "window/ReviewKeyboard.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"
#include "window/ReviewWindow.h"
#include "window/StatusBar.h"

#include <gtkmm/settings.h>

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace quillet {
namespace {

// Gives each test a fresh offline model of the sample review and a window on it that is not yet
// presented. Tests that need real sizes or a rendered page present it themselves.
class ReviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model
            = test::offlineModel(ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json"));
        window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
    }
    void TearDown() override
    {
        // The window goes first and the loop is drained afterwards, so that work queued by its
        // closing runs here and not in the middle of the next test.
        window.reset();
        test::drainMainLoop();
    }

    // Declared before the window and so destroyed after it. Tests that need another kind of window
    // reset the window, change this model and build a new window on it.
    std::shared_ptr<ReviewModel> model;
    std::unique_ptr<ReviewWindow> window;
};

TEST_F(ReviewWindowTest, PreviewShowsTheSidebarFilledTheStatusAndNoRefresh)
{
    // Stops the test here when there is no outline, since the next lines dereference it.
    ASSERT_TRUE(window->sidebar().outline());
    EXPECT_GT(window->sidebar().outline()->rowCount(), 0);
    // Compares the pointers: the sidebar has to show the very object the model holds, as a second
    // outline with equal rows could drift from it.
    EXPECT_EQ(model->fileBrowser().get(), window->sidebar().outline().get());
    EXPECT_EQ(window->statusBar().statusText(), model->status());
    EXPECT_EQ(window->statusBar().connectionText(), "Offline preview");
    EXPECT_FALSE(window->statusBar().showsError());
    // The model has no window key here. AReviewWindowOffersRefresh sets one and expects the
    // opposite.
    EXPECT_FALSE(window->refreshButton().get_visible());
    EXPECT_FALSE(window->showsBusy());
    EXPECT_EQ(std::string(window->get_title()), model->title());
    EXPECT_EQ(window->coordinator()->model(), model);
    EXPECT_EQ(window->prHeader(), nullptr);
}

TEST_F(ReviewWindowTest, JAndKMoveTheSelectionThroughTheFilesWithoutWrapping)
{
    const auto paths = model->fileTree().orderedPaths();
    // paths[1] is read below, so a sample with fewer than two files must end the test here.
    ASSERT_GE(paths.size(), 2u);
    model->setSelectedPath(paths.front());

    EXPECT_TRUE(window->keyboard().keyPressed(GDK_KEY_j, Gdk::ModifierType{}));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[1]));
    // The row is looked up by path and not assumed to be 1, so the check holds whatever rows stand
    // above the file.
    EXPECT_EQ(window->sidebar().outline()->selectedRow(), window->sidebar().outline()->rowOf(paths[1], false));

    EXPECT_TRUE(window->keyboard().keyPressed(GDK_KEY_k, Gdk::ModifierType{}));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[0]));
    // Already on the first file: the key still counts as handled, but the selection stays where it
    // is instead of jumping to the last file.
    EXPECT_TRUE(window->keyboard().keyPressed(GDK_KEY_k, Gdk::ModifierType{}));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[0]));

    // Shift-J is not the shortcut.
    EXPECT_FALSE(window->keyboard().keyPressed(GDK_KEY_J, Gdk::ModifierType::SHIFT_MASK));
    // Had Shift-J been treated as j, the selection would now be paths[1].
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[0]));
}

TEST_F(ReviewWindowTest, AnErrorReplacesTheRendererOverlayUntilDismissed)
{
    // The overlay is expected just because the renderer is not ready. With a ready renderer the
    // checks below would say nothing about the error.
    ASSERT_FALSE(model->rendererReady());
    EXPECT_TRUE(window->showsRendererLoading());

    model->setError("The engine stopped.");
    EXPECT_FALSE(window->showsRendererLoading());
    EXPECT_TRUE(window->statusBar().showsError());
    EXPECT_EQ(window->statusBar().errorText(), "The engine stopped.");

    // Emitting the signal runs the button's handlers before the call returns, so the result can be
    // read on the next line without a pointer event or a loop turn.
    g_signal_emit_by_name(window->statusBar().dismissButton().gobj(), "clicked");
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_FALSE(window->statusBar().showsError());
    // The error covered the loading state without ending it: the renderer is still not ready, so
    // the overlay comes back.
    EXPECT_TRUE(window->showsRendererLoading());
}

TEST_F(ReviewWindowTest, LayoutAndAppearanceWriteThePreferences)
{
    // The argument picks the button: true is the unified layout, false the split one.
    window->layoutButton(true).set_active(true);
    EXPECT_EQ(model->diffStyle(), DiffStyle::unified);
    window->layoutButton(false).set_active(true);
    EXPECT_EQ(model->diffStyle(), DiffStyle::split);

    const auto settings = Gtk::Settings::get_default();
    // Read before the picker is touched, as this is the value that choosing the system appearance
    // has to bring back.
    const bool systemDark = settings->property_gtk_application_prefer_dark_theme().get_value();
    // The picker's positions are 0 for system, 1 for light and 2 for dark. Going through both dark
    // and light moves the setting off its starting value whichever that was, so the return to 0 is
    // a real change in one of the two cases and a kept value in the other.
    window->appearancePicker().set_selected(2);
    EXPECT_EQ(model->theme(), Theme::dark);
    EXPECT_TRUE(settings->property_gtk_application_prefer_dark_theme().get_value());

    window->appearancePicker().set_selected(1);
    EXPECT_EQ(model->theme(), Theme::light);
    EXPECT_FALSE(settings->property_gtk_application_prefer_dark_theme().get_value());

    // Also puts the GTK setting back for the tests that follow, since the default settings object
    // is shared by the process.
    window->appearancePicker().set_selected(0);
    EXPECT_EQ(model->theme(), Theme::system);
    EXPECT_EQ(settings->property_gtk_application_prefer_dark_theme().get_value(), systemDark);
}

// The appearance menu's check mark stands apart from its label: it read
// "System✓".
TEST_F(ReviewWindowTest, TheAppearanceMenuKeepsItsCheckMarkApartFromTheLabel)
{
    // The label and mark are measured below, and they have no size until the window is on screen
    // and laid out.
    window->present();
    test::waitUntilDrawn(*window);
    // Opens the picker's menu, as activating it from the keyboard would.
    g_signal_emit_by_name(window->appearancePicker().gobj(), "activate");
    Gtk::Label* label = nullptr;
    Gtk::Image* mark = nullptr;
    // Walks the picker's widget tree depth first with its own stack, looking for a visible label
    // followed directly by a visible image. It is run again until it succeeds, because the menu's
    // rows are mapped and given a size some loop turns after the signal.
    const auto find = [&] {
        std::vector<Gtk::Widget*> pending{&window->appearancePicker()};
        while (!pending.empty()) {
            Gtk::Widget* widget = pending.back();
            pending.pop_back();
            // The row of the chosen appearance, the one whose mark shows.
            auto* found = dynamic_cast<Gtk::Label*>(widget);
            // The sibling is looked up for labels alone. A label without a sibling gives null,
            // which the cast passes on and the next condition rejects.
            auto* image = found == nullptr ? nullptr : dynamic_cast<Gtk::Image*>(found->get_next_sibling());
            // Being mapped is not enough, as a mark can keep its place in the row with an opacity
            // of 0. The width test skips an image that has not been laid out yet.
            if (image != nullptr && found->get_mapped() && image->get_mapped() && image->get_opacity() > 0
                && image->get_width() > 0) {
                label = found;
                mark = image;
            }
            for (auto* child = widget->get_first_child(); child != nullptr; child = child->get_next_sibling()) {
                pending.push_back(child);
            }
        }
        return label != nullptr && label->get_width() > 0;
    };
    ASSERT_TRUE(test::runUntil(find)) << "the menu's chosen row is not shown";
    graphene_rect_t text;
    graphene_rect_t check;
    // Both boxes are measured against the same widget, the window, so their x positions can be
    // subtracted from each other.
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(label->gobj()), GTK_WIDGET(window->gobj()), &text));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(mark->gobj()), GTK_WIDGET(window->gobj()), &check));
    // Where the label's text ends, not its box.
    int textWidth = 0;
    int textHeight = 0;
    label->get_layout()->get_pixel_size(textWidth, textHeight);
    // The free space in the label is shared out by its alignment. For a label at x 20 that is 100
    // wide with 60 of text, the text ends at 20 + 0 + 60 = 80 when aligned to the start and at 20
    // + 40 + 60 = 120 when aligned to the end.
    const float textEnd = text.origin.x + static_cast<float>(label->get_width() - textWidth) * label->get_xalign()
        + static_cast<float>(textWidth);
    // With the text ending at 80, a mark that starts at 88 just passes and one at 87 fails.
    EXPECT_GE(check.origin.x - textEnd, 8.0F) << "the check mark touches the label";
    // The open menu in both appearances, for a reviewer's eye (kept where
    // QUILLET_WINDOW_SHOTS names a folder).
    // Chosen as the reviewer chooses it: the window applies the stored
    // appearance again whenever the preferences change.
    const test::PictureFolder folder("QUILLET_WINDOW_SHOTS");
    // The popover is a direct child of the picker, so one pass over the children finds it without
    // another walk of the tree.
    for (auto* child = window->appearancePicker().get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* popover = dynamic_cast<Gtk::Popover*>(child)) {
            for (const Theme theme : {Theme::light, Theme::dark}) {
                model->setTheme(theme);
                test::waitUntilDrawn(*popover);
                EXPECT_TRUE(test::renderWidgetPicture(*popover,
                                                      folder.path() + "/appearance-menu-"
                                                          + (theme == Theme::dark ? "dark" : "light") + ".png"));
            }
            // Leaves the system appearance chosen, so that neither the rest of this test nor the
            // next one runs in the dark theme.
            model->setTheme(Theme::system);
            popover->popdown();
        }
    }
    // Works on the two pictures written in the loop above, so it has to follow it.
    test::expectLightAndDarkDrawn(folder.path() + "/appearance-menu-light.png",
                                  folder.path() + "/appearance-menu-dark.png");
}

TEST_F(ReviewWindowTest, HiddenWhitespaceShowsTheBanner)
{
    EXPECT_FALSE(window->showsWhitespaceBanner());
    // No loop turn stands between the setter and the check: the window has to follow the model's
    // change within the call.
    model->setHideWhitespace(true);
    EXPECT_TRUE(window->showsWhitespaceBanner());
    model->setHideWhitespace(false);
    EXPECT_FALSE(window->showsWhitespaceBanner());
}

TEST_F(ReviewWindowTest, AReviewWindowOffersRefresh)
{
    // The key is set before the new window is built, so that the window is made as one for a pull
    // request. The old window goes first, leaving a single window on the model.
    window.reset();
    model->setWindowKey(ReviewWindowKey{"repo-1", 42});
    window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);

    EXPECT_TRUE(window->refreshButton().get_visible());
    EXPECT_TRUE(window->refreshButton().get_sensitive());
}

TEST_F(ReviewWindowTest, WhileBusyRefreshAndHideWhitespaceAreDisabledAndTheSpinnerShows)
{
    window.reset();
    model->setWindowKey(ReviewWindowKey{"repo-1", 42});
    window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);

    // What the window showed when the model became busy; its own handler
    // ran before this later one.
    struct Seen {
        // Each default is the opposite of what is expected below, so a value that was not recorded
        // would fail its check instead of passing unnoticed.
        bool refreshSensitive = true;
        bool busyShown = false;
        bool hideWhitespaceSensitive = true;
        bool wrapSensitive = false;
    };
    // Empty until the first busy change, which makes it both the record and the sign that one was
    // taken. Later changes do not overwrite it.
    std::optional<Seen> seen;
    auto watch = model->signalChanged().connect([&](ReviewConcerns) {
        if (model->busy() && !seen) {
            seen = Seen{window->refreshButton().get_sensitive(), window->showsBusy(),
                        window->displayButton().hideWhitespaceSwitch().get_sensitive(),
                        window->displayButton().toggle("wrap").get_sensitive()};
        }
    });
    // The engine cannot be reached, so the load ends soon with an error.
    spawn(model->refreshButtonTapped());
    // Waits for the record and not for busy() itself, as a short busy spell could begin and end
    // between two looks at the condition.
    ASSERT_TRUE(runMainLoopUntil([&] { return seen.has_value(); }, std::chrono::seconds(30)));
    watch.disconnect();
    EXPECT_FALSE(seen->refreshSensitive);
    EXPECT_TRUE(seen->busyShown);
    EXPECT_FALSE(seen->hideWhitespaceSensitive);
    // Being busy locks the whitespace switch but not the whole display menu: wrapping can still be
    // changed.
    EXPECT_TRUE(seen->wrapSensitive);

    ASSERT_TRUE(runMainLoopUntil([&] { return !model->busy(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(window->refreshButton().get_sensitive());
    EXPECT_FALSE(window->showsBusy());
    EXPECT_TRUE(window->displayButton().hideWhitespaceSwitch().get_sensitive());
}

TEST_F(ReviewWindowTest, HidingTheSidebarKeepsTheReviewState)
{
    window->sidebarButton().set_active(false);
    EXPECT_FALSE(window->sidebar().get_visible());
    window->sidebarButton().set_active(true);
    EXPECT_TRUE(window->sidebar().get_visible());
    // Hiding must not tear the sidebar down, so its outline is still there when it is shown again.
    EXPECT_TRUE(window->sidebar().outline());
}

TEST_F(ReviewWindowTest, PullRequestsCallsTheBrowserAction)
{
    // A count and not a flag, so that an action called twice for one click would fail too.
    int opened = 0;
    window->setOpenBrowser([&] { ++opened; });
    g_signal_emit_by_name(window->browserButton().gobj(), "clicked");
    EXPECT_EQ(opened, 1);
}

TEST_F(ReviewWindowTest, ShownWindowRendersTheSampleAndDropsTheOverlay)
{
    // The page is loaded and run by WebKit outside this call, hence the long limit on the wait.
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return model->rendererReady(); }, std::chrono::seconds(60)))
        << "the diff page never became ready";
    EXPECT_FALSE(window->showsRendererLoading());
    EXPECT_GT(window->sidebar().outline()->rowCount(), 0);
}

// The page prepared while the application starts: the first window takes
// it, its page already loaded, and draws its review there; the next window
// has none left to take and loads a page of its own.
TEST(ReviewWindowPreparedPageTest, TheWindowTakesTheLoadedPageAndShowsItsReviewThere)
{
    // The page is made before there is a window, and a web view cannot be created until GTK has
    // started.
    test::startGtk();
    ReviewWebView::prepare(QUILLET_TEST_RESOURCE_DIR);
    // Kept to recognise the page later: once a window takes it, prepared() returns null and no
    // longer leads to it.
    const ReviewWebView* prepared = ReviewWebView::prepared();
    ASSERT_NE(prepared, nullptr);
    // The window below must meet a page that is already loaded, so the test waits before building
    // it.
    ASSERT_TRUE(test::waitUntil("the prepared page announced itself", [&] { return prepared->pageReady(); }));

    auto model
        = test::offlineModel(ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json"));
    auto window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
    EXPECT_EQ(&window->webView(), prepared);
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
    // Ready from the window's first turn on, without loading anything.
    EXPECT_TRUE(model->rendererReady());

    window->present();
    const std::string scopeKey = model->displayedScopeKey();
    // The script answers with an empty string when the page has no key, so an empty key in the
    // model would match a page that shows nothing.
    ASSERT_FALSE(scopeKey.empty());
    // Asks the page itself which review it has drawn. A call without a value becomes a JSON null,
    // which equals no string, so the wait simply goes on.
    const auto shownScope = [&] {
        return test::callInPage(window->webView().webView(),
                                "return document.querySelector('main')?.dataset.scopeKey ?? '';")
                   .value.value_or(nlohmann::json())
            == scopeKey;
    };
    ASSERT_TRUE(test::waitUntil("the prepared page shows the review", shownScope));

    // Has a model of its own, since the first model is already marked ready and would hide that
    // this window still has to load its page.
    auto second = std::make_unique<ReviewWindow>(
        test::offlineModel(ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json")),
        QUILLET_TEST_RESOURCE_DIR);
    EXPECT_NE(&second->webView(), &window->webView());
    EXPECT_FALSE(second->model()->rendererReady());

    second.reset();
    window.reset();
    test::drainMainLoop();
}

// The next window's page is prepared once this window's page has taken its
// review, not while it still loads.
TEST(ReviewWindowPreparedPageTest, TheNextPageIsPreparedOnceThePageHasTakenItsReview)
{
    test::startGtk();
    // Clears whatever an earlier test may have left in the shared slot, so that the null check
    // below speaks of this test.
    ReviewWebView::discardPrepared();
    auto model
        = test::offlineModel(ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json"));
    auto window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
    // Asked for before the window is presented, so the request is already waiting when the page
    // takes its review.
    window->webView().prepareNextOnceShown(QUILLET_TEST_RESOURCE_DIR);
    window->present();
    ASSERT_TRUE(test::waitUntil("the window's page announced itself", [&] { return model->rendererReady(); }));
    // The page has announced itself but its review is a later step, and the announcement alone
    // must not start the next page.
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);

    ASSERT_TRUE(test::waitUntil("the next page was prepared", [] { return ReviewWebView::prepared() != nullptr; }));
    // Read once the next page exists: the review has to be on this window's page by then, which
    // shows the order of the two.
    const auto shown = test::callInPage(window->webView().webView(),
                                        "return document.querySelector('main')?.dataset.scopeKey ?? '';");
    EXPECT_EQ(shown.value.value_or(nlohmann::json()), model->displayedScopeKey());

    ReviewWebView::discardPrepared();
    window.reset();
    test::drainMainLoop();
}

namespace {

// Whether the window's page shows its model's review.
bool showsItsReview(ReviewWindow& window)
{
    // Compares the page with the model's current snapshot, so a snapshot without files counts as
    // shown too. The tests below rely on that to wait for a placeholder.
    const auto shown = test::callInPage(window.webView().webView(),
                                        "return document.querySelector('main')?.dataset.scopeKey ?? '';");
    return shown.value.value_or(nlohmann::json()) == window.model()->displayedScopeKey();
}

} // namespace

// While another window's page still loads, the next page waits: the page
// that shows its review last prepares it, once, whichever window asked.
TEST(ReviewWindowPreparedPageTest, TheNextPageWaitsUntilEveryWindowsPageShowsItsReview)
{
    test::startGtk();
    ReviewWebView::discardPrepared();
    auto first = std::make_unique<ReviewWindow>(test::offlineModel(test::snapshotWith({"a.c"}, "first-key")),
                                                QUILLET_TEST_RESOURCE_DIR);
    // The second window's review has not come yet.
    auto second = std::make_unique<ReviewWindow>(test::offlineModel(test::snapshotWith({}, "loading-key")),
                                                 QUILLET_TEST_RESOURCE_DIR);
    // The first window is the one that asks. The second takes no part except by still waiting for
    // its files.
    first->webView().prepareNextOnceShown(QUILLET_TEST_RESOURCE_DIR);
    first->present();
    second->present();
    ASSERT_TRUE(test::waitUntil("the first page shows its review", [&] { return showsItsReview(*first); }));
    ASSERT_TRUE(test::waitUntil("the second page shows its empty snapshot", [&] { return showsItsReview(*second); }));
    // One more turn of the loop gives a wrongly started preparation the chance to show itself
    // before the checks that there is none.
    ASSERT_TRUE(test::waitForLoopTurn());
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
    EXPECT_FALSE(ReviewWebView::preparing());

    // The second page is the last to get a review with files, so the page asked for by the first
    // window is prepared now.
    second->model()->replaceSnapshot(test::snapshotWith({"b.c"}, "second-key"), "second", false);
    ASSERT_TRUE(test::waitUntil("the next page was prepared", [] { return ReviewWebView::prepared() != nullptr; }));
    EXPECT_TRUE(showsItsReview(*second));

    // Asked once, prepared once: a third window takes the page, and later
    // reviews of the first two prepare no other.
    const ReviewWebView* prepared = ReviewWebView::prepared();
    // Takes the prepared page and so empties the slot. A page found there later would have to come
    // from a second preparation.
    auto third = std::make_unique<ReviewWindow>(test::offlineModel(test::snapshotWith({"e.c"}, "third-key")),
                                                QUILLET_TEST_RESOURCE_DIR);
    EXPECT_EQ(&third->webView(), prepared);
    third->present();
    // New keys, so that the wait below cannot be met by the reviews these pages already show.
    first->model()->replaceSnapshot(test::snapshotWith({"c.c"}, "first-again-key"), "first", false);
    second->model()->replaceSnapshot(test::snapshotWith({"d.c"}, "second-again-key"), "second", false);
    ASSERT_TRUE(test::waitUntil("every page shows its latest review", [&] {
        return showsItsReview(*first) && showsItsReview(*second) && showsItsReview(*third);
    }));
    ASSERT_TRUE(test::waitForLoopTurn());
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
    EXPECT_FALSE(ReviewWebView::preparing());

    third.reset();
    second.reset();
    first.reset();
    test::drainMainLoop();
}

// The next page is prepared for the window that asked, once its own page
// shows its review: another window's review does not stand in for it.
TEST(ReviewWindowPreparedPageTest, AnotherWindowsReviewDoesNotPrepareTheNextPage)
{
    test::startGtk();
    ReviewWebView::discardPrepared();
    // The reverse of the test above: here the window that asks is the one still without files, and
    // the other has its review.
    auto asking = std::make_unique<ReviewWindow>(test::offlineModel(test::snapshotWith({}, "loading-key")),
                                                 QUILLET_TEST_RESOURCE_DIR);
    auto other = std::make_unique<ReviewWindow>(test::offlineModel(test::snapshotWith({"a.c"}, "other-key")),
                                                QUILLET_TEST_RESOURCE_DIR);
    asking->webView().prepareNextOnceShown(QUILLET_TEST_RESOURCE_DIR);
    asking->present();
    other->present();
    ASSERT_TRUE(test::waitUntil("both pages show their snapshot",
                                [&] { return showsItsReview(*asking) && showsItsReview(*other); }));
    ASSERT_TRUE(test::waitForLoopTurn());
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
    EXPECT_FALSE(ReviewWebView::preparing());

    // Nothing changes but the asking window's own review, so that is what sets off the
    // preparation.
    asking->model()->replaceSnapshot(test::snapshotWith({"b.c"}, "asking-key"), "asking", false);
    ASSERT_TRUE(test::waitUntil("the next page was prepared", [] { return ReviewWebView::prepared() != nullptr; }));

    ReviewWebView::discardPrepared();
    other.reset();
    asking.reset();
    test::drainMainLoop();
}

// A page prepared for another resource folder is no window's page.
TEST(ReviewWindowPreparedPageTest, APageOfAnotherResourceFolderIsNotTakenAndGoesWhenDiscarded)
{
    test::startGtk();
    // Filled like a usable resource folder but at another path, which is what the window has to
    // notice.
    test::ScratchResources other;
    other.copyNativeScripts(QUILLET_TEST_RESOURCE_DIR);
    ReviewWebView::prepare(other.root());
    const ReviewWebView* prepared = ReviewWebView::prepared();
    ASSERT_NE(prepared, nullptr);

    auto window = std::make_unique<ReviewWindow>(test::offlineModel(std::vector<std::string>{"a.c"}),
                                                 QUILLET_TEST_RESOURCE_DIR);
    EXPECT_NE(&window->webView(), prepared);
    // Turning the page down leaves it in its slot. It stays there until it is discarded below.
    EXPECT_EQ(ReviewWebView::prepared(), prepared);

    ReviewWebView::discardPrepared();
    EXPECT_EQ(ReviewWebView::prepared(), nullptr);
    window.reset();
    test::drainMainLoop();
}

// A prepared page that could not load: the window that takes it says why,
// as it would of its own page.
TEST(ReviewWindowPreparedPageTest, TheWindowTellsWhyAPreparedPageCouldNotLoad)
{
    test::startGtk();
    // The folder gets the native scripts but no page to load, and the test waits for that load to
    // fail.
    test::ScratchResources empty;
    empty.copyNativeScripts(QUILLET_TEST_RESOURCE_DIR);
    ReviewWebView::prepare(empty.root());
    const ReviewWebView* prepared = ReviewWebView::prepared();
    ASSERT_NE(prepared, nullptr);
    ASSERT_TRUE(
        test::waitUntil("the prepared page failed to load", [&] { return prepared->loadFailure().has_value(); }));

    auto model = test::offlineModel(std::vector<std::string>{"a.c"});
    // Given the same folder as the prepared page, as a window on another folder would not take it.
    auto window = std::make_unique<ReviewWindow>(model, empty.root());
    EXPECT_EQ(&window->webView(), prepared);
    // Checked with no loop turn after the window is built: the failure happened before the window
    // existed, so it has to be read from the page, not waited for.
    ASSERT_TRUE(model->error().has_value());
    // Searching at position 0 alone makes this a test for the beginning of the text: 0 when the
    // message starts with the prefix, npos otherwise. What follows the prefix is left open.
    EXPECT_EQ(model->error()->rfind(ReviewWebView::kLoadFailurePrefix, 0), 0U) << *model->error();
    window.reset();
    test::drainMainLoop();
}

TEST(ReviewWindowReportTest, ReportsEachChangeOfTheSelectedFileOnce)
{
    test::FakeEngineScenario engine("engine-load.json");
    const auto snapshot = test::snapshotWith({"a.c", "b.c", "c.c"});
    test::startGtk();
    auto model = ReviewModel::create(snapshot, engine.client(), ReviewPreferences::makeNonPersisting());
    model->replaceSnapshot(snapshot, "Fixture", true);
    model->setSelectedPath("a.c");
    ReviewWindow window(model, QUILLET_TEST_RESOURCE_DIR);
    test::drainMainLoop();
    // Building the window on a.c may have sent reports of its own, so the count taken here marks
    // where those of this test begin.
    const auto before = engine.paramsOf("report_view_state").size();

    // The second selection of b.c changes nothing and must not send a report.
    model->setSelectedPath("b.c");
    model->setSelectedPath("b.c");
    model->setSelectedPath("c.c");

    // A multiset keeps duplicates: reporting b.c twice would give b.c, b.c, c.c and fail the
    // comparison, where a set would hide it. A report without a file adds an empty string and
    // fails as well.
    auto reportedFiles = [&] {
        std::multiset<std::string> files;
        const auto reports = engine.paramsOf("report_view_state");
        for (std::size_t i = before; i < reports.size(); ++i) {
            files.insert(reports[i].value("recentFile", ""));
        }
        return files;
    };
    // c.c is selected last, so its report is the one to wait for before comparing the whole list.
    ASSERT_TRUE(runMainLoopUntil([&] { return reportedFiles().contains("c.c"); }, std::chrono::seconds(30)));
    EXPECT_EQ(reportedFiles(), (std::multiset<std::string>{"b.c", "c.c"}));
}

// A review window opened on a pull request the engine has not answered for
// yet: "open_pr" stays unanswered until the engine stops.
TEST(ReviewWindowLoadingTest, ShowsTheLoadUntilThePullRequestArrivesOrFails)
{
    test::FakeEngineScenario engine("engine-load.json");
    engine.method("open_pr") = {{"noAnswer", true}};
    test::startGtk();
    const ReviewWindowKey key{"repo-1", 7};
    // Starts from the placeholder for this key, a snapshot without files, which the window must
    // present as loading and not as an empty review.
    auto model = ReviewModel::create(NativeWorkspace::loadingSnapshot(key), engine.client(),
                                     ReviewPreferences::makeNonPersisting());
    model->setWindowKey(key);
    ReviewWindow window(model, QUILLET_TEST_RESOURCE_DIR);

    // Run at two moments that must look the same to the user. The text passed in tells which of
    // them failed.
    auto expectLoading = [&](const std::string& when) {
        EXPECT_TRUE(window.sidebar().showsEmptyState()) << when;
        EXPECT_TRUE(window.sidebar().showsLoading()) << when;
        EXPECT_EQ(window.sidebar().emptyText(), "Loading changed files\u2026") << when;
        EXPECT_FALSE(window.sidebar().showAllButton().get_visible()) << when;
        EXPECT_EQ(window.statusBar().connectionText(), "Loading\u2026") << when;
        // The page would show the empty placeholder as a review without files.
        EXPECT_FALSE(window.showsDiffPage()) << when;
    };
    expectLoading("before the load starts");

    spawn(model->loadReviewWindow(key));
    window.present();
    // Waits for both, in whichever order they come: the request has reached the engine and the
    // page could draw. What still holds the window in its loading state is then the missing
    // answer.
    ASSERT_TRUE(runMainLoopUntil([&] { return engine.count("open_pr") == 1 && model->rendererReady(); },
                                 std::chrono::seconds(60)));
    expectLoading("while the engine opens the pull request");
    // The page is ready, but shows only the empty placeholder.
    EXPECT_EQ(window.loadingText(), ReviewWindow::kPullRequestLoading);

    // The engine goes away: the load fails and the window shows the
    // review it has, offline, with the failure.
    engine.client()->stop(true);
    // The failure passes through several model changes, so the checks wait until the start is over
    // and the model is no longer busy.
    ASSERT_TRUE(runMainLoopUntil([&] { return model->startupFinished() && !model->busy(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(window.sidebar().showsLoading());
    EXPECT_EQ(window.sidebar().emptyText(), "No changed files");
    EXPECT_EQ(window.statusBar().connectionText(), "Offline preview");
    EXPECT_TRUE(window.statusBar().showsError());
    EXPECT_EQ(window.loadingText(), "");
    // The snapshot still has no files, but with the load over an empty review is the true state
    // and the page may show it.
    EXPECT_TRUE(window.showsDiffPage());
}

// The colour of one pixel, 0 to 255 per channel.
struct Pixel {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// What the web view paints at its centre, as WebKit renders the page.
Pixel centreOfPage(WebKitWebView* view)
{
    struct State {
        bool done = false;
        GdkTexture* texture = nullptr;
    } state;
    // The snapshot is delivered through the main loop, which is run below until the callback has
    // set done. That turns the request into a call that returns a colour.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<State*>(data);
            // The finish call hands over a reference to the texture, released below once the bytes
            // are copied, or returns null on failure.
            state->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            state->done = true;
        },
        &state);
    test::runUntil([&] { return state.done; });
    if (state.texture == nullptr) {
        ADD_FAILURE() << "no snapshot of the page";
        return {};
    }
    const int width = gdk_texture_get_width(state.texture);
    const int height = gdk_texture_get_height(state.texture);
    // Four bytes for each pixel and rows without padding, matching the stride passed to the
    // download.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    // Downloaded as B8G8R8A8 premultiplied; the page is opaque.
    gdk_texture_download(state.texture, bytes.data(), static_cast<gsize>(width) * 4);
    g_object_unref(state.texture);
    // For a page 101 wide and 51 high the centre is row 25, column 50: (25 * 101 + 50) * 4 =
    // 10300. Blue is at that byte, green at 10301 and red at 10302, so they are read in reverse.
    // The cast comes first so that the product is computed in size_t.
    const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
    return {bytes[at + 2], bytes[at + 1], bytes[at]};
}

// Looks the colour up in the widget's current style, so it has to be called after the appearance
// was switched, not before.
Pixel backgroundOf(Gtk::Widget& widget)
{
    Gdk::RGBA colour;
    EXPECT_TRUE(widget.get_style_context()->lookup_color("theme_bg_color", colour));
    // Adding 0.5 before the cast rounds to the nearest value instead of cutting off: 0.25 gives
    // 63.75, which becomes 64 and not 63.
    return {static_cast<int>(colour.get_red() * 255 + 0.5), static_cast<int>(colour.get_green() * 255 + 0.5),
            static_cast<int>(colour.get_blue() * 255 + 0.5)};
}

// The weights add up to 1, so black gives 0 and white 1, and a grey of 51 in each channel gives
// 0.2. Green counts most and blue least.
double lightness(const Pixel& pixel)
{
    return (0.2126 * pixel.red + 0.7152 * pixel.green + 0.0722 * pixel.blue) / 255.0;
}

// Two steps of difference per channel are allowed for rounding between WebKit and GTK: 30 against
// 32 passes, 30 against 33 does not.
void expectSameColour(const Pixel& seen, const Pixel& expected, const char* when)
{
    EXPECT_NEAR(seen.red, expected.red, 2) << when;
    EXPECT_NEAR(seen.green, expected.green, 2) << when;
    EXPECT_NEAR(seen.blue, expected.blue, 2) << when;
}

// Each inspector tab's name is read whole at the pane's first width, and a
// width the user leaves is where the next review window puts the divider.
TEST(ReviewWindowInspectorTest, TabNamesReadWholeAndTheWidthCarriesToTheNextWindow)
{
    using Tab = ReviewDataModel::Tab;
    const auto sample = ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
    auto firstModel = test::offlineModel(sample);
    auto first = std::make_unique<ReviewWindow>(firstModel, QUILLET_TEST_RESOURCE_DIR);
    first->present();
    // The width is 0 until the window has been laid out, and the measurements below need the real
    // one.
    ASSERT_TRUE(test::waitUntil("the first inspector is laid out", [&] { return first->inspectorWidth() > 0; }));
    test::waitUntilDrawn(*first);
    for (const Tab tab : {Tab::agent, Tab::threads, Tab::drafts, Tab::notes, Tab::feedback}) {
        Gtk::Label& name = first->inspector().tabName(tab);
        int least = 0;
        int natural = 0;
        int baseline = 0;
        // The -1 asks for the width with no limit on the height. The baselines are not used, so
        // one variable takes both.
        name.measure(Gtk::Orientation::HORIZONTAL, -1, least, natural, baseline, baseline);
        // The label must have at least the width its whole text asks for, and the next check
        // confirms from the drawn layout that nothing was cut.
        EXPECT_GE(name.get_width(), natural) << name.get_text();
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(name.gobj()))) << name.get_text();
    }

    // Wider by a margin no rounding hides.
    const int chosen = first->inspectorWidth() + 60;
    Gtk::Paned& divider = first->inspectorDivider();
    // A divider's position counts from the start edge while the inspector lies at the end, so the
    // wanted width is subtracted: with 1200 in total and 360 chosen, the position is 840.
    divider.set_position(divider.get_width() - chosen);
    ASSERT_TRUE(test::waitUntil("the first inspector takes the new width",
                                [&] { return std::abs(first->inspectorWidth() - chosen) <= 2; }));
    // The width has to be in the settings store once the window is hidden, without waiting for the
    // window to be destroyed.
    first->hide();
    EXPECT_TRUE(SettingsStore::shared().get("reviewInspectorWidth").has_value());

    // Has a new model, so the stored setting is what carries the width from one window to the
    // other.
    auto second = std::make_unique<ReviewWindow>(test::offlineModel(sample), QUILLET_TEST_RESOURCE_DIR);
    second->present();
    ASSERT_TRUE(test::waitUntil("the second inspector has the width the first was left at",
                                [&] { return std::abs(second->inspectorWidth() - chosen) <= 2; }));
    second.reset();
    first.reset();
    test::drainMainLoop();
}

// Until the diff page draws its own background the web view shows its
// base colour: the window's background, in the window's appearance.
TEST(ReviewWindowAppearanceTest, TheWebViewPaintsTheWindowsBackgroundBeforeThePageDoes)
{
    test::ScratchResources resources;
    // A page that draws nothing of its own, like the diff page before its
    // styles apply.
    resources.write("Web/index.html", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>");
    auto model = test::offlineModel(std::vector<std::string>{"a.c"});
    // Set before the window is built, so the web view gets its base colour in the dark appearance
    // from the start.
    model->setTheme(Theme::dark);
    ReviewWindow window(model, resources.root());
    window.present();
    WebKitWebView* view = window.webView().webView();
    // A view that has not begun to load is not loading either, so the progress of 1.0 is needed to
    // tell a finished load from one still to come.
    ASSERT_TRUE(test::runUntil(
        [&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) == 1.0; }));

    const Pixel dark = centreOfPage(view);
    // The comparison on the next line would also pass if page and window were both light by
    // mistake. This limit rules that out.
    EXPECT_LT(lightness(dark), 0.35) << "a light page in the dark appearance";
    expectSameColour(dark, backgroundOf(window), "dark");

    // Another appearance chosen in the window: the page follows at once.
    window.appearancePicker().set_selected(1);
    // Taken right after the choice with no wait for a reload, so the base colour itself has to
    // have changed.
    const Pixel light = centreOfPage(view);
    EXPECT_GT(lightness(light), 0.65);
    expectSameColour(light, backgroundOf(window), "light");

    // Back to the system appearance, as the GTK setting behind it outlives this window.
    window.appearancePicker().set_selected(0);
}

} // namespace
} // namespace quillet
