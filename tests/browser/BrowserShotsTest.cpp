// Pictures of the browser for a reviewer's eye: the first-run guide, a
// catalogue of two clones with signals and labels, the filter popover and
// the link panel. Drawn and checked on every run; kept where
// QUILLET_SHOT_DIR names a folder (never the repository).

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

// Takes one browser window through its states in a row: no clone yet, the catalogue of both
// clones, and a filtered list with the popover open. A workspace on the same engine client then
// shows the link panel. The model carries its rows and filters from one step to the next, so the
// order counts: filters set earlier would change the catalogue picture. Each state is waited for
// until it is drawn before its picture is made, and the saved files are checked together at the
// end.
TEST(BrowserShots, FirstRunCatalogueFilterPopoverAndLinkPanel)
{
    if (!hostEngineBuilt()) {
        GTEST_SKIP() << "quillet-host is not built";
    }
    const PictureFolder folder("QUILLET_SHOT_DIR");
    const std::string& dir = folder.path();
    ensureGtk();
    BrowserEngine engine;
    PRBrowserWindow::Actions actions;
    auto* view = Gtk::make_managed<PRBrowserWindow>(engine.model, actions);
    Gtk::Window window;
    window.set_default_size(1100, 760);
    window.set_child(*view);
    window.present();
    blockOn(engine.model->connect());
    waitUntilDrawn(window);
    EXPECT_TRUE(renderWidgetPicture(window, dir + "/first-run.png"));

    engine.addBoth();
    // Six rows are the four of acme/gadgets and the two open ones of acme/widgets. Waiting for
    // busy() as well keeps a running load out of the picture.
    ASSERT_TRUE(engine.until([&] { return engine.model->rows().size() == 6 && !engine.model->busy(); }));
    engine.model->insertOpenWindow(ReviewWindowKey{engine.widgets, 7});
    engine.model->setLabel("bug");
    engine.model->setLabel("all");
    waitUntilDrawn(window);
    EXPECT_TRUE(renderWidgetPicture(window, dir + "/catalogue.png"));

    engine.model->setAuthor("dana");
    engine.model->setReviewFilter("needs-you");
    // A GTK popover has a surface of its own, so it is waited for apart from the window, and its
    // content gets a second picture.
    view->searchBar().filterButton().popup();
    waitUntilDrawn(view->searchBar().filterPopover());
    waitUntilDrawn(window);
    EXPECT_TRUE(renderWidgetPicture(window, dir + "/filters-window.png"));
    if (auto* content = view->searchBar().filterPopover().get_child()) {
        EXPECT_TRUE(renderWidgetPicture(*content, dir + "/filter-popover.png"));
    }
    view->searchBar().filterButton().popdown();

    NativeWorkspace workspace(engine.client, ReviewSnapshot{});
    workspace.openWindow = [](const ReviewWindowKey&) {
    };
    // The link names a repository that is neither of the two clones, so the request ends in
    // linkToAdd() and the panel.
    workspace.requestOpenLink("octo/unknown#3");
    ASSERT_TRUE(engine.until([&] { return workspace.linkToAdd().has_value(); }));
    ASSERT_NE(workspace.linkPanel(), nullptr);
    waitUntilDrawn(*workspace.linkPanel());
    EXPECT_TRUE(renderWidgetPicture(*workspace.linkPanel(), dir + "/link-panel.png"));
    workspace.hideLinkPanel();
    window.hide();
    for (const char* name : {"first-run", "catalogue", "filters-window", "filter-popover", "link-panel"}) {
        expectDrawn(dir + "/" + name + ".png");
    }
}

} // namespace
