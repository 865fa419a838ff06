#include "../review/FakeEngineScenario.h"
#include "ReviewWindowTestSupport.h"

#include "core/MainLoop.h"
#include "core/Task.h"

#include "window/ChangedFilesOutline.h"
#include "window/DiffDisplayButton.h"
#include "window/FileSidebar.h"
#include "window/ReviewKeyboard.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWindow.h"
#include "window/StatusBar.h"

#include <gtkmm/settings.h>

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace quillet {
namespace {

class ReviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = test::offlineModel(ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json"));
        window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
    }
    void TearDown() override
    {
        window.reset();
        test::drainMainLoop();
    }

    std::shared_ptr<ReviewModel> model;
    std::unique_ptr<ReviewWindow> window;
};

TEST_F(ReviewWindowTest, PreviewShowsTheSidebarFilledTheStatusAndNoRefresh)
{
    ASSERT_TRUE(window->sidebar().outline());
    EXPECT_GT(window->sidebar().outline()->rowCount(), 0);
    EXPECT_EQ(model->fileBrowser().get(), window->sidebar().outline().get());
    EXPECT_EQ(window->statusBar().statusText(), model->status());
    EXPECT_EQ(window->statusBar().connectionText(), "Offline preview");
    EXPECT_FALSE(window->statusBar().showsError());
    EXPECT_FALSE(window->refreshButton().get_visible());
    EXPECT_FALSE(window->showsBusy());
    EXPECT_EQ(std::string(window->get_title()), model->title());
    EXPECT_EQ(window->coordinator()->model(), model);
    EXPECT_EQ(window->prHeader(), nullptr);
}

TEST_F(ReviewWindowTest, JAndKMoveTheSelectionThroughTheFilesWithoutWrapping)
{
    const auto paths = model->fileTree().orderedPaths();
    ASSERT_GE(paths.size(), 2u);
    model->setSelectedPath(paths.front());

    EXPECT_TRUE(window->keyboard().keyPressed(GDK_KEY_j, Gdk::ModifierType{}));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[1]));
    EXPECT_EQ(window->sidebar().outline()->selectedRow(), window->sidebar().outline()->rowOf(paths[1], false));

    EXPECT_TRUE(window->keyboard().keyPressed(GDK_KEY_k, Gdk::ModifierType{}));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[0]));
    EXPECT_TRUE(window->keyboard().keyPressed(GDK_KEY_k, Gdk::ModifierType{}));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[0]));

    // Shift-J is not the shortcut.
    EXPECT_FALSE(window->keyboard().keyPressed(GDK_KEY_J, Gdk::ModifierType::SHIFT_MASK));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>(paths[0]));
}

TEST_F(ReviewWindowTest, AnErrorReplacesTheRendererOverlayUntilDismissed)
{
    ASSERT_FALSE(model->rendererReady());
    EXPECT_TRUE(window->showsRendererLoading());

    model->setError("The engine stopped.");
    EXPECT_FALSE(window->showsRendererLoading());
    EXPECT_TRUE(window->statusBar().showsError());
    EXPECT_EQ(window->statusBar().errorText(), "The engine stopped.");

    g_signal_emit_by_name(window->statusBar().dismissButton().gobj(), "clicked");
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_FALSE(window->statusBar().showsError());
    EXPECT_TRUE(window->showsRendererLoading());
}

TEST_F(ReviewWindowTest, LayoutAndAppearanceWriteThePreferences)
{
    window->layoutButton(true).set_active(true);
    EXPECT_EQ(model->diffStyle(), DiffStyle::unified);
    window->layoutButton(false).set_active(true);
    EXPECT_EQ(model->diffStyle(), DiffStyle::split);

    const auto settings = Gtk::Settings::get_default();
    const bool systemDark = settings->property_gtk_application_prefer_dark_theme().get_value();
    window->appearancePicker().set_selected(2);
    EXPECT_EQ(model->theme(), Theme::dark);
    EXPECT_TRUE(settings->property_gtk_application_prefer_dark_theme().get_value());

    window->appearancePicker().set_selected(1);
    EXPECT_EQ(model->theme(), Theme::light);
    EXPECT_FALSE(settings->property_gtk_application_prefer_dark_theme().get_value());

    window->appearancePicker().set_selected(0);
    EXPECT_EQ(model->theme(), Theme::system);
    EXPECT_EQ(settings->property_gtk_application_prefer_dark_theme().get_value(), systemDark);
}

TEST_F(ReviewWindowTest, HiddenWhitespaceShowsTheBanner)
{
    EXPECT_FALSE(window->showsWhitespaceBanner());
    model->setHideWhitespace(true);
    EXPECT_TRUE(window->showsWhitespaceBanner());
    model->setHideWhitespace(false);
    EXPECT_FALSE(window->showsWhitespaceBanner());
}

TEST_F(ReviewWindowTest, AReviewWindowOffersRefresh)
{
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
        bool refreshSensitive = true;
        bool busyShown = false;
        bool hideWhitespaceSensitive = true;
        bool wrapSensitive = false;
    };
    std::optional<Seen> seen;
    auto watch = model->signalChanged().connect([&] {
        if (model->busy() && !seen) {
            seen = Seen{window->refreshButton().get_sensitive(), window->showsBusy(),
                        window->displayButton().hideWhitespaceSwitch().get_sensitive(),
                        window->displayButton().toggle("wrap").get_sensitive()};
        }
    });
    // The engine cannot be reached, so the load ends soon with an error.
    spawn(model->refreshButtonTapped());
    ASSERT_TRUE(runMainLoopUntil([&] { return seen.has_value(); }, std::chrono::seconds(30)));
    watch.disconnect();
    EXPECT_FALSE(seen->refreshSensitive);
    EXPECT_TRUE(seen->busyShown);
    EXPECT_FALSE(seen->hideWhitespaceSensitive);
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
    EXPECT_TRUE(window->sidebar().outline());
}

TEST_F(ReviewWindowTest, PullRequestsCallsTheBrowserAction)
{
    int opened = 0;
    window->setOpenBrowser([&] { ++opened; });
    g_signal_emit_by_name(window->browserButton().gobj(), "clicked");
    EXPECT_EQ(opened, 1);
}

TEST_F(ReviewWindowTest, ShownWindowRendersTheSampleAndDropsTheOverlay)
{
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return model->rendererReady(); }, std::chrono::seconds(60))) << "the diff page never became ready";
    EXPECT_FALSE(window->showsRendererLoading());
    EXPECT_GT(window->sidebar().outline()->rowCount(), 0);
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
    const auto before = engine.paramsOf("report_view_state").size();

    model->setSelectedPath("b.c");
    model->setSelectedPath("b.c");
    model->setSelectedPath("c.c");

    auto reportedFiles = [&] {
        std::multiset<std::string> files;
        const auto reports = engine.paramsOf("report_view_state");
        for (std::size_t i = before; i < reports.size(); ++i) {
            files.insert(reports[i].value("recentFile", ""));
        }
        return files;
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return reportedFiles().contains("c.c"); }, std::chrono::seconds(30)));
    EXPECT_EQ(reportedFiles(), (std::multiset<std::string>{"b.c", "c.c"}));
}

} // namespace
} // namespace quillet
