/*
 * Keeps one X connection open for the object's lifetime, finds windows by walking the tree down
 * from the default root window, and asks a window to close by sending it a client message. Xlib's
 * error handler belongs to the whole process, so it is swapped when the object is made and put
 * back when it goes. connected() has to be true before a search or a close request, since both go
 * through the display pointer.
 */
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillet::test {

namespace {

// The program's windows come and go while they are looked at; a window gone
// meanwhile is simply not counted.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

WindowManager::WindowManager() : m_display(XOpenDisplay(nullptr))
{
    m_previousHandler = reinterpret_cast<int (*)(_XDisplay*, void*)>(XSetErrorHandler(ignoreErrors));
}

WindowManager::~WindowManager()
{
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
    }
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previousHandler));
}

std::vector<WindowManager::WindowId> WindowManager::shownWindows(long pid) const
{
    std::vector<WindowId> found;
    collect(DefaultRootWindow(m_display), pid, found);
    return found;
}

void WindowManager::close(WindowId window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    // No reply is awaited, so without the flush the message could stay in Xlib's output buffer.
    XFlush(m_display);
}

void WindowManager::collect(WindowId parent, long pid, std::vector<WindowId>& found) const
{
    Window root = 0;
    Window parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(m_display, parent, &root, &parentOfParent, &children, &count) == 0) {
        return;
    }
    for (unsigned int index = 0; index < count; ++index) {
        const Window child = children[index];
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, child, &attributes) != 0 && attributes.map_state == IsViewable
            && processOf(child) == pid) {
            found.push_back(child);
        }
        // Descends whether or not the child matched: a reparenting window manager puts a program's
        // window inside a frame that need not carry the program's process id.
        collect(child, pid, found);
    }
    if (children != nullptr) {
        XFree(children);
    }
}

long WindowManager::processOf(WindowId window) const
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    const Atom property = XInternAtom(m_display, "_NET_WM_PID", False);
    if (XGetWindowProperty(m_display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data != nullptr && items == 1 && format == 32) {
        // Xlib hands back format 32 items as longs, even where a long has 64 bits.
        pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

} // namespace quillet::test
