// The browser window on the real engine, whose hosting service gives a pull
// request a hostile title, author, branches and labels: its row, the
// filter pickers and the chips each show one bounded line, while the
// catalogue and its filters keep the whole text.

#include "BrowserTestSupport.h"

#include "browser/BrowserSearchBar.h"
#include "browser/PRBrowserWindow.h"
#include "support/HostingTextBounds.h"
#include "support/RowNames.h"
#include "support/WindowPicture.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

class HostingTextInTheBrowser : public testing::TestWithParam<HostileText> {
protected:
    void SetUp() override
    {
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
        ensureGtk();
    }
};

TEST_P(HostingTextInTheBrowser, RowPickersAndChipsShowOneBoundedLine)
{
    const std::string& hostile = GetParam().text;
    BrowserEngine engine;
    auto hosting = engine.fixture.repo.hosting();
    for (auto& pull : hosting["repos"]["acme/widgets"]["pulls"]) {
        if (pull["number"] == 7) {
            pull["title"] = hostile;
            pull["author"] = hostile;
            pull["headRefName"] = hostile;
            pull["baseRefName"] = hostile;
            pull["labels"] = {hostile, hostile + "2", hostile + "3"};
        }
    }
    engine.fixture.repo.setHosting(hosting);

    auto* view = Gtk::make_managed<PRBrowserWindow>(engine.model, PRBrowserWindow::Actions{});
    Gtk::Window window;
    window.set_default_size(1100, 800);
    window.set_child(*view);
    window.present();
    engine.add(engine.fixture.repo.clone);
    ASSERT_TRUE(engine.until([&] { return engine.row(7) != nullptr && !engine.model->busy(); }));
    // The catalogue keeps the whole text; the filters take it whole.
    EXPECT_EQ(engine.row(7)->pr.title, hostile);
    engine.model->setAuthor(hostile);
    engine.model->setLabel(hostile);
    EXPECT_EQ(engine.numbers(), std::vector<std::int64_t>{7});
    ASSERT_TRUE(engine.until([&] { return view->searchBar().chipButtons().size() == 3; }));
    drainMainLoop();

    auto shown = shownIn(window);
    for (std::size_t picker = 0; picker < 2; ++picker) {
        for (const auto& text : view->searchBar().pickerTexts(picker)) {
            shown.push_back(text);
        }
    }
    // The title, the repository line, two label badges and the tooltip of
    // the third, both chips and both pickers' entries at least.
    EXPECT_GE(expectBounded(shown, hostile), 9u);
    if (std::string_view(GetParam().name) == "BidiControlsLeftOpen") {
        // For a reviewer's eye (kept where QUILLET_SHOT_DIR names a folder).
        const PictureFolder folder("QUILLET_SHOT_DIR");
        inBothAppearances([&](bool dark) {
            waitUntilDrawn(window);
            EXPECT_TRUE(
                saveWindowPicture(window, folder.path() + "/bidi-author-row-" + (dark ? "dark" : "light") + ".png"));
        });
    }
    window.hide();
}

INSTANTIATE_TEST_SUITE_P(Texts, HostingTextInTheBrowser, testing::ValuesIn(hostileTexts()), rowName);

} // namespace
