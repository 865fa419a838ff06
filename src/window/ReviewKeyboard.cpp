/*
 * Turns key events of one review window into calls of the owner's handlers. A pressed key first
 * passes the tests on sheets and focus, then is mapped to a shortcut, and only then performed; a
 * key that fails a step is left to travel on to the focused widget. The one piece of state between
 * events is the held flag of V, set by a press and cleared by its release or by the window losing
 * activity.
 */
#include "window/ReviewKeyboard.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

namespace quillet {

namespace {

const auto kBlockingModifiers = Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK
    | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::HYPER_MASK
    | Gdk::ModifierType::META_MASK;

GtkWidget* focusWidget(GtkWindow* window)
{
    return window == nullptr ? nullptr : gtk_window_get_focus(window);
}

} // namespace

ReviewKeyboard::ReviewKeyboard(Gtk::Window& window, Handlers handlers)
    : m_window(window)
    , m_handlers(std::move(handlers))
    , m_controller(Gtk::EventControllerKey::create())
{
    m_controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The false argument connects the slot ahead of the default handler, so that its return value
    // can stop the key.
    m_controller->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) { return keyPressed(keyval, state); }, false);
    m_controller->signal_key_released().connect(
        [this](guint keyval, guint, Gdk::ModifierType) { keyReleased(keyval); });
    m_window.add_controller(m_controller);
    // A V released while another window had the focus is never seen.
    m_window.property_is_active().signal_changed().connect([this] {
        // Left set, the flag would make the next real press of V look like a repeat and be
        // swallowed.
        if (!m_window.is_active()) {
            m_viewedKeyHeld = false;
        }
    });
}

// The key lambdas capture this, so the controller has to leave the window before the object goes
// away.
ReviewKeyboard::~ReviewKeyboard()
{
    m_window.remove_controller(m_controller);
}

std::optional<ReviewShortcut> ReviewKeyboard::shortcutForKey(guint keyval, Gdk::ModifierType state)
{
    if ((state & kBlockingModifiers) != Gdk::ModifierType{}) {
        return std::nullopt;
    }
    // With Caps Lock on, the key arrives as a capital V, K or J; lowering it lets one case label
    // serve both.
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_v:
        return ReviewShortcut::toggleViewed;
    case GDK_KEY_k:
        return ReviewShortcut::previousFile;
    case GDK_KEY_j:
        return ReviewShortcut::nextFile;
    default:
        return std::nullopt;
    }
}

// The focus tests come first, so V typed into a text field neither toggles nor sets the held flag.
// A recognised shortcut is consumed even when its handler is empty.
bool ReviewKeyboard::keyPressed(guint keyval, Gdk::ModifierType state)
{
    GtkWindow* window = m_window.gobj();
    if (showsSheet(window) || focusInWebView(window) || focusTakesText(window)) {
        return false;
    }
    const auto shortcut = shortcutForKey(keyval, state);
    if (!shortcut) {
        return false;
    }
    if (*shortcut == ReviewShortcut::toggleViewed) {
        // Held V toggles once; its repeats are swallowed.
        if (m_viewedKeyHeld) {
            return true;
        }
        m_viewedKeyHeld = true;
    }
    perform(*shortcut);
    return true;
}

void ReviewKeyboard::keyReleased(guint keyval)
{
    // No test of focus or modifiers here: the release must clear the flag even if Shift went down
    // or the focus moved while V was held.
    if (gdk_keyval_to_lower(keyval) == GDK_KEY_v) {
        m_viewedKeyHeld = false;
    }
}

void ReviewKeyboard::perform(ReviewShortcut shortcut) const
{
    const std::function<void()>* handler = nullptr;
    switch (shortcut) {
    case ReviewShortcut::toggleViewed:
        handler = &m_handlers.toggleViewed;
        break;
    case ReviewShortcut::previousFile:
        handler = &m_handlers.previousFile;
        break;
    case ReviewShortcut::nextFile:
        handler = &m_handlers.nextFile;
        break;
    }
    // An empty std::function would throw when called, so a shortcut without a handler does
    // nothing.
    if (handler != nullptr && *handler) {
        (*handler)();
    }
}

bool ReviewKeyboard::webViewHasFocus(GtkWidget* webView)
{
    if (webView == nullptr) {
        return false;
    }
    GtkRoot* root = gtk_widget_get_root(webView);
    if (root == nullptr || !GTK_IS_WINDOW(root)) {
        return false;
    }
    GtkWidget* focus = focusWidget(GTK_WINDOW(root));
    // A widget does not count as its own ancestor, hence the separate test for the view itself.
    return focus != nullptr && (focus == webView || gtk_widget_is_ancestor(focus, webView));
}

bool ReviewKeyboard::showsSheet(GtkWindow* window)
{
    GListModel* toplevels = gtk_window_get_toplevels();
    const guint count = g_list_model_get_n_items(toplevels);
    bool shown = false;
    for (guint index = 0; index < count && !shown; ++index) {
        auto* other = GTK_WINDOW(g_list_model_get_item(toplevels, index));
        shown = other != window && gtk_window_get_transient_for(other) == window && gtk_window_get_modal(other)
            && gtk_widget_get_visible(GTK_WIDGET(other));
        // The list model returns a new reference for each item, which is released here whether or
        // not it matched.
        g_object_unref(other);
    }
    return shown;
}

bool ReviewKeyboard::focusTakesText(GtkWindow* window)
{
    GtkWidget* focus = focusWidget(window);
    if (focus == nullptr) {
        return false;
    }
    // Read-only fields and text views report false, so the shortcuts keep working while one of
    // them has the focus.
    if (GTK_IS_EDITABLE(focus)) {
        return gtk_editable_get_editable(GTK_EDITABLE(focus));
    }
    if (GTK_IS_TEXT_VIEW(focus)) {
        return gtk_text_view_get_editable(GTK_TEXT_VIEW(focus));
    }
    return false;
}

bool ReviewKeyboard::focusInWebView(GtkWindow* window)
{
    // Climbs from the focus widget itself up to the root; without a window or a focus the loop
    // does not run.
    for (GtkWidget* widget = focusWidget(window); widget != nullptr; widget = gtk_widget_get_parent(widget)) {
        if (WEBKIT_IS_WEB_VIEW(widget)) {
            return true;
        }
    }
    return false;
}

} // namespace quillet
