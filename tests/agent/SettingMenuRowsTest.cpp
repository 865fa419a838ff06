// The agent's settings as menus. An agent may report a setting of hundreds
// of choices, and report every setting again whenever any one changes: a
// menu's rows are made when it is opened, not at each report.

#include "agent/AgentSettingMenu.h"
#include "review/LiveReviewFixture.h"
#include "support/Wait.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

AgentSetting settingOfChoices(int count, int current)
{
    AgentSetting setting{"model", "Model", "model-" + std::to_string(current), {}, "model"};
    for (int i = 0; i < count; ++i) {
        setting.options.push_back(
            {"model-" + std::to_string(i), "Model " + std::to_string(i), "About model " + std::to_string(i), {}});
    }
    return setting;
}

int childCount(Gtk::Widget& box)
{
    int count = 0;
    for (auto* child = box.get_first_child(); child; child = child->get_next_sibling()) {
        ++count;
    }
    return count;
}

// The title of the row whose checkmark shows.
std::string checkedRow(Gtk::Widget& rows)
{
    for (auto* row = rows.get_first_child(); row; row = row->get_next_sibling()) {
        auto* button = dynamic_cast<Gtk::Button*>(row);
        if (button == nullptr || button->get_child() == nullptr) {
            continue;
        }
        auto* mark = dynamic_cast<Gtk::Image*>(button->get_child()->get_first_child());
        auto* label = dynamic_cast<Gtk::Label*>(button->get_child()->get_last_child());
        if (mark != nullptr && label != nullptr && mark->get_opacity() > 0.5) {
            return label->get_text();
        }
    }
    return "";
}

TEST(SettingMenuRows, AreMadeWhenTheMenuOpensAndFollowItsSettingWhileOpen)
{
    test::ensureGtk();
    LiveReviewFixture fixture;
    auto model = fixture.loaded();
    Gtk::Window window;
    auto* menu = Gtk::make_managed<AgentSettingMenu>(model->agent(), settingOfChoices(200, 0), false);
    window.set_child(*menu);
    window.present();
    Gtk::Widget& rows = *menu->get_popover()->get_child();

    // Reports while the menu is closed change its label, and make no row.
    for (int current = 1; current <= 50; ++current) {
        menu->setSetting(settingOfChoices(200, current));
    }
    EXPECT_EQ(menu->labelText(), "Model 50");
    EXPECT_EQ(childCount(rows), 0) << "rows made before the menu was opened";

    menu->popup();
    ASSERT_TRUE(test::waitUntil("the menu open", [&] { return menu->get_popover()->get_visible(); }));
    EXPECT_EQ(childCount(rows), 200);
    EXPECT_EQ(checkedRow(rows), "Model 50");

    // A report while it is open shows in it.
    menu->setSetting(settingOfChoices(200, 7));
    EXPECT_EQ(checkedRow(rows), "Model 7");
    menu->popdown();
    window.hide();
}

} // namespace
} // namespace quillet
