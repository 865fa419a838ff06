#pragma once

namespace quillet {

// Adds a window family's style sheet to the default display, once: later
// calls with the same sheet, and calls before there is a display, do nothing.
void installStyleSheet(const char* css);

} // namespace quillet
