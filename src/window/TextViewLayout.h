#pragma once

#include <gtkmm/textbuffer.h>
#include <gtkmm/textview.h>

namespace quillet {

// Has GTK lay out the lines a reviewer edits in `view` while it lays the
// window out, not while it draws it. A text view lays out changed lines on
// its next allocation, and a key asks for none: the view then does it when
// it is drawn, and the new length, and the scroll to the caret, move its
// scroller's bar after GTK laid the bar out. GTK refuses to draw the bar
// then ("Trying to snapshot GtkGizmo … without a current allocation") and
// leaves it blank for that frame, once a text grows past its scroller. An
// edit, or a move of the caret, asks for the view's size: its scroller is
// laid out around it, and the bar shown, hidden or moved, before the frame
// is drawn. (An allocation of the view alone is not enough: GTK reaches it
// past its scroller, and the scroller's own request for a new size, when
// its bar comes or goes, is left for a later frame.)
inline void layOutEditsBeforeDrawing(Gtk::TextView& view)
{
    Glib::RefPtr<Gtk::TextBuffer> buffer = view.get_buffer();
    buffer->signal_changed().connect(sigc::mem_fun(view, &Gtk::Widget::queue_resize));
    // Only the caret and the selection's end: GTK moves marks of its own
    // while it lays the view out.
    Gtk::TextBuffer* held = buffer.get();
    buffer->signal_mark_set().connect(sigc::track_obj(
        [&view, held](const Gtk::TextBuffer::iterator&, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark) {
            if (mark == held->get_insert() || mark == held->get_selection_bound()) {
                view.queue_resize();
            }
        },
        view));
}

} // namespace quillet
