#pragma once

#include <gdk/gdk.h>
#include <glibmm/refptr.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gdk {
class Clipboard;
} // namespace Gdk

namespace Gtk {
class Application;
class Widget;
class Window;
} // namespace Gtk

namespace quillet {

// Where the keyboard focus is, as far as pasting goes.
enum class PasteFocus {
    elsewhere, // a list, a button, nothing
    textField, // an entry, a search field, an editable text view
    diffPage,  // the diff page's web view or anything inside it
};

// Whether Ctrl+V is taken as "open this link": Ctrl exactly (Shift, Alt,
// Super, Caps Lock and the rest let it through), the V key, a clipboard text
// that parses as a pull-request link, and the focus outside text fields and
// the diff page.
bool pasteOpensLink(GdkModifierType state, guint keyval, const std::optional<std::string>& clipboardText,
                    PasteFocus focus);

// What kind of widget holds the focus, looking up through its ancestors.
PasteFocus pasteFocusOf(Gtk::Widget* focus);

// Watches Ctrl+V in every window of the application: with a pull-request
// link on the clipboard and the focus outside text fields and the diff page,
// the key is swallowed and the link handed to `open`; every other key press
// goes on unchanged. Lives as long as the process.
//
// GTK reads other programs' clipboards asynchronously only, while the key
// must be decided at once: the monitor reads the clipboard whenever it
// changes and decides on that text (our own clipboard is read directly).
class PRLinkPasteMonitor : public sigc::trackable {
public:
    explicit PRLinkPasteMonitor(std::function<void(const std::string& link)> open);
    PRLinkPasteMonitor(const PRLinkPasteMonitor&) = delete;
    PRLinkPasteMonitor& operator=(const PRLinkPasteMonitor&) = delete;

    // Watches every window the application has and will have.
    void start(Gtk::Application& application);
    // Watches one window (capture phase, before its widgets see the key).
    void attach(Gtk::Window& window);
    // The decision for one key press in `window`; true when swallowed.
    bool handleKey(Gtk::Window& window, guint keyval, GdkModifierType state);
    // The clipboard text the monitor would decide on now.
    std::optional<std::string> clipboardText() const;

private:
    void watchClipboard();
    void readClipboard();

    std::function<void(const std::string&)> m_open;
    Glib::RefPtr<Gdk::Clipboard> m_clipboard;
    // The clipboard's text as last read: another program's copy, or one of
    // this program's that holds no string value (a text view's).
    std::optional<std::string> m_readText;
    // Expires with the monitor; a read that ends later is dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillet
