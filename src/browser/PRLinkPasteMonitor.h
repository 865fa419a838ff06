#pragma once

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// Watches Ctrl+V in every window of the application: with the focus outside
// text fields and the diff page, the clipboard's text is read (at most 64
// KiB: a longer text is not a link) and a pull-request link in it handed to
// `open`. Every key press goes on unchanged. Nothing else reads the
// clipboard: what the reviewer copies elsewhere stays there. Lives as long
// as the process.
class PRLinkPasteMonitor : public sigc::trackable {
public:
    explicit PRLinkPasteMonitor(std::function<void(const std::string& link)> open);
    ~PRLinkPasteMonitor();
    PRLinkPasteMonitor(const PRLinkPasteMonitor&) = delete;
    PRLinkPasteMonitor& operator=(const PRLinkPasteMonitor&) = delete;

    // Watches every window the application has and will have.
    void start(Gtk::Application& application);
    // Watches one window (capture phase, before its widgets see the key).
    void attach(Gtk::Window& window);
    // The decision for one key press in `window`; true when swallowed.
    bool handleKey(Gtk::Window& window, guint keyval, GdkModifierType state);

private:
    void readClipboard(GdkDisplay* display, GdkModifierType state, guint keyval);
    void readEnded(GCancellable* reading);

    struct Press {
        GdkDisplay* display;
        GdkModifierType state;
        guint keyval;
    };

    std::function<void(const std::string&)> m_open;
    // The read running, since when, and a press made meanwhile.
    GCancellable* m_reading = nullptr;
    gint64 m_readingSince = 0;
    std::optional<Press> m_again;
    // Expires with the monitor; a read that ends later is dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillet
