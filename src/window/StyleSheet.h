#pragma once

namespace quillet {

// Adds a window family's style sheet to the default display, once: later
// calls with the same sheet, and calls before there is a display, do nothing.
// The first call also adds the shared text colours and keeps selectable
// labels from selecting all of their text when they take the focus.
void installStyleSheet(const char* css);

// The shared text colours and the rule for selectable labels alone, for a
// window with no sheet of its own: its error text is otherwise drawn in the
// theme's red, near 2:1 on the dark background.
void installSharedStyle();

} // namespace quillet
