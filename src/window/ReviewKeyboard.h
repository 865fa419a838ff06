#pragma once

#include "window/PageMessage.h"

#include <gdkmm/enums.h>
#include <glibmm/refptr.h>

#include <functional>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace Gtk {
class EventControllerKey;
class Window;
} // namespace Gtk

namespace quillet {

// J (next file), K (previous file) and V (toggle viewed) in one review
// window: a key controller in the capture phase, so the keys are seen before
// any child, that steps aside while a text field, a text view or the diff
// page has the focus (the page forwards the keys itself) and while a sheet
// is shown. A key controller only sees the window that has the keyboard
// focus, so no further check of the active window is needed.
class ReviewKeyboard {
public:
    struct Handlers {
        std::function<void()> nextFile;
        std::function<void()> previousFile;
        std::function<void()> toggleViewed;
    };

    ReviewKeyboard(Gtk::Window& window, Handlers handlers);
    ~ReviewKeyboard();

    ReviewKeyboard(const ReviewKeyboard&) = delete;
    ReviewKeyboard& operator=(const ReviewKeyboard&) = delete;

    // The controller's key-pressed step: true consumes the key. Public so
    // that the decision can be exercised without a real keyboard.
    bool keyPressed(guint keyval, Gdk::ModifierType state);
    // The controller's key-released step: ends a held V.
    void keyReleased(guint keyval);

    // Runs the handler of a shortcut (also the page's forwarded keys).
    void perform(ReviewShortcut shortcut) const;

    // The shortcut a key stands for, before any focus test: none with
    // Shift, Control, Alt, Super, Hyper or Meta held; Caps Lock does not
    // matter.
    static std::optional<ReviewShortcut> shortcutForKey(guint keyval, Gdk::ModifierType state);

    // True when the window's focus widget is `webView` or lies inside it.
    static bool webViewHasFocus(GtkWidget* webView);
    // True while a modal window is shown over `window`.
    static bool showsSheet(GtkWindow* window);
    // True when the focus widget takes typed text: an editable entry-like
    // widget or an editable text view.
    static bool focusTakesText(GtkWindow* window);
    // True when the focus widget is a web view or inside one.
    static bool focusInWebView(GtkWindow* window);

private:
    Gtk::Window& m_window;
    Handlers m_handlers;
    Glib::RefPtr<Gtk::EventControllerKey> m_controller;
    // V is down: its auto-repeat is consumed without toggling again.
    bool m_viewedKeyHeld = false;
};

} // namespace quillet
