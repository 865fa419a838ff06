#include "browser/PRLinkPasteMonitor.h"

#include "core/PRLink.h"

#include <gdkmm/clipboard.h>
#include <gdkmm/contentprovider.h>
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

void PRLinkPasteMonitor::start(Gtk::Application& application)
{
    watchClipboard();
    for (auto* window : application.get_windows()) {
        attach(*window);
    }
    application.signal_window_added().connect([this](Gtk::Window* window) { attach(*window); });
}

void PRLinkPasteMonitor::attach(Gtk::Window& window)
{
    watchClipboard();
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

void PRLinkPasteMonitor::watchClipboard()
{
    if (m_clipboard) {
        return;
    }
    const auto display = Gdk::Display::get_default();
    if (!display) {
        return;
    }
    m_clipboard = display->get_clipboard();
    m_clipboard->signal_changed().connect(sigc::mem_fun(*this, &PRLinkPasteMonitor::readClipboard));
    readClipboard();
}

void PRLinkPasteMonitor::readClipboard()
{
    m_readText.reset();
    // Read for this program's own copies too: a text view's copy offers no
    // string value, only its text formats.
    if (!m_clipboard) {
        return;
    }
    auto clipboard = m_clipboard;
    std::weak_ptr<bool> alive = m_alive;
    clipboard->read_text_async([this, alive, clipboard](const Glib::RefPtr<Gio::AsyncResult>& result) {
        std::optional<std::string> text;
        try {
            text = std::string(clipboard->read_text_finish(result));
        } catch (...) {
        }
        if (alive.lock()) {
            m_readText = std::move(text);
        }
    });
}

std::optional<std::string> PRLinkPasteMonitor::clipboardText() const
{
    if (!m_clipboard) {
        return std::nullopt;
    }
    if (m_clipboard->is_local()) {
        // An entry's copy is a string at once; other copies of this
        // program are read like another program's.
        const auto content = m_clipboard->get_content();
        if (!content) {
            return std::nullopt;
        }
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        std::optional<std::string> text;
        if (gdk_content_provider_get_value(content->gobj(), &value, nullptr)) {
            if (const char* string = g_value_get_string(&value)) {
                text = string;
            }
        }
        g_value_unset(&value);
        if (text) {
            return text;
        }
    }
    return m_readText;
}

bool PRLinkPasteMonitor::handleKey(Gtk::Window& window, guint keyval, GdkModifierType state)
{
    // The cheap checks first: most keys end here.
    if ((state & kModifierMask) != GDK_CONTROL_MASK || gdk_keyval_to_lower(keyval) != GDK_KEY_v) {
        return false;
    }
    const auto text = clipboardText();
    if (!pasteOpensLink(state, keyval, text, pasteFocusOf(window.get_focus()))) {
        return false;
    }
    if (m_open) {
        m_open(*text);
    }
    return true;
}

} // namespace quillet
