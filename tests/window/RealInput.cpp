/*
 * Drives the X server with synthetic keys and pointer events through three XTest functions looked
 * up at run time. The constructor finds the display and the functions, or records why it could
 * not, and the other methods use both without checking, so a caller asks available() first. Typing
 * and chords both go through key(), which only queues events; the public methods flush the
 * connection at their end. Nothing here waits for a window to react, so a test has to run its main
 * loop afterwards.
 */
#include "RealInput.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <dlfcn.h>

namespace quillet::test {

// XTest ships without its development files on the machines that build
// this, but its library comes with the accessibility bus the tests need;
// its three calls are taken from it at run time.
RealInput::RealInput()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        m_problem = "GDK is not on an X display";
        return;
    }
    m_display = gdk_x11_display_get_xdisplay(display);
    // The library is not closed again, because the function pointers taken from it must stay
    // valid.
    void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        m_problem = "libXtst.so.6 could not be loaded";
        return;
    }
    m_fakeKey = reinterpret_cast<decltype(m_fakeKey)>(dlsym(library, "XTestFakeKeyEvent"));
    m_fakeButton = reinterpret_cast<decltype(m_fakeButton)>(dlsym(library, "XTestFakeButtonEvent"));
    m_fakeMotion = reinterpret_cast<decltype(m_fakeMotion)>(dlsym(library, "XTestFakeMotionEvent"));
    if (m_fakeKey == nullptr || m_fakeButton == nullptr || m_fakeMotion == nullptr) {
        // Clearing this one pointer is enough to make available() false, even if the other two
        // were found.
        m_fakeKey = nullptr;
        m_problem = "libXtst.so.6 lacks the XTest calls";
    }
}

RealInput::~RealInput()
{
    if (!available()) {
        return;
    }
    const int screen = DefaultScreen(m_display);
    // Coordinates start at 0, so on a screen 1920 wide the last column is 1919.
    m_fakeMotion(m_display, screen, DisplayWidth(m_display, screen) - 1, DisplayHeight(m_display, screen) - 1,
                 CurrentTime);
    // XSync waits until the server has handled the motion, where a flush would only send it.
    XSync(m_display, False);
}

void RealInput::focus(GtkWindow* window) const
{
    // The window must be realized and visible on the server: before that it has no surface, and X
    // refuses the focus to a window that is not viewable.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    XSetInputFocus(m_display, gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
    XFlush(m_display);
}

void RealInput::key(unsigned int keysym, bool shifted) const
{
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    if (shifted) {
        m_fakeKey(m_display, shift, True, CurrentTime);
    }
    // Press and release lie inside the Shift press, so the server applies Shift to this key and
    // leaves no key held down.
    m_fakeKey(m_display, code, True, CurrentTime);
    m_fakeKey(m_display, code, False, CurrentTime);
    if (shifted) {
        m_fakeKey(m_display, shift, False, CurrentTime);
    }
}

void RealInput::type(const std::string& text) const
{
    // For printable ASCII the keysym equals the character code. The cast to unsigned char keeps a
    // byte above 127 from turning into a huge value by sign extension.
    for (const char c : text) {
        const KeySym symbol = c == ' ' ? XK_space
            : c == '\n'                ? XK_Return
                                       : static_cast<KeySym>(static_cast<unsigned char>(c));
        // 'A' and 'a' give the same key code. The key's first level is 'a', so 'A' needs Shift and
        // 'a' does not.
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        // Shift is needed where the key's first level is another symbol.
        const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != symbol;
        key(static_cast<unsigned int>(symbol), shifted);
    }
    XFlush(m_display);
}

void RealInput::controlChord(unsigned int keysym) const
{
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    m_fakeKey(m_display, control, True, CurrentTime);
    key(keysym, false);
    m_fakeKey(m_display, control, False, CurrentTime);
    XFlush(m_display);
}

void RealInput::click(GtkWidget* widget, double x, double y, unsigned int button) const
{
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t inWidget = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t inNative;
    // Without a transform between the widget and its native there is no point to aim at, so no
    // event is sent.
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &inWidget, &inNative)) {
        return;
    }
    double surfaceX = 0;
    double surfaceY = 0;
    // The surface can be larger than the native widget, for example by a window shadow, so this
    // offset is added before translating to root coordinates.
    gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    const Window surface = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    XTranslateCoordinates(m_display, surface, DefaultRootWindow(m_display), static_cast<int>(inNative.x + surfaceX),
                          static_cast<int>(inNative.y + surfaceY), &rootX, &rootY, &child);
    // Screen -1 means the screen the pointer is on. The motion comes first because a button event
    // carries no position.
    m_fakeMotion(m_display, -1, rootX, rootY, CurrentTime);
    m_fakeButton(m_display, button, True, CurrentTime);
    m_fakeButton(m_display, button, False, CurrentTime);
    XFlush(m_display);
}

} // namespace quillet::test
