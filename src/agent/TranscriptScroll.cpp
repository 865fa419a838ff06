/*
 * Hands vertical scrolling over a nested scroller to the nearest one around it that can move
 * vertically. A capture-phase handler looks that scroller up at each event, so moving the widget
 * to another parent needs no new setup. It moves the outer adjustment itself and returns true, or
 * returns false to leave the event to the inner scroller.
 */
#include "agent/TranscriptScroll.h"

#include <gtkmm/eventcontrollerscroll.h>

#include <algorithm>
#include <cmath>

namespace quillet {

GtkScrolledWindow* nearestVerticalScroller(GtkWidget* widget)
{
    // Starts at the parent, so a scroller passed in never finds itself.
    for (GtkWidget* at = gtk_widget_get_parent(widget); at != nullptr; at = gtk_widget_get_parent(at)) {
        if (!GTK_IS_SCROLLED_WINDOW(at)) {
            continue;
        }
        GtkPolicyType vertical = GTK_POLICY_NEVER;
        gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(at), nullptr, &vertical);
        if (vertical != GTK_POLICY_NEVER && vertical != GTK_POLICY_EXTERNAL) {
            return GTK_SCROLLED_WINDOW(at);
        }
    }
    return nullptr;
}

void passVerticalScrolling(Gtk::ScrolledWindow& inner)
{
    auto controller = Gtk::EventControllerScroll::create();
    controller->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    // Before the inner scroller's own handler, which would keep the event.
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // Plain pointers: a counted reference to the controller, held by its own handler, would keep
    // it alive for good.
    GtkEventControllerScroll* raw = controller->gobj();
    GtkWidget* widget = inner.Gtk::Widget::gobj();
    controller->signal_scroll().connect(
        [raw, widget](double dx, double dy) {
            const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(raw));
            // Shift turns the wheel sideways: that is the inner scroller's.
            if ((state & GDK_SHIFT_MASK) != 0 || dy == 0 || std::abs(dx) > std::abs(dy)) {
                return false;
            }
            GtkScrolledWindow* outer = nearestVerticalScroller(widget);
            if (outer == nullptr) {
                return false;
            }
            GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(outer);
            const double page = gtk_adjustment_get_page_size(adjustment);
            // GTK's own step: a wheel notch moves a page to the power of
            // two thirds; a touchpad's deltas are pixels.
            const double step = gtk_event_controller_scroll_get_unit(raw) == GDK_SCROLL_UNIT_WHEEL
                ? std::pow(std::max(page, 1.0), 2.0 / 3.0)
                : 1.0;
            const double upper = gtk_adjustment_get_upper(adjustment) - page;
            // With a page of 1000 a wheel notch moves 100: from 850, in content 1900 high, the sum
            // 950 is held at 900.
            const double value = std::clamp(gtk_adjustment_get_value(adjustment) + dy * step,
                                            gtk_adjustment_get_lower(adjustment), std::max(upper, 0.0));
            gtk_adjustment_set_value(adjustment, value);
            // Taken even when the outer scroller is already at its end, so the inner one does not
            // get the event.
            return true;
        },
        false);
    inner.add_controller(controller);
}

} // namespace quillet
