// A tooltip is set only when its text changes: GTK asks the display where
// the pointer is on every set.

#include "window/TooltipText.h"

#include "ReviewWindowTestSupport.h"
#include "TooltipSets.h"
#include "support/RowNames.h"

#include <gtkmm/label.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillet {
namespace {

struct TooltipRow {
    const char* name;
    // The tooltip before; none for a widget without one.
    std::optional<std::string> before;
    std::string text;
    bool sets;
    // What the widget reads after; none for no tooltip.
    std::optional<std::string> after;
};

class TooltipIfChanged : public testing::TestWithParam<TooltipRow> {};

TEST_P(TooltipIfChanged, SetsOnlyAChangedText)
{
    test::startGtk();
    const auto& row = GetParam();
    Gtk::Label label("text");
    if (row.before) {
        label.set_tooltip_text(*row.before);
    }
    test::TooltipSets sets(label);
    setTooltipIfChanged(label, row.text);
    EXPECT_EQ(sets.count(), row.sets ? 1 : 0);
    const char* after = gtk_widget_get_tooltip_text(GTK_WIDGET(label.gobj()));
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, row.after);
    EXPECT_EQ(label.get_has_tooltip(), row.after.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TooltipIfChanged,
    testing::Values(TooltipRow{"SameText", "Send message", "Send message", false, "Send message"},
                    TooltipRow{"OtherText", "Send message", "Queue message", true, "Queue message"},
                    TooltipRow{"FirstText", std::nullopt, "Send message", true, "Send message"},
                    TooltipRow{"EmptyOnNone", std::nullopt, "", false, std::nullopt},
                    TooltipRow{"EmptyClearsOne", "Send message", "", true, std::nullopt},
                    TooltipRow{"OnlyCaseDiffers", "send message", "Send message", true, "Send message"}),
    test::rowName);

} // namespace
} // namespace quillet
