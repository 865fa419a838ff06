#pragma once

#include <gtkmm/button.h>

#include <string>

namespace quillet {

// How long a copy button says "Copied" before its own label returns.
inline constexpr unsigned kCopiedFeedbackMilliseconds = 1500;

// Copies `text` to the button's clipboard and has the button say so: its
// label reads "Copied" for a moment (the label is what a screen reader
// reads too). A click while it says so copies again and keeps the word
// until the last click's moment ends. The button keeps its width meanwhile;
// it must have no size request of its own.
void copyWithFeedback(Gtk::Button& button, const std::string& text);

} // namespace quillet
