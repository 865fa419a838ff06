// What every window of the application shares through the first style
// sheet it installs, and the stored appearance applied before any review
// window opens.

#include "ReviewWindowTestSupport.h"

#include "review/ReviewPreferences.h"
#include "support/Wait.h"
#include "window/StyleSheet.h"
#include "window/ReviewWindow.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace quillet {
namespace {

// A selectable label that takes the focus (the first focusable widget of a
// window that opens, the focus given back as a sheet closes) shows no
// selection until the user makes one.
TEST(WindowBehaviour, ASelectableLabelTakesTheFocusWithoutSelectingItsText)
{
    test::startGtk();
    installStyleSheet(".quillet-test-sheet { }");
    Gtk::Window window;
    Gtk::Box box(Gtk::Orientation::VERTICAL, 0);
    Gtk::Label location("PR #7 \u00B7 src/size.cpp");
    location.set_selectable(true);
    Gtk::Button button("Close");
    box.append(location);
    box.append(button);
    window.set_child(box);
    window.present();
    ASSERT_TRUE(test::waitUntil("the window is mapped", [&] { return location.get_mapped(); }));
    ASSERT_TRUE(location.grab_focus());
    int start = 0;
    int end = 0;
    EXPECT_FALSE(location.get_selection_bounds(start, end)) << "selected " << start << " to " << end;
    window.hide();
}

// The stored appearance holds from the start, before any review window
// applies it, and follows each later change.
TEST(WindowBehaviour, TheStoredAppearanceIsAppliedAtOnceAndFollowed)
{
    test::startGtk();
    const auto settings = Gtk::Settings::get_default();
    const bool before = settings->property_gtk_application_prefer_dark_theme().get_value();
    auto preferences = ReviewPreferences::makeNonPersisting();
    auto value = preferences->value();
    value.theme = Theme::dark;
    preferences->setValue(value);
    ReviewWindow::followStoredTheme(preferences);
    EXPECT_TRUE(settings->property_gtk_application_prefer_dark_theme().get_value());
    value.theme = Theme::light;
    preferences->setValue(value);
    EXPECT_FALSE(settings->property_gtk_application_prefer_dark_theme().get_value());
    settings->property_gtk_application_prefer_dark_theme() = before;
}

} // namespace
} // namespace quillet
