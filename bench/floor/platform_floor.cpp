// The platform's floor of opening a window with a web page: a bare GTK 4
// application with one window and one web view showing a one-line page,
// and nothing else of Quillet's. What any such application pays before it
// can paint anything (process start, GTK and display, the session bus, the
// web and network processes, the first frame), so the whole-path benchmark
// (open_large_pr.cpp) can put it under the application's own figures.
//
// Launched, it opens its window; launched again while it runs (with any
// argument, as a link would be handed over), the running instance opens a
// second window with a second web view. Each one-line page's first painted
// frame is marked "first-line" in the file QUILLET_BENCH_TRACE names, in the
// application's trace format (core/BenchTrace.h), found the way the
// application's first code line is: a script waits frame by frame until the
// line lies in the viewport, then one frame more.
//
// The windows draw as the application's do (window/WebRenderingPolicy.h),
// so the floor is the platform's cost, not that of another drawing path.

#include "window/WebRenderingPolicy.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kApplicationPrefix = "com.dornfeld.quillet.PlatformFloor";
constexpr const char* kPage = "<!doctype html><html><body><p id=\"line\">hello</p></body></html>";

// The application's first-line probe (window/PaintProbe.cpp), on the one line.
constexpr const char* kLineScript = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const shown = () => {
  const line = document.getElementById('line');
  if (line == null) return false;
  const r = line.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight;
};
let seen = shown();
for (let i = 0; i < 20000 && !seen; i += 1) {
  await frame();
  seen = shown();
}
await frame();
return seen;
)JS";

// The longest time the main loop went without turning since the process
// started or the last hand-over, watched as the application watches its own
// (core/BenchTrace.cpp): the platform's share of a stall during an open.
constexpr guint kWatchIntervalMs = 2;
gint64 lastTurn = 0;
gint64 longestStall = 0;

gboolean turned(gpointer)
{
    const gint64 now = g_get_monotonic_time();
    longestStall = std::max(longestStall, now - lastTurn - gint64(kWatchIntervalMs) * 1000);
    lastTurn = now;
    return G_SOURCE_CONTINUE;
}

void mark(const char* milestone)
{
    const gint64 now = g_get_monotonic_time();
    const double stall = double(std::max(longestStall, now - lastTurn - gint64(kWatchIntervalMs) * 1000)) / 1000.0;
    const char* path = g_getenv("QUILLET_BENCH_TRACE");
    if (path == nullptr || *path == '\0') {
        std::printf("%" G_GINT64_FORMAT " %s %.1f\n", now, milestone, stall);
        std::fflush(stdout);
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%" G_GINT64_FORMAT " %s %.1f\n", now, milestone, std::max(stall, 0.0));
        std::fclose(file);
    }
}

void lineShown(GObject* source, GAsyncResult* result, gpointer)
{
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    const bool seen = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    mark(seen ? "first-line" : "first-line-missing");
    if (value != nullptr) {
        g_object_unref(value);
    }
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    // From the commit on the page is the one-line page, painted or not yet.
    if (event == WEBKIT_LOAD_COMMITTED) {
        mark("page-committed");
        webkit_web_view_call_async_javascript_function(view, kLineScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                       lineShown, nullptr);
    }
}

void openWindow(GtkApplication* application)
{
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    quillet::applyWebRenderingPolicy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_window_present(GTK_WINDOW(window));
}

void startup(GApplication*, gpointer)
{
    quillet::applyWindowRenderingPolicy();
}

int commandLine(GApplication* application, GApplicationCommandLine* commandLine, gpointer)
{
    if (g_application_command_line_get_is_remote(commandLine)) {
        longestStall = 0;
        lastTurn = g_get_monotonic_time();
        mark("request");
    } else {
        mark("launch");
    }
    // The launch and every later hand-over alike open one window.
    openWindow(GTK_APPLICATION(application));
    return 0;
}

// Named after its home folder, which the benchmark makes for each run: the
// instance of a run just ended, whose name the bus may not have dropped yet,
// never takes the next run's launch for a hand-over.
std::string applicationId()
{
    std::string id = kApplicationPrefix;
    gchar* home = g_path_get_basename(g_get_home_dir());
    id += ".h";
    for (const char* c = home; *c != '\0'; ++c) {
        id += g_ascii_isalnum(*c) ? *c : '_';
    }
    g_free(home);
    return id;
}

} // namespace

int main(int argc, char** argv)
{
    lastTurn = g_get_monotonic_time();
    g_timeout_add_full(G_PRIORITY_HIGH, kWatchIntervalMs, turned, nullptr, nullptr);
    GtkApplication* application = gtk_application_new(applicationId().c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application, "startup", G_CALLBACK(startup), nullptr);
    g_signal_connect(application, "command-line", G_CALLBACK(commandLine), nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
