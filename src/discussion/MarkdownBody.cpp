/*
 * Shows a Markdown text as its plain source in a wrapping, selectable label: nothing is rendered,
 * so "**bold**" keeps its asterisks. The returned label is managed and belongs to the container it
 * is added to.
 */
#include "discussion/MarkdownBody.h"

#include <gtkmm/label.h>

namespace quillet {

Gtk::Widget* markdownBody(const std::string& markdown)
{
    auto* label = Gtk::make_managed<Gtk::Label>();
    // Outside text: never markup.
    label->set_use_markup(false);
    label->set_text(markdown);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_selectable(true);
    label->set_xalign(0);
    label->set_halign(Gtk::Align::FILL);
    label->add_css_class("markdown-body");
    return label;
}

} // namespace quillet
