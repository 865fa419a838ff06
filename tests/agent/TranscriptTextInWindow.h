#pragma once

// A transcript text shown in a scrolled, presented window, as the panel
// shows it: what the view draws and when it is done depend on its frames.

#include "agent/TranscriptColumn.h"
#include "agent/TranscriptText.h"

#include "support/Wait.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::test {

// Whether one of the view's blocks is drawn across the middle of what
// `scroller` shows: the column placed what the scroller scrolled to.
inline bool blockDrawnAtTheMiddle(TranscriptText& view, Gtk::ScrolledWindow& scroller)
{
    const double middle = scroller.get_height() / 2.0;
    for (std::size_t i = 0; i < view.blockCount(); ++i) {
        // A block far from the screen has no widget.
        Gtk::Widget* block = view.blockWidget(i);
        graphene_rect_t bounds;
        if (block != nullptr && block->get_mapped()
            && gtk_widget_compute_bounds(block->gobj(), scroller.Gtk::Widget::gobj(), &bounds)
            && bounds.origin.y <= middle + 10 && bounds.origin.y + bounds.size.height >= middle - 10) {
            return true;
        }
    }
    return false;
}

// A fixture: a transcript text scrolled in a small window, as the tests of
// its column lay it out.
class ScrolledTranscript : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    ScrolledTranscript()
    {
        scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        view = Gtk::make_managed<TranscriptText>();
        scroller.set_child(*view);
        window.set_child(scroller);
        window.set_default_size(500, 400);
        window.present();
    }

    // The text is drawn, with every height measured.
    bool drawnAndMeasured() const { return !view->parsing() && !view->revealing() && !view->column().settling(); }

    Gtk::Window window;
    Gtk::ScrolledWindow scroller;
    TranscriptText* view = nullptr;
};

class TranscriptTextInWindow {
public:
    explicit TranscriptTextInWindow(std::vector<std::string> changedFiles = {})
    {
        view = Gtk::make_managed<TranscriptText>(std::move(changedFiles));
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        scroller->set_child(*view);
        window.set_child(*scroller);
        window.set_default_size(420, 600);
        window.present();
    }

    testing::AssertionResult settled()
    {
        return waitUntil("the text is parsed and every piece shown",
                         [&] { return !view->parsing() && !view->revealing(); });
    }

    // Scrolls to the end, as the panel following an answer does, until the
    // last block is built there and every height measured.
    testing::AssertionResult scrolledToTheEnd()
    {
        auto adjustment = dynamic_cast<Gtk::ScrolledWindow&>(*window.get_child()).get_vadjustment();
        return waitUntil("the last block is built at the end", [&] {
            adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
            return !view->parsing() && !view->revealing() && !view->column().settling() && view->blockCount() > 0
                && view->blockWidget(view->blockCount() - 1) != nullptr;
        });
    }

    Gtk::Window window;
    TranscriptText* view = nullptr;
};

} // namespace quillet::test
