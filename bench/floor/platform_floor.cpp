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
// Launched with --jumps <count> <width>x<height>, it opens one window of that
// size instead, on a static page of as many small files as the 3,000-file
// pull request's, drawn in advance as the diff page draws one (the same
// lines, token spans per line, fonts, line backgrounds and sticky header),
// and jumps from each file to the next <count> times, as "next file" does:
// "jump" marks each start and "jump-line" the first painted frame after it,
// found as above. What WebKit and GTK alone take to scroll a screen of code
// and paint it, with nothing to build, lay out anew or highlight.
//
// At the launch and at the first line it also writes its resident memory
// and its peak ("memory" lines, as the application's), so that what the
// platform takes for a window with a web page is known beside the
// application's own growth.
//
// The windows draw as the application's do (window/WebRenderingPolicy.h),
// so the floor is the platform's cost, not that of another drawing path.

#include "core/ResidentMemory.h"
#include "window/WebRenderingPolicy.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// This process's resident memory and its peak (VmHWM) so far, as the
// application writes them (core/BenchTrace.cpp): what the window, the web
// view and the one-line page added by their first frame.
void memory(const char* step)
{
    const auto [rss, peak] = quillet::residentMemory();
    const char* path = g_getenv("QUILLET_BENCH_TRACE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%" G_GINT64_FORMAT " memory 0.0 %s rss %.1f MB, peak %.1f MB\n", g_get_monotonic_time(),
                     step, rss, peak);
        std::fclose(file);
    }
}

// MARK: the jump floor

int jumpsLeft = 0;
int jumpAt = 0;

// One file of the 3,000-file pull request as the diff page draws it in the
// split layout: a header, a hunk separator, then eight rows of two sides,
// five changed and three of context, each side a line number and a code line
// of 14 to 19 coloured token spans.
void appendFile(std::string& html, int index)
{
    char path[96];
    std::snprintf(path, sizeof path, "three-thousand/src/module%03d/file%05d.ts", index / 50, index);
    html += "<section class=\"file\" id=\"f" + std::to_string(index)
        + "\"><div class=\"header\"><span class=\"chevron\">"
          "&#9662;</span><span class=\"name\">"
        + std::string(path)
        + "</span><span class=\"add\">+5</span>"
          "<span class=\"del\">-5</span><label><input type=\"checkbox\">Viewed</label></div>"
          "<div class=\"separator\"><span>@@ -1,8 +1,8 @@</span></div><div class=\"split\">";
    static constexpr const char* kColours[]
        = {"#9B1F47", "#832796", "#5F34BA", "#525252", "#7B4417", "#045A70", "#10596F"};
    for (const bool added : {false, true}) {
        html += "<div class=\"side\">";
        for (int row = 0; row < 8; ++row) {
            const bool changed = row < 5;
            const char* kind = !changed ? "context" : added ? "addition" : "deletion";
            const std::string name = " value" + std::to_string(row);
            const std::string number = " " + std::to_string(row);
            const char* tokens[] = {"export",
                                    " function",
                                    name.c_str(),
                                    "(input:",
                                    " number",
                                    "):",
                                    " number",
                                    " {",
                                    " return",
                                    " input",
                                    " ",
                                    added && changed ? "*" : "+",
                                    number.c_str(),
                                    added && changed ? " +" : ";",
                                    added && changed ? " 1" : " }",
                                    added && changed ? ";" : nullptr,
                                    added && changed ? " }" : nullptr};
            html += "<div class=\"row " + std::string(kind) + "\"><span class=\"number\"><span>"
                + std::to_string(row + 1) + "</span></span><div data-line=\"" + std::to_string(row + 1) + "\">";
            for (std::size_t t = 0; t < std::size(tokens) && tokens[t] != nullptr; ++t) {
                html += "<span style=\"color:" + std::string(kColours[t % std::size(kColours)]) + "\">";
                html += tokens[t];
                html += "</span>";
            }
            html += "</div></div>";
        }
        html += "</div>";
    }
    html += "</div></section>";
}

std::string jumpPage(int files)
{
    std::string html = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; overflow: hidden; }
