// Buttons read at WCAG's ratios in the light and the dark appearance: the
// Delete, Edit and Show buttons of the inspector's Drafts and Notes cards as
// the inspector draws them, and every button style the windows use (plain,
// flat, suggested, destructive, flat destructive) on the window's background
// and on a card. A disabled button whose state tells the reviewer something
// (Show on a draft whose lines the diff lacks) is measured too, at the 3:1
// asked of marks. The pictures are kept where QUILLET_SHOT_DIR names a
// folder.

#include "InspectorFixture.h"

#include "discussion/DraftsPanel.h"
#include "discussion/InspectorWidgets.h"
#include "discussion/NotesPanel.h"
#include "discussion/SheetStyle.h"
#include "support/ContrastCheck.h"
#include "support/RowNames.h"
#include "support/WindowPicture.h"
#include "window/StyleSheet.h"

#include <gtkmm/settings.h>

#include <gtest/gtest.h>

namespace quillet {
namespace {

using namespace quillet::test;
using quillet::test::PrintTo;
using Tab = ReviewDataModel::Tab;

struct ButtonAppearance {
    const char* name;
    bool dark;
};

// The ratio a disabled button that still tells something must reach.
constexpr double kMeaningfulDisabled = kIconContrast;

// Sets the appearance for the test and puts the one before back after it.
class PreferDark {
public:
    explicit PreferDark(bool dark) : m_settings(Gtk::Settings::get_default())
    {
        m_before = m_settings->property_gtk_application_prefer_dark_theme().get_value();
        m_settings->property_gtk_application_prefer_dark_theme() = dark;
    }
    ~PreferDark() { m_settings->property_gtk_application_prefer_dark_theme() = m_before; }
    PreferDark(const PreferDark&) = delete;
    PreferDark& operator=(const PreferDark&) = delete;

private:
    Glib::RefPtr<Gtk::Settings> m_settings;
    bool m_before = false;
};

void expectButtonsReadable(Gtk::Widget& root, const std::string& screen, int least, const std::string& picture)
{
    int checked = 0;
    const auto shortfalls = contrastShortfalls(root, checked, kMeaningfulDisabled);
    EXPECT_TRUE(shortfalls.empty()) << screen << ":" << describe(shortfalls);
    EXPECT_GE(checked, least) << screen << ": too few texts and icons were measured";
    const PictureFolder folder("QUILLET_SHOT_DIR");
    EXPECT_TRUE(renderWidgetPicture(root, folder.path() + "/" + picture));
}

class InspectorButtonContrast : public FakeLiveReview, public testing::WithParamInterface<ButtonAppearance> {};

TEST_P(InspectorButtonContrast, DraftAndNoteCardsButtonsRead)
{
    ensureGtk();
    const PreferDark appearance(GetParam().dark);
    // The second draft's file is not in the diff: its Show is disabled.
    engine.method("list_drafts")
        = {{"result",
            Json::array({draftJson("d1", "README.md", 1, "Mine."),
                         draftJson("d2", "gone/elsewhere.txt", 3, "Its file left the diff.")})}};
    engine.method("list_notes") = {{"result", Json::array({noteJson("n1", "README.md", 1, "One.", false)})}};
    load();
    InspectorWindow shown(model);
    const std::string suffix = std::string("-") + GetParam().name + ".png";

    model->details()->setTab(Tab::drafts);
    shown.settle();
    ASSERT_NE(shown.inspector->drafts().list().rowWidget(1), nullptr);
    auto* gone = shown.inspector->drafts().list().rowWidget(1);
    ASSERT_EQ(buttonsNamed(*gone, "Show").size(), 1u);
    ASSERT_FALSE(buttonsNamed(*gone, "Show").front()->get_sensitive()) << "the draft's lines are in the diff";
    waitUntilDrawn(*shown.window);
    expectButtonsReadable(*shown.window, std::string("the Drafts tab, ") + GetParam().name, 8,
                          "inspector-drafts" + suffix);

    model->details()->setTab(Tab::notes);
    shown.settle();
    ASSERT_NE(shown.inspector->notes().list().rowWidget(0), nullptr);
    waitUntilDrawn(*shown.window);
    expectButtonsReadable(*shown.window, std::string("the Notes tab, ") + GetParam().name, 5,
                          "inspector-notes" + suffix);
}

INSTANTIATE_TEST_SUITE_P(Appearances, InspectorButtonContrast,
                         testing::Values(ButtonAppearance{"Light", false}, ButtonAppearance{"Dark", true}), rowName);

// One button of every style the windows use, on the window's background and
// on a card as the inspector and the sheets draw them.
class ButtonStyleContrast : public testing::TestWithParam<ButtonAppearance> {};

Gtk::Box* buttonsOfEveryStyle()
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->set_margin(12);
    const auto add = [row](const char* label, std::initializer_list<const char*> classes) {
        auto* button = Gtk::make_managed<Gtk::Button>(label);
        for (const char* name : classes) {
            button->add_css_class(name);
        }
        row->append(*button);
    };
    add("Cancel", {});
    add("Edit", {"flat"});
    add("Submit", {"suggested-action"});
    add("Remove", {"destructive-action"});
    add("Delete", {"flat", "destructive-action"});
    return row;
}

TEST_P(ButtonStyleContrast, EveryStyleReadsOnTheWindowAndOnACard)
{
    ensureGtk();
    installInspectorStyle();
    installSheetStyle();
    const PreferDark appearance(GetParam().dark);
    Gtk::Window window;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    column->add_css_class("inspector");
    column->append(*buttonsOfEveryStyle());
    auto* card = cardBox(8);
    card->append(*buttonsOfEveryStyle());
    column->append(*card);
    window.set_child(*column);
    window.present();
    waitUntilDrawn(window);
    expectButtonsReadable(window, std::string("the button styles, ") + GetParam().name, 10,
                          std::string("button-styles-") + GetParam().name + ".png");
    window.hide();
}

INSTANTIATE_TEST_SUITE_P(Appearances, ButtonStyleContrast,
                         testing::Values(ButtonAppearance{"Light", false}, ButtonAppearance{"Dark", true}), rowName);

} // namespace
} // namespace quillet
