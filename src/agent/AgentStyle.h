#pragma once

#include <gtkmm/label.h>
#include <pangomm/attributes.h>

namespace quillet {

// The look of the Markdown views and the agent panel (code blocks, tables,
// quotes, the message box, the question bubble, permission cards), installed
// once per display. Colours derive from the theme's colours, so light and
// dark read alike.
void installAgentStyle();

// Sets a label's whole text in the given weight and scale of its font.
void setWeightAndScale(Gtk::Label& label, Pango::Weight weight, double scale);

// A token longer than its label's line (a path, a hash, an agent's error)
// breaks where it must, and Pango would mark that break with a hyphen nobody
// wrote: the label shows its text with none added.
void breakWithoutHyphens(Gtk::Label& label);

} // namespace quillet
