#pragma once

// Helpers for tests that drive real GTK widgets and WebKit views under the
// virtual display: GTK start-up, a main loop that runs until a condition
// holds, page scripts with their JSON results, and scratch "Web" folders.

#include "support/Wait.h"

#include <gtkmm/init.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include <glib/gstdio.h>
#include <stdexcept>
#include <vector>
#include <unistd.h>

namespace quillet::test {

inline void ensureGtk()
{
    static const bool started = [] {
        gtk_init();
        Gtk::init_gtkmm_internals();
        return true;
    }();
    (void)started;
}

// Runs the main loop until `done` holds. The bound only keeps a broken run
// from hanging the suite; it is not what the tests measure.
inline bool runUntil(const std::function<bool()>& done, int boundSeconds = 60)
{
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        static_cast<guint>(boundSeconds),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(guard);
    }
    return done();
}

// Without a window manager a window takes the keyboard focus when it asks
// for it once on screen, and suites running beside a test on the same
// display take it away whenever they show a window: asks until it holds.
inline bool bringToFront(GtkWindow* window)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        gtk_window_present(window);
        if (runUntil([&] { return gtk_window_is_active(window) != FALSE; }, 10)) {
            return true;
        }
    }
    return false;
}

// Keeps the page in `view` told that its window is in use, for a test of
// what the page draws. A page whose window is out of use stops its
// highlighting until the window is in use again, and while suites beside
// the test take the focus in turns (bringToFront) the highlighting may never
// finish. So the window is brought to the front, which the page hears, and
// then the changes of its focus are kept from the page until this goes.
// The page's hearing of them has tests of its own.
class WindowKeptInUse {
public:
    explicit WindowKeptInUse(WebKitWebView* view)
    {
        GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
        if (root == nullptr || !GTK_IS_WINDOW(root) || !bringToFront(GTK_WINDOW(root))) {
            return;
        }
        m_window = GTK_WINDOW(g_object_ref(root));
        const auto matching
            = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL | G_SIGNAL_MATCH_UNBLOCKED);
        const guint notify = g_signal_lookup("notify", G_TYPE_OBJECT);
        const GQuark isActive = g_quark_from_static_string("is-active");
        while (const gulong handler
               = g_signal_handler_find(m_window, matching, notify, isActive, nullptr, nullptr, nullptr)) {
            g_signal_handler_block(m_window, handler);
            m_blocked.push_back(handler);
        }
    }
    ~WindowKeptInUse()
    {
        if (m_window == nullptr) {
            return;
        }
        for (const gulong handler : m_blocked) {
            g_signal_handler_unblock(m_window, handler);
        }
        g_object_unref(m_window);
    }
    WindowKeptInUse(const WindowKeptInUse&) = delete;
    WindowKeptInUse& operator=(const WindowKeptInUse&) = delete;

    // Whether the window took the focus and its changes are kept back.
    bool held() const { return !m_blocked.empty(); }

private:
    GtkWindow* m_window = nullptr;
    std::vector<gulong> m_blocked;
};

struct ScriptResult {
    std::optional<nlohmann::json> value; // the result as JSON; none on failure
    std::string error;
};

// Calls an async function body in the page's world and waits for its
// result (promises are awaited).
inline ScriptResult callInPage(WebKitWebView* view, const std::string& body)
{
    struct State {
        bool done = false;
        ScriptResult result;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value
                = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                state->result.error = error != nullptr ? error->message : "no result";
                if (error != nullptr) {
                    g_error_free(error);
                }
            } else {
                if (jsc_value_is_undefined(value)) {
                    state->result.value = nlohmann::json();
                } else {
                    gchar* text = jsc_value_to_json(value, 0);
                    state->result.value
                        = text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
                    g_free(text);
                }
                g_object_unref(value);
            }
            state->done = true;
        },
        &state);
    runUntil([&] { return state.done; });
    return state.result;
}

// A scratch resource folder with a "Web" folder inside; removed with the
// object.
class ScratchResources {
public:
    ScratchResources()
    {
        gchar* root = g_dir_make_tmp("quillet-web-XXXXXX", nullptr);
        m_root = root;
        g_free(root);
        g_mkdir_with_parents((m_root + "/Web").c_str(), 0700);
    }
    ~ScratchResources()
    {
        const std::string command = m_root;
        removeTree(command);
    }
    ScratchResources(const ScratchResources&) = delete;
    ScratchResources& operator=(const ScratchResources&) = delete;

    const std::string& root() const { return m_root; }
    std::string web() const { return m_root + "/Web"; }

    // Writes a file under the resource folder ("Web/index.html").
    void write(const std::string& relativePath, const std::string& contents) const
    {
        const std::string path = m_root + "/" + relativePath;
        gchar* folder = g_path_get_dirname(path.c_str());
        g_mkdir_with_parents(folder, 0700);
        g_free(folder);
        g_file_set_contents(path.c_str(), contents.c_str(), static_cast<gssize>(contents.size()), nullptr);
    }

    // Copies the scripts the web view runs in its page from the built page
    // of the resource folder `built` (its Web/assets/native/), so that a
    // stand-in page gets the real bridge.
    void copyNativeScripts(const std::string& built) const
    {
        const std::string from = built + "/Web/assets/native";
        GDir* dir = g_dir_open(from.c_str(), 0, nullptr);
        if (dir == nullptr) {
            throw std::runtime_error("the page build has no native scripts in " + from);
        }
        while (const gchar* name = g_dir_read_name(dir)) {
            gchar* contents = nullptr;
            gsize length = 0;
            if (g_file_get_contents((from + "/" + name).c_str(), &contents, &length, nullptr)) {
                write("Web/assets/native/" + std::string(name), std::string(contents, length));
                g_free(contents);
            }
        }
        g_dir_close(dir);
    }

    void symlink(const std::string& target, const std::string& relativeLink) const
    {
        const std::string link = m_root + "/" + relativeLink;
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            throw std::runtime_error("symlink failed");
        }
    }

private:
    static void removeTree(const std::string& path)
    {
        GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
        if (dir != nullptr) {
            while (const gchar* name = g_dir_read_name(dir)) {
                const std::string child = path + "/" + name;
                if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR)
                    && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
                    removeTree(child);
                } else {
                    g_unlink(child.c_str());
                }
            }
            g_dir_close(dir);
        }
        g_rmdir(path.c_str());
    }

    std::string m_root;
};

} // namespace quillet::test
