// Pictures of the browser for a reviewer's eye, written only when
// QUILLET_SHOT_DIR names a folder (never into the repository): the first-run
// guide, a catalogue of two clones with signals and labels, the filter
// popover and the link panel.

#include "BrowserTestSupport.h"

#include "app/NativeWorkspace.h"
#include "app/OpenPRLinkPanel.h"
#include "browser/BrowserSearchBar.h"
#include "browser/PRBrowserWindow.h"
#include "support/WindowPicture.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

bool settleFor(int milliseconds)
{
    bool done = false;
    g_timeout_add(static_cast<guint>(milliseconds), [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &done);
    return runMainLoopUntil([&] { return done; }, std::chrono::seconds(10));
}

TEST(BrowserShots, FirstRunCatalogueFilterPopoverAndLinkPanel)
{
    const char* folder = g_getenv("QUILLET_SHOT_DIR");
    if (folder == nullptr || !hostEngineBuilt()) {
        GTEST_SKIP() << "QUILLET_SHOT_DIR is not set";
    }
    g_mkdir_with_parents(folder, 0700);
    const std::string dir = folder;
    ensureGtk();
    BrowserEngine engine;
    PRBrowserWindow::Actions actions;
    auto* view = Gtk::make_managed<PRBrowserWindow>(engine.model, actions);
    Gtk::Window window;
    window.set_default_size(1100, 760);
    window.set_child(*view);
    window.present();
    blockOn(engine.model->connect());
    settleFor(500);
    EXPECT_TRUE(renderWidgetPicture(window, dir + "/first-run.png"));

    engine.addBoth();
    ASSERT_TRUE(engine.until([&] { return engine.model->rows().size() == 6 && !engine.model->busy(); }));
    engine.model->insertOpenWindow(ReviewWindowKey{engine.widgets, 7});
    engine.model->setLabel("bug");
    engine.model->setLabel("all");
    settleFor(500);
    EXPECT_TRUE(renderWidgetPicture(window, dir + "/catalogue.png"));

    engine.model->setAuthor("dana");
    engine.model->setReviewFilter("needs-you");
    view->searchBar().filterButton().popup();
    settleFor(500);
    EXPECT_TRUE(renderWidgetPicture(window, dir + "/filters-window.png"));
    if (auto* content = view->searchBar().filterPopover().get_child()) {
        EXPECT_TRUE(renderWidgetPicture(*content, dir + "/filter-popover.png"));
    }
    view->searchBar().filterButton().popdown();

    NativeWorkspace workspace(engine.client, ReviewSnapshot{});
    workspace.openWindow = [](const ReviewWindowKey&) {};
    workspace.requestOpenLink("octo/unknown#3");
    ASSERT_TRUE(engine.until([&] { return workspace.linkToAdd().has_value(); }));
    settleFor(500);
    ASSERT_NE(workspace.linkPanel(), nullptr);
    EXPECT_TRUE(renderWidgetPicture(*workspace.linkPanel(), dir + "/link-panel.png"));
    workspace.hideLinkPanel();
    window.hide();
}

} // namespace
