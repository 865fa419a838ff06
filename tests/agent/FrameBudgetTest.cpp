// What the Markdown views spend of a frame is counted for the frame of the
// window they are in: each window's clock numbers its frames from its
// first, so a frame of one window and a frame of another (or of a window
// closed since) can have the same number, and neither may take the other's
// budget. A view whose labels were all counted as spent made one label a
// frame, the first of its block.

#include "agent/TranscriptText+Frame.h"

#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

using namespace quillet;

TEST(FrameBudget, IsCountedForEachWindowsFrames)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    transcriptFrame::FrameBudget budget;
    constexpr std::size_t kPerFrame = 4;
    // Neither window draws a frame here: both clocks stand at their first.
    Gtk::Window first;
    Gtk::Label inFirst("first");
    first.set_child(inFirst);
    first.present();
    Gtk::Window second;
    Gtk::Label inSecond("second");
    second.set_child(inSecond);
    second.present();
    ASSERT_TRUE(inFirst.get_frame_clock() && inSecond.get_frame_clock());
    ASSERT_EQ(inFirst.get_frame_clock()->get_frame_counter(), inSecond.get_frame_clock()->get_frame_counter());

    budget.leftIn(inFirst, kPerFrame) = 0;
    EXPECT_EQ(budget.leftIn(inSecond, kPerFrame), kPerFrame) << "the other window's frame of the same number spent it";
}

TEST(FrameBudget, IsWholeForAWindowOpenedAfterTheOneThatSpentItClosed)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    transcriptFrame::FrameBudget budget;
    constexpr std::size_t kPerFrame = 4;
    gint64 spentIn = 0;
    {
        // Closed and gone: its clock may well be made again at the same
        // address for the next window.
        Gtk::Window closed;
        Gtk::Label inClosed("closed");
        closed.set_child(inClosed);
        closed.present();
        ASSERT_TRUE(inClosed.get_frame_clock());
        spentIn = inClosed.get_frame_clock()->get_frame_counter();
        budget.leftIn(inClosed, kPerFrame) = 0;
    }
    Gtk::Window next;
    Gtk::Label inNext("next");
    next.set_child(inNext);
    next.present();
    ASSERT_TRUE(inNext.get_frame_clock());
    ASSERT_EQ(inNext.get_frame_clock()->get_frame_counter(), spentIn);
    EXPECT_EQ(budget.leftIn(inNext, kPerFrame), kPerFrame) << "a closed window's frame of the same number spent it";
}
