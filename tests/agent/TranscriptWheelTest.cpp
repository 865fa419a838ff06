// The wheel over a wide table or a long code block of the Markdown view: the
// X server's pointer is moved over it and its wheel turned, as a reviewer's
// mouse does. Turned up or down, the view's own scroller moves; turned
// sideways, the table or the code scrolls and the view stays.

#include "agent/TranscriptCode.h"
#include "agent/TranscriptText.h"

#include "support/RowNames.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"
#include "window/RealInput.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

// X's wheel buttons.
constexpr unsigned kWheelDown = 5;
// A new scroller stands at its left edge, so only a turn to the right has room to move it.
constexpr unsigned kWheelRight = 7;

// Builds a table of 14 columns and 6 rows, far wider than the test's window. Header and rule grow
// in the same loop because Markdown takes the lines as a table only when both have the same number
// of cells. Each value is numbered row * 14 + column, so row 2, column 3 reads "value 31".
std::string wideTable()
{
    std::string header = "|";
    std::string rule = "|";
    for (int c = 0; c < 14; ++c) {
        header += " column number " + std::to_string(c) + " |";
        rule += "---|";
    }
    std::string table = header + "\n" + rule + "\n";
    for (int r = 0; r < 6; ++r) {
        std::string row = "|";
        for (int c = 0; c < 14; ++c) {
            row += " value " + std::to_string(r * 14 + c) + " |";
        }
        table += row + "\n";
    }
    return table;
}

// Each line runs past 100 characters, so the code cannot fit across the 600 pixel window. The
// closing fence matters: without it the paragraphs after the block would become part of the code.
std::string longCode()
{
    std::string code = "```cpp\n";
    for (int i = 0; i < 40; ++i) {
        code += "int a_rather_long_variable_name_for_line_" + std::to_string(i) + " = compute(" + std::to_string(i)
            + ", some_argument, another_argument, yet_another_argument);\n";
    }
    return code + "```\n";
}

// The blank line after each sentence makes it a paragraph of its own. Twelve of them on either
// side of the blocks give the outer view room to scroll; the tag tells the two groups apart.
std::string paragraphs(const std::string& tag)
{
    std::string text;
    for (int i = 0; i < 12; ++i) {
        text
            += "Paragraph " + tag + " " + std::to_string(i) + " of words that fill the width of the view a little.\n\n";
    }
    return text;
}

// The scroller is given as a function, not a widget, because the view it is looked up in exists
// only once the test body runs.
struct WheelCase {
    const char* name;
    // Finds the inner scroller under the view.
    std::function<Gtk::ScrolledWindow*(TranscriptText&)> inner;
};

// The first scroller at or under `widget`.
Gtk::ScrolledWindow* scrollerIn(Gtk::Widget& widget)
{
    // The widget itself counts before its children, and the search goes depth first, so an outer
    // scroller wins over one nested in it.
    if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(&widget)) {
        return scroller;
    }
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* scroller = scrollerIn(*child)) {
            return scroller;
        }
    }
    return nullptr;
}

// Picks the block by its parsed kind, then searches its widget tree at any depth. The block must
// already have its widget, since the pointer is dereferenced.
Gtk::ScrolledWindow* tableScroller(TranscriptText& view)
{
    for (std::size_t i = 0; i < view.blockCount(); ++i) {
        if (std::holds_alternative<TranscriptTable>(view.block(i).kind)) {
            return scrollerIn(*view.blockWidget(i));
        }
    }
    return nullptr;
}

// Picks the block by its widget's type. A block without a widget fails the cast and is passed
// over. Only direct children of the code widget are looked at.
Gtk::ScrolledWindow* codeScroller(TranscriptText& view)
{
    for (std::size_t i = 0; i < view.blockCount(); ++i) {
        if (auto* code = dynamic_cast<TranscriptCode*>(view.blockWidget(i))) {
            for (auto* child = code->get_first_child(); child; child = child->get_next_sibling()) {
                if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(child)) {
                    return scroller;
                }
            }
        }
    }
    return nullptr;
}

class TranscriptWheel : public testing::TestWithParam<WheelCase> {
protected:
    static void SetUpTestSuite()
    {
        // Runs before the first fixture is built, since the fixture's window member already needs
        // GTK.
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    // Moves the X pointer over the middle of `widget` and turns the wheel
    // one notch with `button`.
    void turnWheelOver(Gtk::Widget& widget, unsigned button)
    {
        RealInput input;
        // This assertion leaves only the helper, not the test, so without input the wait that
        // follows the call fails as well.
        ASSERT_TRUE(input.available()) << input.whyUnavailable();
        input.click(widget.gobj(), widget.get_width() / 2.0, widget.get_height() / 2.0, button);
    }

    Gtk::Window window;
};

TEST_P(TranscriptWheel, VerticalWheelMovesTheViewAndSidewaysTheInnerScroller)
{
    Gtk::ScrolledWindow outer;
    outer.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    auto* view = Gtk::make_managed<TranscriptText>();
    view->setText(paragraphs("before") + wideTable() + "\n" + longCode() + "\n" + paragraphs("after"));
    outer.set_child(*view);
    window.set_child(outer);
    window.set_default_size(600, 500);
    window.present();
    Gtk::ScrolledWindow* inner = GetParam().inner(*view);
    ASSERT_NE(inner, nullptr);
    waitUntilDrawn(window);

    // The inner scroller in the middle of the view's window.
    auto vertical = outer.get_vadjustment();
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(inner->Gtk::Widget::gobj(), view->Gtk::Widget::gobj(), &bounds));
    // The bounds are in the view's own coordinates, the same as the scroll value. A block at 900
    // that is 200 high, in a page of 500, gives 900 + 100 - 250 = 750, which puts its middle at
    // 1000, halfway down the page.
    vertical->set_value(bounds.origin.y + bounds.size.height / 2 - vertical->get_page_size() / 2);
    // What must be visible is the block's middle, because the pointer is placed there.
    ASSERT_TRUE(waitUntil("the inner scroller is in view", [&] {
        graphene_rect_t inView;
        return gtk_widget_compute_bounds(inner->Gtk::Widget::gobj(), outer.Gtk::Widget::gobj(), &inView)
            && inView.origin.y + inView.size.height / 2 > 0
            && inView.origin.y + inView.size.height / 2 < static_cast<float>(outer.get_height());
    }));
    waitForFrames(window, 2);

    const double before = vertical->get_value();
    const double innerBefore = inner->get_vadjustment()->get_value();
    turnWheelOver(*inner, kWheelDown);
    ASSERT_TRUE(waitUntil("the view scrolled down", [&] { return vertical->get_value() > before; }));
    EXPECT_EQ(inner->get_vadjustment()->get_value(), innerBefore) << "the inner scroller kept still";

    // Sideways, the inner scroller takes the wheel and the view stays.
    const double settled = vertical->get_value();
    const double sidewaysBefore = inner->get_hadjustment()->get_value();
    // Without overflow the sideways turn could move nothing, and the wait below would time out
    // without saying why.
    ASSERT_GT(inner->get_hadjustment()->get_upper(), inner->get_hadjustment()->get_page_size())
        << "the content is wider than its scroller";
    turnWheelOver(*inner, kWheelRight);
    ASSERT_TRUE(waitUntil("the inner scroller scrolled sideways",
                          [&] { return inner->get_hadjustment()->get_value() > sidewaysBefore; }));
    EXPECT_EQ(vertical->get_value(), settled);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TranscriptWheel,
                         testing::Values(WheelCase{"wide_table", tableScroller},
                                         WheelCase{"long_code_block", codeScroller}),
                         test::rowName);

} // namespace