body { font: 13px system-ui, sans-serif; background: #fff; color: #1f2328; }
.scroll { height: 100%; overflow: auto; }
.file { border-bottom: 1px solid #d0d7de; }
.header { position: sticky; top: 0; z-index: 1; height: 40px; display: flex; gap: 8px; align-items: center;
  padding: 0 12px; background: #f6f8fa; border-bottom: 1px solid #d0d7de; }
.header .name { flex: 1; font-weight: 600; }
.add { color: #1a7f37; } .del { color: #cf222e; }
.separator { height: 32px; line-height: 32px; padding-left: 60px; background: #f0f4ff; color: #57606a;
  font: 13px "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Ubuntu Mono", monospace; }
.split { display: grid; grid-template-columns: 1fr 1fr;
  font: 13px/20px "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Ubuntu Mono", monospace; }
.side { min-width: 0; overflow: hidden; }
.row { display: grid; grid-template-columns: 52px 1fr; white-space: pre-wrap; overflow-wrap: anywhere; }
.number { text-align: right; padding-right: 8px; color: #6e7781; }
.deletion { background: #ffebe9; } .deletion .number { background: #ffd7d5; }
.addition { background: #e6ffec; } .addition .number { background: #ccffd8; }
</style></head><body><div class="scroll" id="scroll">)HTML";
    for (int i = 0; i < files; ++i) {
        appendFile(html, i);
    }
    html += "</div></body></html>";
    return html;
}

// Scrolls file `index` to the top of the view in the next frame, as a list
// that draws only what is near the viewport does, then waits as the
// first-line probe does until one of its lines lies in the viewport, and one
// frame more: that frame starts once the scrolled view has been painted.
constexpr const char* kJumpScript = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const target = document.getElementById('f' + index);
if (target == null) return false;
await frame();
target.scrollIntoView({ block: 'start', behavior: 'instant' });
const shown = () => {
  const r = target.querySelector('[data-line]').getBoundingClientRect();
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

void jump(WebKitWebView* view);

void jumped(GObject* source, GAsyncResult* result, gpointer)
{
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    const bool seen = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) {
        g_object_unref(value);
    }
    mark(seen ? "jump-line" : "jump-line-missing");
    if (seen && --jumpsLeft > 0) {
        jump(WEBKIT_WEB_VIEW(source));
    }
}

void jump(WebKitWebView* view)
{
    // Each jump's stall counts from its start, as the application's does.
    longestStall = 0;
    lastTurn = g_get_monotonic_time();
    mark("jump");
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "index", g_variant_new_int32(++jumpAt));
    webkit_web_view_call_async_javascript_function(view, kJumpScript, -1, g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, jumped, nullptr);
}

// The first jump starts once the page's first screen has been painted.
void jumpPageShown(GObject* source, GAsyncResult* result, gpointer)
{
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    const bool seen = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) {
        g_object_unref(value);
    }
    mark(seen ? "first-line" : "first-line-missing");
    if (seen && jumpsLeft > 0) {
        jump(WEBKIT_WEB_VIEW(source));
    }
}

void jumpPageChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED) {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "index", g_variant_new_int32(0));
        webkit_web_view_call_async_javascript_function(view, kJumpScript, -1, g_variant_builder_end(&arguments),
                                                       nullptr, nullptr, nullptr, jumpPageShown, nullptr);
    }
}

void openJumpWindow(GtkApplication* application, int jumps, int width, int height)
{
    jumpsLeft = jumps;
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new();
    quillet::applyWebRenderingPolicy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    g_signal_connect(view, "load-changed", G_CALLBACK(jumpPageChanged), nullptr);
    gtk_window_set_child(GTK_WINDOW(window), view);
    // A screen's worth of files below the last one jumped to.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), jumpPage(jumps + 12).c_str(), "about:blank");
    gtk_window_present(GTK_WINDOW(window));
}

// MARK: the one-line page

void lineShown(GObject* source, GAsyncResult* result, gpointer)
{
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    const bool seen = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    mark(seen ? "first-line" : "first-line-missing");
    memory("first-line");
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
        memory("launch");
    }
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
    int width = 0;
    int height = 0;
    if (argc == 4 && std::string(argv[1]) == "--jumps" && std::sscanf(argv[3], "%dx%d", &width, &height) == 2) {
        openJumpWindow(GTK_APPLICATION(application), std::max(1, std::atoi(argv[2])), width, height);
    } else {
        // The launch and every later hand-over alike open one window.
        openWindow(GTK_APPLICATION(application));
    }
    g_strfreev(argv);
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
