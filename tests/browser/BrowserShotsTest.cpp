// Pictures of the browser for a reviewer's eye, written only when
// QUILLET_SHOT_DIR names a folder (never into the repository): the first-run
// guide, a catalogue of two clones with signals and labels, the filter
// popover and the link panel.

#include "BrowserTestSupport.h"

#include "app/NativeWorkspace.h"
#include "app/OpenPRLinkPanel.h"
#include "browser/BrowserSearchBar.h"
#include "browser/PRBrowserWindow.h"
#include "window/WebViewTestSupport.h"

#include <gdkmm/texture.h>
#include <gtkmm/native.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>
#include <gtkmm/window.h>

#include <gsk/gsk.h>
#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// Draws `widget` as it is now and writes it as a PNG.
bool writeShot(Gtk::Widget& widget, const std::string& path)
{
    auto paintable = Gtk::WidgetPaintable::create(widget);
    const int width = widget.get_width();
    const int height = widget.get_height();
    if (width <= 0 || height <= 0) {
        return false;
    }
    auto snapshot = Gtk::Snapshot::create();
    paintable->snapshot(snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(GTK_SNAPSHOT(g_object_ref(snapshot->gobj())));
    if (node == nullptr) {
        return false;
    }
    GskRenderer* renderer = gtk_native_get_renderer(widget.get_native()->gobj());
    graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    const bool saved = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    return saved;
}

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
    EXPECT_TRUE(writeShot(window, dir + "/first-run.png"));

    engine.addBoth();
    ASSERT_TRUE(engine.until([&] { return engine.model->rows().size() == 6 && !engine.model->busy(); }));
    engine.model->insertOpenWindow(ReviewWindowKey{engine.widgets, 7});
    engine.model->setLabel("bug");
    engine.model->setLabel("all");
    settleFor(500);
    EXPECT_TRUE(writeShot(window, dir + "/catalogue.png"));

    engine.model->setAuthor("dana");
    engine.model->setReviewFilter("needs-you");
    view->searchBar().filterButton().popup();
    settleFor(500);
    EXPECT_TRUE(writeShot(window, dir + "/filters-window.png"));
    if (auto* content = view->searchBar().filterPopover().get_child()) {
        EXPECT_TRUE(writeShot(*content, dir + "/filter-popover.png"));
    }
    view->searchBar().filterButton().popdown();

    NativeWorkspace workspace(engine.client, ReviewSnapshot{});
    workspace.openWindow = [](const ReviewWindowKey&) {};
    workspace.requestOpenLink("octo/unknown#3");
    ASSERT_TRUE(engine.until([&] { return workspace.linkToAdd().has_value(); }));
    settleFor(500);
    ASSERT_NE(workspace.linkPanel(), nullptr);
    EXPECT_TRUE(writeShot(*workspace.linkPanel(), dir + "/link-panel.png"));
    workspace.hideLinkPanel();
    window.hide();
}

} // namespace
