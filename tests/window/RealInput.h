#pragma once

// Key presses and pointer clicks as the X server makes them for a user's
// keyboard and mouse (the XTest extension), so that they travel the whole
// road into a window: X server, GDK, GTK's controllers, WebKit's own event
// queues, the page. Xlib stays in the source file: its macros clash with
// the test framework's names.

#include <gtk/gtk.h>

#include <string>

struct _XDisplay;

namespace quillet::test {

class RealInput {
public:
    // Uses the X display GDK uses; not `available()` when GDK is not on X
    // or the server has no XTest.
    RealInput();
    // Parks the pointer in the screen's far corner: the X server keeps it
    // where the last click left it, and a window a later test draws under it
    // would show a hover state that test did not ask for.
    ~RealInput();
    RealInput(const RealInput&) = delete;
    RealInput& operator=(const RealInput&) = delete;

    bool available() const { return m_display != nullptr && m_fakeKey != nullptr; }
    std::string whyUnavailable() const { return m_problem; }

    // Gives the keyboard focus of the X display to the window's surface.
    void focus(GtkWindow* window) const;
    // Presses and releases the keys that type `text` (letters, digits,
    // space, line breaks and the punctuation of a US keyboard), each in turn, without
    // waiting for the window to take them.
    void type(const std::string& text) const;
    // Presses and releases one key with Control held.
    void controlChord(unsigned int keysym) const;
    // Moves the pointer to the point of `widget` (its own coordinates) and
    // presses and releases `button` there: 1 is the first button, 4 to 7
    // turn the wheel one notch down, up, left or right.
    void click(GtkWidget* widget, double x, double y, unsigned int button = 1) const;

private:
    void key(unsigned int keysym, bool shifted) const;

    _XDisplay* m_display = nullptr;
    int (*m_fakeKey)(_XDisplay*, unsigned int, int, unsigned long) = nullptr;
    int (*m_fakeButton)(_XDisplay*, unsigned int, int, unsigned long) = nullptr;
    int (*m_fakeMotion)(_XDisplay*, int, int, int, unsigned long) = nullptr;
    std::string m_problem;
};

} // namespace quillet::test
