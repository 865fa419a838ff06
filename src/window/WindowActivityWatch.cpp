/*
 * The widget's map and unmap signals attach and detach handlers on its root window and on that
 * window's application. Either handler recomputes active() and hands the result to the callback,
 * which can therefore get the same value twice running. watch() and unwatch() keep the window
 * pointer, the handler ids and the application reference in step.
 */
#include "window/WindowActivityWatch.h"

#include <gtk/gtk.h>

namespace quillet {

WindowActivityWatch::WindowActivityWatch(GtkWidget* widget, std::function<void(bool)> changed)
    : m_widget(widget)
    , m_changed(std::move(changed))
{
    m_map
        = g_signal_connect_swapped(widget, "map", G_CALLBACK(+[](WindowActivityWatch* self) { self->watch(); }), this);
    m_unmap = g_signal_connect_swapped(widget, "unmap", G_CALLBACK(+[](WindowActivityWatch* self) { self->unwatch(); }),
                                       this);
    // A widget that is already mapped emits no map signal now, so the callback can run before the
    // constructor returns.
    if (gtk_widget_get_mapped(widget)) {
        watch();
    }
}

WindowActivityWatch::~WindowActivityWatch()
{
    unwatch();
    g_signal_handler_disconnect(m_widget, m_map);
    g_signal_handler_disconnect(m_widget, m_unmap);
}

std::optional<bool> WindowActivityWatch::active() const
{
    if (m_window == nullptr) {
        return std::nullopt;
    }
    if (GtkApplication* application = gtk_window_get_application(m_window)) {
        return gtk_application_get_active_window(application) == m_window;
    }
    return gtk_window_is_active(m_window) != FALSE;
}

void WindowActivityWatch::watch()
{
    GtkRoot* root = gtk_widget_get_root(m_widget);
    // Being mapped again in the window already watched adds no second set of handlers and reports
    // nothing.
    if (root == nullptr || !GTK_IS_WINDOW(root) || GTK_WINDOW(root) == m_window) {
        return;
    }
    unwatch();
    m_window = GTK_WINDOW(root);
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    m_handler = g_signal_connect_swapped(
        m_window, "notify::is-active", G_CALLBACK(+[](WindowActivityWatch* self) { self->m_changed(*self->active()); }),
        this);
    // The application's active window changes without this window's focus
    // changing when the reviewer moves to another of its windows.
    if (GtkApplication* application = gtk_window_get_application(m_window)) {
        // The reference keeps the application alive until unwatch() has disconnected from it.
        m_application = G_APPLICATION(g_object_ref(application));
        m_applicationHandler = g_signal_connect_swapped(
            application, "notify::active-window",
            G_CALLBACK(+[](WindowActivityWatch* self) { self->m_changed(*self->active()); }), this);
    }
    m_changed(*active());
}

void WindowActivityWatch::unwatch()
{
    // The application is released before the window is checked: a destroyed window has already
    // cleared m_window through the weak pointer, and returning first would leak this handler and
    // reference.
    if (m_application != nullptr) {
        g_signal_handler_disconnect(m_application, m_applicationHandler);
        g_object_unref(m_application);
        m_application = nullptr;
        m_applicationHandler = 0;
    }
    if (m_window == nullptr) {
        return;
    }
    g_signal_handler_disconnect(m_window, m_handler);
    g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    m_window = nullptr;
    m_handler = 0;
}

} // namespace quillet
