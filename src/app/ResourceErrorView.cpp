/*
 * Lays out a title, the error message and a quit button as one centred column, and hands a click
 * on the button to the caller's callback.
 */
#include "app/ResourceErrorView.h"

namespace quillet {

ResourceErrorView::ResourceErrorView(const std::string& message, std::function<void()> quit)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16)
{
    set_margin(30);
    set_valign(Gtk::Align::CENTER);
    set_halign(Gtk::Align::CENTER);
    set_size_request(560, 280);
    m_title.set_text(kTitle);
    m_title.add_css_class("title-2");
    m_message.set_text(message);
    m_message.set_selectable(true);
    m_message.set_wrap(true);
    m_message.set_max_width_chars(70);
    m_message.set_justify(Gtk::Justification::CENTER);
    m_quit.set_halign(Gtk::Align::CENTER);
    // The handler keeps its own copy of the callback; calling an empty one would throw, so then
    // the click does nothing.
    m_quit.signal_clicked().connect([quit] {
        if (quit) {
            quit();
        }
    });
    append(m_title);
    append(m_message);
    append(m_quit);
}

} // namespace quillet
