#pragma once

namespace quillet {

// Adds a window family's style sheet to the default display, once: later
// calls with the same sheet, and calls before there is a display, do nothing.
// The first call also adds the shared text colours and keeps selectable
// labels from selecting all of their text when they take the focus.
void installStyleSheet(const char* css);

} // namespace quillet
