#include "browser/PRLinkPasteMonitor.h"

#include "core/PRLink.h"
#include "window/ClipboardText.h"

#include <gdkmm/display.h>
#include <gtkmm/application.h>
#include <gtkmm/editable.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

namespace quillet {

namespace {

constexpr auto kModifierMask = static_cast<GdkModifierType>(
    GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK | GDK_LOCK_MASK);

// A text longer than this holds more than the 16,384 characters of the
// longest text a link is parsed from, at four bytes to a character at most.
constexpr std::size_t kMaximumClipboardBytes = 16384 * 4;
// How long a read of the clipboard holds back a later press, in
// microseconds.
constexpr gint64 kPasteReadPatience = 2 * G_TIME_SPAN_SECOND;

bool isDiffPage(GtkWidget* widget)
{
    // By type name: the browser links no web engine.
    const GType webView = g_type_from_name("WebKitWebView");
    return webView != 0 && g_type_is_a(G_OBJECT_TYPE(widget), webView);
}

} // namespace

bool pasteOpensLink(GdkModifierType state, guint keyval, const std::optional<std::string>& clipboardText,
                    PasteFocus focus)
{
    if ((state & kModifierMask) != GDK_CONTROL_MASK) {
        return false;
    }
    if (gdk_keyval_to_lower(keyval) != GDK_KEY_v) {
        return false;
    }
    if (!clipboardText || !PRLink::parse(*clipboardText)) {
        return false;
    }
    return focus == PasteFocus::elsewhere;
}

PasteFocus pasteFocusOf(Gtk::Widget* focus)
{
    for (GtkWidget* widget = focus != nullptr ? focus->gobj() : nullptr; widget != nullptr;
         widget = gtk_widget_get_parent(widget)) {
        if (isDiffPage(widget)) {
            return PasteFocus::diffPage;
        }
        if (GTK_IS_EDITABLE(widget)) {
            return PasteFocus::textField;
        }
        if (GTK_IS_TEXT_VIEW(widget) && gtk_text_view_get_editable(GTK_TEXT_VIEW(widget))) {
            return PasteFocus::textField;
        }
    }
    return PasteFocus::elsewhere;
}

PRLinkPasteMonitor::PRLinkPasteMonitor(std::function<void(const std::string&)> open) : m_open(std::move(open))
{
}

PRLinkPasteMonitor::~PRLinkPasteMonitor()
{
    if (m_reading) {
        g_cancellable_cancel(m_reading);
        g_object_unref(m_reading);
    }
}

void PRLinkPasteMonitor::start(Gtk::Application& application)
{
    for (auto* window : application.get_windows()) {
        attach(*window);
    }
    application.signal_window_added().connect([this](Gtk::Window* window) { attach(*window); });
}

void PRLinkPasteMonitor::attach(Gtk::Window& window)
{
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    Gtk::Window* raw = &window;
    keys->signal_key_pressed().connect(
        [this, raw](guint keyval, guint, Gdk::ModifierType state) {
            return handleKey(*raw, keyval, static_cast<GdkModifierType>(state));
        },
        false);
    window.add_controller(keys);
}

bool PRLinkPasteMonitor::handleKey(Gtk::Window& window, guint keyval, GdkModifierType state)
{
    // The cheap checks first: most keys end here, and a paste into a text
    // field or the diff page is theirs.
    if ((state & kModifierMask) != GDK_CONTROL_MASK || gdk_keyval_to_lower(keyval) != GDK_KEY_v) {
        return false;
    }
    if (pasteFocusOf(window.get_focus()) != PasteFocus::elsewhere) {
        return false;
    }
    // GTK reads a clipboard only asynchronously: the key goes on as it would
    // without a link (nothing outside a text field pastes), and the link
    // opens once read.
    readClipboard(window.get_display()->gobj(), state, keyval);
    return false;
}

void PRLinkPasteMonitor::readClipboard(GdkDisplay* display, GdkModifierType state, guint keyval)
{
    // GDK on X11 hands the answer to one request to whichever read of the
    // same format waits for one: a press during a read is taken once it
    // ends. A read whose program never answers is given up after a while.
    if (m_reading && g_get_monotonic_time() - m_readingSince < kPasteReadPatience) {
        m_again = Press{display, state, keyval};
        return;
    }
    if (m_reading) {
        g_cancellable_cancel(m_reading);
        g_object_unref(m_reading);
    }
    m_reading = g_cancellable_new();
    m_readingSince = g_get_monotonic_time();
    m_again.reset();
    readClipboardText(
        gdk_display_get_clipboard(display), kMaximumClipboardBytes, m_reading,
        [this, alive = std::weak_ptr(m_alive), reading = m_reading, state, keyval](std::optional<ClipboardText> read) {
            if (alive.expired()) {
                return;
            }
            if (read && read->whole
                && g_utf8_validate(read->bytes.data(), static_cast<gssize>(read->bytes.size()), nullptr)
                && pasteOpensLink(state, keyval, read->bytes, PasteFocus::elsewhere) && m_open) {
                m_open(read->bytes);
            }
            if (!alive.expired()) {
                readEnded(reading);
            }
        });
}

void PRLinkPasteMonitor::readEnded(GCancellable* reading)
{
    if (reading != m_reading) {
        return;
    }
    g_object_unref(m_reading);
    m_reading = nullptr;
    if (auto again = std::exchange(m_again, std::nullopt)) {
        readClipboard(again->display, again->state, again->keyval);
    }
}

} // namespace quillet
