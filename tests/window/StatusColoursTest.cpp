// Status texts (errors, successes, warnings, line counts) stay legible on
// the window background in the light and the dark appearance, with the
// style sheets each window family installs.

#include "ReviewWindowTestSupport.h"
#include "support/RowNames.h"

#include "agent/AgentStyle.h"
#include "browser/BrowserStyle.h"
#include "discussion/InspectorWidgets.h"
#include "discussion/SheetStyle.h"
#include "window/ReviewWindow.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::PrintTo;

// WCAG's contrast ratio of two colours.
double contrast(const Gdk::RGBA& a, const Gdk::RGBA& b)
{
    // Relative luminance runs from 0 for black to 1 for white, because the three weights add up to
    // 1.
    const auto luminance = [](const Gdk::RGBA& c) {
        const auto channel = [](double v) {
            // Undoes the sRGB encoding of a channel in the range 0 to 1, linear near black and a
            // power curve above. A mid value of 0.5 comes out as about 0.21, so the weights must
            // be applied after this step.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.get_red()) + 0.7152 * channel(c.get_green()) + 0.0722 * channel(c.get_blue());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    // Putting the lighter colour on top makes the argument order irrelevant and keeps the result
    // at 1 or more. White on black gives 1.05 / 0.05 = 21, and equal colours give 1. The 0.05 also
    // keeps the divisor above zero.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The window is destroyed on return, so the rows that use this rely on the sheet staying installed
// after it.
void installReviewStyle()
{
    // The review window installs its sheet when it is made.
    ReviewWindow window(test::offlineModel(std::vector<std::string>{"a.c"}), QUILLET_TEST_RESOURCE_DIR);
}

struct StatusText {
    const char* name;
    // Called in the test body after GTK has started, not while the table of rows is being built.
    std::function<void()> install;
    // Empty when the label's style needs no class on its parent; the box then gets none.
    const char* parentClass;
    const char* labelClass;
};

class StatusColours : public ::testing::TestWithParam<StatusText> {};

TEST_P(StatusColours, KeepTheirContrastInBothAppearances)
{
    test::startGtk();
    const auto& row = GetParam();
    row.install();
    const auto settings = Gtk::Settings::get_default();
    // The setting is shared by the whole process, so its value is kept to be put back after the
    // loop.
    const bool before = settings->property_gtk_application_prefer_dark_theme().get_value();
    for (const bool dark : {false, true}) {
        // Set before the widgets are made, so each pass reads colours from a new tree under the
        // chosen appearance.
        settings->property_gtk_application_prefer_dark_theme() = dark;
        Gtk::Window window;
        Gtk::Box parent;
        if (row.parentClass[0] != '\0') {
            parent.add_css_class(row.parentClass);
        }
        Gtk::Label label("Status");
        label.add_css_class(row.labelClass);
        parent.append(label);
        // Joins label, box and window into one tree, so that style rules depending on the parent's
        // class can match the label.
        window.set_child(parent);
        // Text's ratio, on the window's background and on a view's (lists,
        // text fields, the inspector).
        for (const char* name : {"theme_bg_color", "theme_base_color"}) {
            Gdk::RGBA background;
            // A name the theme does not define stops the test here, since there would be no real
            // background to measure against.
            ASSERT_TRUE(window.get_style_context()->lookup_color(name, background));
            EXPECT_GE(contrast(label.get_style_context()->get_color(), background), 4.5)
                << (dark ? "dark " : "light ") << name;
        }
    }
    settings->property_gtk_application_prefer_dark_theme() = before;
}

// Each row gets four checks, two appearances times two backgrounds. A new status text needs only a
// row with its installer and classes.
INSTANTIATE_TEST_SUITE_P(Texts, StatusColours,
                         ::testing::Values(StatusText{"Additions", installReviewStyle, "file-row", "additions"},
                                           StatusText{"Deletions", installReviewStyle, "file-row", "deletions"},
                                           StatusText{"ChangedSinceViewed", installReviewStyle, "", "changed-detail"},
                                           StatusText{"StatusBarError", installReviewStyle, "status-bar", "error-text"},
                                           StatusText{"BrowserError", installBrowserStyle, "", "pr-error"},
                                           StatusText{"ThemeErrorLabel", installBrowserStyle, "", "error"},
                                           StatusText{"ThemeWarningLabel", installBrowserStyle, "", "warning"},
                                           StatusText{"BrowserSignal", installBrowserStyle, "", "pr-signal"},
                                           StatusText{"BrowserReady", installBrowserStyle, "", "pr-ready"},
                                           StatusText{"BrowserDrafts", installBrowserStyle, "", "pr-drafts"},
                                           StatusText{"AgentError", installAgentStyle, "", "agent-error"},
                                           StatusText{"InspectorError", installInspectorStyle, "", "inspector-error"},
                                           StatusText{"CheckFailed", installInspectorStyle, "", "check-failed"},
                                           StatusText{"CheckPending", installInspectorStyle, "", "check-pending"},
                                           StatusText{"SheetError", installSheetStyle, "write-sheet", "sheet-error"},
                                           StatusText{"SheetPosted", installSheetStyle, "write-sheet", "posted-mark"}),
                         test::rowName);

} // namespace
} // namespace quillet
