#pragma once

#include <gtkmm/widget.h>

#include <string>

namespace quillet {

// The widget showing a thread comment's, draft's or note's Markdown body in
// the inspector. For now the text as written, wrapped and selectable; the
// transcript's Markdown view takes this place later, so every body goes
// through here.
Gtk::Widget* markdownBody(const std::string& markdown);

} // namespace quillet
