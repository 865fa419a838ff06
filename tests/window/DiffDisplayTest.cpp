/*
 * Checks a settings button against the review model in both directions: values stored in the model
 * must show in the button's controls, and changes made in the controls must reach the model. Each
 * test gets a fresh model and button from the fixture and finds controls by string key. The
 * pickers are read and set by position, so the label order checked first is what gives the index
 * numbers in the later tests their meaning.
 */
#include "ReviewWindowTestSupport.h"

#include "core/MainLoop.h"
#include "window/DiffDisplayButton.h"

#include <gtkmm/popover.h>
#include <gtkmm/stringobject.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

std::vector<std::string> labelsOf(Gtk::DropDown& dropDown)
{
    // An item that is not a string object becomes "?" rather than being skipped, so the labels
    // after it keep their positions and the comparison shows which entry is wrong. The drop-down
    // must already have a model, as it is used without a null check.
    std::vector<std::string> labels;
    const auto model = dropDown.get_model();
    for (guint i = 0; i < model->get_n_items(); ++i) {
        const auto item = std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i));
        labels.push_back(item ? std::string(item->get_string()) : "?");
    }
    return labels;
}

class DiffDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = test::offlineModel(std::vector<std::string>{"a.c"});
        button = std::make_unique<DiffDisplayButton>(model);
    }

    // Declared before the button so that it is destroyed after it; SetUp builds them in the same
    // order because the button takes the model.
    std::shared_ptr<ReviewModel> model;
    std::unique_ptr<DiffDisplayButton> button;
};

TEST_F(DiffDisplayTest, OffersTheValuesInOrderWithTheirLabels)
{
    EXPECT_EQ(labelsOf(button->picker("syntaxTheme")), (std::vector<std::string>{"Pierre", "Github", "Minimal"}));
    EXPECT_EQ(labelsOf(button->picker("font")), (std::vector<std::string>{"System", "Menlo", "Monaco"}));
    EXPECT_EQ(labelsOf(button->picker("fontSize")),
              (std::vector<std::string>{"10 pt", "11 pt", "12 pt", "13 pt", "14 pt", "15 pt", "16 pt"}));
    EXPECT_EQ(labelsOf(button->picker("lineSpacing")), (std::vector<std::string>{"Compact", "Normal", "Spacious"}));
    EXPECT_EQ(labelsOf(button->picker("indicators")), (std::vector<std::string>{"Classic", "Bars", "None"}));
    EXPECT_EQ(labelsOf(button->picker("inlineDiff")), (std::vector<std::string>{"Word", "Word-Alt", "Char", "None"}));
}

TEST_F(DiffDisplayTest, ShowsTheStoredValues)
{
    NativeDiffDisplay display;
    display.font = "monaco";
    display.fontSize = 15;
    display.wrap = false;
    model->setDiffDisplay(display);

    // Positions count from zero: Monaco is third in System, Menlo, Monaco, so 2, and sizes start
    // at 10 pt, so 15 pt is 15 - 10 = 5.
    EXPECT_EQ(button->picker("font").get_selected(), 2u);
    EXPECT_EQ(button->picker("fontSize").get_selected(), 5u);
    EXPECT_FALSE(button->toggle("wrap").get_active());
    EXPECT_TRUE(button->toggle("lineNumbers").get_active());
}

TEST_F(DiffDisplayTest, EachControlWritesItsOneFieldIntoThePreferences)
{
    // Index 1 is Github, index 0 is 10 pt and index 1 is Word-Alt, stored as "github", 10 and
    // "word-alt".
    button->picker("syntaxTheme").set_selected(1);
    button->picker("fontSize").set_selected(0);
    button->picker("inlineDiff").set_selected(1);
    button->toggle("ligatures").set_active(true);
    button->toggle("backgrounds").set_active(false);

    NativeDiffDisplay expected;
    expected.syntaxTheme = "github";
    expected.fontSize = 10;
    expected.inlineDiff = "word-alt";
    expected.ligatures = true;
    expected.backgrounds = false;
    // Compares the whole struct, so a control that also changed a field other than its own would
    // fail here.
    EXPECT_EQ(model->preferences()->value().display, expected);
    EXPECT_FALSE(model->preferences()->persists());
}

TEST_F(DiffDisplayTest, ResetRestoresTheDefaultsSplitAndWhitespaceButKeepsTheAppearance)
{
    NativeDiffDisplay changed;
    changed.syntaxTheme = "minimal";
    changed.fontSize = 16;
    changed.minimizeComments = true;
    model->setDiffDisplay(changed);
    model->setDiffStyle(DiffStyle::unified);
    // The one setting changed here that the reset must leave alone.
    model->setTheme(Theme::dark);
    model->setHideWhitespace(true);

    // Emitting the signal runs the click handlers without a window or a pointer.
    g_signal_emit_by_name(button->resetButton().gobj(), "clicked");

    EXPECT_EQ(model->diffDisplay(), NativeDiffDisplay{});
    EXPECT_EQ(model->diffDisplay().fontSize, 13);
    EXPECT_EQ(model->diffStyle(), DiffStyle::split);
    EXPECT_FALSE(model->hideWhitespace());
    EXPECT_EQ(model->theme(), Theme::dark);
    // The default 13 pt sits at 13 - 10 = 3; a picker still showing the old 16 pt would give 6.
    EXPECT_EQ(button->picker("fontSize").get_selected(), 3u);
}

TEST_F(DiffDisplayTest, HideWhitespaceShowsTheNoteAboutLineActions)
{
    EXPECT_FALSE(button->whitespaceNote().get_visible());

    button->hideWhitespaceSwitch().set_active(true);
    EXPECT_TRUE(model->hideWhitespace());
    EXPECT_TRUE(button->whitespaceNote().get_visible());

    button->hideWhitespaceSwitch().set_active(false);
    EXPECT_FALSE(model->hideWhitespace());
    EXPECT_FALSE(button->whitespaceNote().get_visible());
}

TEST_F(DiffDisplayTest, TheFirstOpeningShowsTheFormWithTheValuesStoredBeforeIt)
{
    NativeDiffDisplay display;
    display.font = "menlo";
    display.lineNumbers = false;
    model->setDiffDisplay(display);
    model->setHideWhitespace(true);

    Gtk::Window window;
    window.set_child(*button);
    window.present();
    button->popup();
    // The popover opens through the main loop, so the test runs it until the button reports the
    // form as presented, for ten seconds at most.
    ASSERT_TRUE(runMainLoopUntil([&] { return button->presented(); }, std::chrono::seconds(10)));
    // Opened by the button, before anything asked for a control.
    Gtk::Widget* form = button->get_popover()->get_child();
    ASSERT_NE(form, nullptr);
    // Ties the picker the test reads to the form on screen, so the values checked below are those
    // the reviewer sees.
    EXPECT_TRUE(button->picker("font").is_ancestor(*form));
    EXPECT_EQ(button->picker("font").get_selected(), 1u);
    EXPECT_FALSE(button->toggle("lineNumbers").get_active());
    EXPECT_TRUE(button->hideWhitespaceSwitch().get_active());
    EXPECT_TRUE(button->whitespaceNote().get_visible());
    button->popdown();
    // The fixture owns the button and outlives this local window, so the button is taken out
    // before the window is destroyed.
    window.unset_child();
}

TEST_F(DiffDisplayTest, TheButtonSaysWhatItDoesAndStartsClosed)
{
    EXPECT_EQ(button->get_tooltip_text(), "Change diff display, fonts, and whitespace settings");
    EXPECT_FALSE(button->presented());
}

} // namespace
} // namespace quillet
