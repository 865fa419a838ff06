#include "window/CopyFeedback.h"

#include <gdkmm/clipboard.h>
#include <glibmm/main.h>

#include <algorithm>
#include <memory>

namespace quillet {

namespace {

constexpr const char* kCopied = "Copied";

// The button's own label and the pending restore, kept on the button.
struct CopyState {
    std::string label;
    sigc::connection restore;
    ~CopyState() { restore.disconnect(); }
};

} // namespace

void copyWithFeedback(Gtk::Button& button, const std::string& text)
{
    button.get_clipboard()->set_text(text);
    static const auto key = g_quark_from_static_string("quillet-copy-feedback");
    auto* state = static_cast<CopyState*>(g_object_get_qdata(G_OBJECT(button.gobj()), key));
    if (state == nullptr) {
        state = new CopyState;
        g_object_set_qdata_full(G_OBJECT(button.gobj()), key, state,
                                [](gpointer data) { delete static_cast<CopyState*>(data); });
    }
    if (!state->restore.connected()) {
        state->label = button.get_label();
    }
    state->restore.disconnect();
    // The button keeps its width: the shorter word must not let the row
    // shift under the pointer.
    if (button.get_width() > 0) {
        button.set_size_request(button.get_width(), -1);
    }
    button.set_label(kCopied);
    Gtk::Button* raw = &button;
    state->restore = Glib::signal_timeout().connect(
        [raw, state] {
            raw->set_label(state->label);
            raw->set_size_request(-1, -1);
            return false;
        },
        kCopiedFeedbackMilliseconds);
}

} // namespace quillet
