// Every text and icon of the browser and the link panel reads at WCAG's
// ratios (4.5:1 for text, 3:1 for icons) against the background it is drawn
// on, in the light and the dark appearance: the catalogue with a selected
// row among unselected ones, and the link panel showing its error. The
// pictures measured are kept where QUILLET_SHOT_DIR names a folder.

#include "BrowserTestSupport.h"

#include "app/NativeWorkspace.h"
#include "app/OpenPRLinkPanel.h"
#include "browser/CatalogList.h"
#include "browser/PRBrowserWindow.h"
#include "support/ContrastCheck.h"
#include "support/RowNames.h"
#include "support/WindowPicture.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

struct Appearance {
    const char* name;
    bool dark;
};

class BrowserContrast : public testing::TestWithParam<Appearance> {
protected:
    void SetUp() override
    {
        ensureGtk();
        m_settings = Gtk::Settings::get_default();
        m_before = m_settings->property_gtk_application_prefer_dark_theme().get_value();
        m_settings->property_gtk_application_prefer_dark_theme() = GetParam().dark;
    }
    void TearDown() override { m_settings->property_gtk_application_prefer_dark_theme() = m_before; }

    // Fails the test with every label and icon under `root` that falls
    // short; `least` is how many must have been measured at least.
    void expectReadable(Gtk::Widget& root, const char* screen, int least)
    {
        int checked = 0;
        const auto shortfalls = contrastShortfalls(root, checked);
        EXPECT_TRUE(shortfalls.empty()) << screen << ", " << GetParam().name << ":" << describe(shortfalls);
        EXPECT_GE(checked, least) << screen << ": too few texts and icons were measured";
    }

private:
    Glib::RefPtr<Gtk::Settings> m_settings;
    bool m_before = false;
};

TEST_P(BrowserContrast, CatalogueWithASelectedRowAndTheLinkPanel)
{
    if (!hostEngineBuilt()) {
        GTEST_SKIP() << "quillet-host is not built";
    }
    BrowserEngine engine;
    PRBrowserWindow::Actions actions;
    auto* view = Gtk::make_managed<PRBrowserWindow>(engine.model, actions);
    Gtk::Window window;
    window.set_default_size(1100, 760);
    window.set_child(*view);
    window.present();
    blockOn(engine.model->connect());
    engine.addBoth();
    ASSERT_TRUE(engine.until([&] { return engine.model->rows().size() == 6 && !engine.model->busy(); }));
    // Row 7 carries the open-window dot; the selected row is another
    // with the same marks, so both states of each are measured.
    engine.model->insertOpenWindow(ReviewWindowKey{engine.widgets, 7});
    engine.model->setSelectedKey(ReviewWindowKey{engine.widgets, 7});
    ASSERT_TRUE(waitUntil("a row is selected",
                          [&] { return view->catalog().listView().get_model()->get_selection()->get_size() == 1; }));
    // As after the reviewer's click: the list holds the keyboard focus.
    view->catalog().listView().grab_focus();
    ASSERT_TRUE(waitUntil("the list holds the focus", [&] {
        return gtk_widget_has_focus(GTK_WIDGET(view->catalog().listView().gobj()))
            || gtk_widget_get_focus_child(GTK_WIDGET(view->catalog().listView().gobj())) != nullptr;
    }));
    waitUntilDrawn(window);
    expectReadable(window, "the catalogue", 30);
    const PictureFolder folder("QUILLET_SHOT_DIR");
    const std::string suffix = std::string("-") + GetParam().name + ".png";
    EXPECT_TRUE(renderWidgetPicture(window, folder.path() + "/catalogue-selected" + suffix));

    // Under "All" the closed and merged rows wear their state's colours:
    // the clone's four ready pull requests, one open, fit the window. The
    // merged one is selected, so a state mark is measured on the selected
    // row's tint as well as on the plain rows.
    engine.model->setSelectedRepoID(engine.widgets);
    engine.model->setDraftFilter("ready");
    engine.model->setPRState("all");
    ASSERT_TRUE(engine.until([&] {
        const auto& rows = engine.model->rows();
        return !engine.model->busy()
            && std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.pr.state == "merged"; })
            && std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.pr.state == "closed"; });
    }));
    const ReviewWindowKey merged{engine.widgets, 3};
    engine.model->setSelectedKey(merged);
    ASSERT_TRUE(waitUntil("the merged row is selected", [&] {
        auto& list = view->catalog();
        const auto selection = list.listView().get_model()->get_selection();
        return selection->get_size() == 1 && list.store()->get_item(selection->get_minimum())->key() == merged;
    }));
    waitUntilDrawn(window);
    expectReadable(window, "the catalogue of every state", 30);
    EXPECT_TRUE(renderWidgetPicture(window, folder.path() + "/catalogue-all" + suffix));

    NativeWorkspace workspace(engine.client, ReviewSnapshot{});
    workspace.openWindow = [](const ReviewWindowKey&) {
    };
    workspace.requestOpenLink("octo/unknown#3");
    ASSERT_TRUE(engine.until([&] { return workspace.linkToAdd().has_value(); }));
    ASSERT_NE(workspace.linkPanel(), nullptr);
    ASSERT_TRUE(workspace.linkPanel()->errorLabel().get_visible()) << "the panel shows no error";
    waitUntilDrawn(*workspace.linkPanel());
    expectReadable(*workspace.linkPanel(), "the link panel", 3);
    EXPECT_TRUE(renderWidgetPicture(*workspace.linkPanel(), folder.path() + "/link-panel" + suffix));
    workspace.hideLinkPanel();
    window.hide();
}

INSTANTIATE_TEST_SUITE_P(Appearances, BrowserContrast,
                         testing::Values(Appearance{"Light", false}, Appearance{"Dark", true}), test::rowName);

} // namespace
