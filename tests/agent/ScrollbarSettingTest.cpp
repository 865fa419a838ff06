// The desktop's scroll bar setting each run asks for reaches GTK, and the
// views' reading of it agrees with how GTK lays a scroller out: classic bars
// take room beside the content, overlay ones float over it.

#include "window/ScrollbarRoom.h"

#include "support/ScrollbarSetting.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtkmm/box.h>
#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

class ScrollbarSetting : public testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

// A scroller whose content is taller than it: its vertical bar is shown.
TEST_P(ScrollbarSetting, ABarTakesRoomExactlyWhenTheViewsSaySo)
{
    const bool scrollerOverlays = GetParam();
    Gtk::Window window;
    window.set_default_size(300, 300);
    Gtk::ScrolledWindow scroller;
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller.set_overlay_scrolling(scrollerOverlays);
    Gtk::Box content(Gtk::Orientation::VERTICAL, 0);
    content.set_size_request(-1, 2000);
    scroller.set_child(content);
    window.set_child(scroller);
    window.present();
    ASSERT_TRUE(waitUntil("the content is laid out", [&] { return content.get_width() > 0; }));
    waitUntilDrawn(window);

    EXPECT_EQ(scrollbarsTakeRoom(scroller), classicScrollbarsAsked() || !scrollerOverlays);
    const int room = scroller.get_width() - content.get_width();
    EXPECT_EQ(room > 0, scrollbarsTakeRoom(scroller)) << room << " pixels beside the content";
    EXPECT_EQ(room, scrollbarRoom(scroller, scroller.get_vscrollbar(), Gtk::Orientation::HORIZONTAL));
}

INSTANTIATE_TEST_SUITE_P(, ScrollbarSetting, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "ScrollerMayOverlay" : "ScrollerNeverOverlays";
});

} // namespace
