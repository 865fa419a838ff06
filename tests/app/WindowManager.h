#pragma once

// What a window manager does to another program's windows on the test's X
// display: finds the shown top-level windows of a process and asks them to
// close with WM_DELETE_WINDOW, as its close button would. Xlib stays in the
// source file: its macros clash with the test framework's names.

#include <vector>

struct _XDisplay;

namespace quillet::test {

class WindowManager {
public:
    using WindowId = unsigned long;

    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool connected() const { return m_display != nullptr; }

    // The viewable windows whose _NET_WM_PID is `pid`.
    std::vector<WindowId> shownWindows(long pid) const;
    void close(WindowId window) const;

private:
    void collect(WindowId parent, long pid, std::vector<WindowId>& found) const;
    long processOf(WindowId window) const;

    _XDisplay* m_display;
    int (*m_previousHandler)(_XDisplay*, void*) = nullptr;
};

} // namespace quillet::test
