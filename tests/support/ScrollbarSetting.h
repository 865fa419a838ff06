#pragma once

// The desktop's scroll bar setting a test process runs under. Many Linux
// desktops turn GTK's overlay scroll bars off (gtk-overlay-scrolling=false):
// the bars then take room beside the content, and a view that measures
// around its scroller must leave room for them. The suites listed in
// QUILLET_CLASSIC_SCROLLBAR_SUITES (tests/CMakeLists.txt) run a second time
// with kClassicScrollbarsVariable set to "classic"; the test main then
// writes that setting into the process's own settings.ini, where GTK reads a
// user's, before GTK starts.

#include <glib.h>

#include <cstring>

namespace quillet::test {

inline constexpr const char* kClassicScrollbarsVariable = "QUILLET_TEST_SCROLLBARS";

inline bool classicScrollbarsAsked()
{
    const char* asked = g_getenv(kClassicScrollbarsVariable);
    return asked != nullptr && std::strcmp(asked, "classic") == 0;
}

} // namespace quillet::test
