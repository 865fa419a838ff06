// Runs the diff page benchmark in WebKitGTK, the engine the application
// hosts the page in. A window with one web view serves the built page from
// share/quillet/Web through its own minimal quillet:// scheme handler, waits
// for the page's "ready", evaluates web/bench/page-bench.js (the same
// measurements the headless Chromium runner makes) and prints the table.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_diff_page [Web folder] [page-bench.js]
//
// With web/bench/cards-bench.js as the script it prints the comment-card
// figures instead, with the web process's CPU time over each review, read
// at the page's "benchMark" messages.

#include "window/WebRenderingPolicy.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One instance lives on main's stack and its address goes to each callback as user data. That
// holds because main stays inside the main loop while callbacks run, so the struct outlives their
// use.
struct Run {
    fs::path root;
    std::string script;
    // Borrowed: the window takes the view's floating reference when it becomes its child, so
    // nothing here unrefs it.
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    // Set at the first "ready", so a page that reports it again does not start a second
    // measurement.
    bool started = false;
    // The exit code starts as failure. Only a result that is a JSON array turns it to 0, so a
    // timeout or a script error exits with 1.
    int status = 1;
    // The web process's CPU seconds at each "benchMark" label.
    std::map<std::string, double> marks;
};

// The CPU seconds (user and system) of this process's WebKit web processes,
// which WebKit may start through a sandbox launcher: a descendant of this
// process, not its child.
double webProcessCpuSeconds()
{
    struct Process {
        long parent = 0;
        bool web = false;
        double seconds = 0;
    };
    // The whole table is gathered before any ancestry is followed, since /proc may list a child
    // before its parent.
    std::map<long, Process> processes;
    // The kernel counts CPU time in clock ticks. At 100 ticks a second, 250 ticks become 2.5 s.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may exit between the listing and this read. The line is then empty, no
        // parenthesis is found, and the entry is skipped.
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        // The command name sits in parentheses and may itself hold spaces or parentheses, so it
        // runs from the first "(" to the last ")". Splitting the whole line on spaces would shift
        // the later fields.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size())
            continue;
        Process process;
        // Linux keeps 15 characters of a command name, so the process's 16-character name is
        // compared in its cut form.
        process.web = stat.compare(open + 1, 15, "WebKitWebProces") == 0;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // What follows the name starts at field 3, the state; field 4 is the parent's pid.
        rest >> field >> process.parent;
        // Skips fields 5 to 13, so the next two reads are fields 14 and 15, user and system time.
        for (int skipped = 5; skipped < 14; ++skipped)
            rest >> field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        rest >> utime >> stime;
        process.seconds = static_cast<double>(utime + stime) / ticks;
        processes[std::stol(name)] = process;
    }
    double seconds = 0;
    for (const auto& [pid, process] : processes) {
        if (!process.web)
            continue;
        // Climbs from parent to parent until it meets this process, pid 1 or a gap in the table.
        // With this process as 100, a launcher 120 and a web process 130, the walk goes 120, then
        // 100, and the time is counted. Web processes of other applications never reach this pid
        // and add nothing.
        for (long up = process.parent; up > 1;) {
            if (up == getpid()) {
                seconds += process.seconds;
                break;
            }
            const auto found = processes.find(up);
            up = found == processes.end() ? 0 : found->second.parent;
        }
    }
    return seconds;
}

// The type matters to the page: browsers refuse module scripts without a JavaScript type, and
// streaming WebAssembly compilation needs application/wasm.
const char* mimeTypeFor(const fs::path& file)
{
    const std::string ext = file.extension().string();
    if (ext == ".html")
        return "text/html";
    if (ext == ".js")
        return "application/javascript";
    if (ext == ".css")
        return "text/css";
    if (ext == ".json")
        return "application/json";
    if (ext == ".woff2")
        return "font/woff2";
    if (ext == ".wasm")
        return "application/wasm";
    return "application/octet-stream";
}

void failRequest(WebKitURISchemeRequest* request, const char* message)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Serves files inside the Web folder only, as the application's handler does.
void serveBundle(WebKitURISchemeRequest* request, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    // Decided before the URI is released, because the host string belongs to it.
    const bool bundle = uri != nullptr && g_strcmp0(g_uri_get_host(uri), "bundle") == 0;
    if (uri != nullptr)
        g_uri_unref(uri);
    if (!bundle) {
        failRequest(request, "bad URL");
        return;
    }
    // The leading slash is dropped first, since joining an absolute path would replace the root
    // altogether. Normalising then folds any ".." away: with root /b/Web, "/../x.js" becomes
    // /b/x.js and fails the prefix test below.
    const fs::path candidate
        = (run->root / fs::path(webkit_uri_scheme_request_get_path(request)).relative_path()).lexically_normal();
    // The closing slash keeps a sibling folder such as /b/Web-old from passing as part of /b/Web.
    const std::string prefix = run->root.string() + "/";
    if (candidate.string().rfind(prefix, 0) != 0) {
        failRequest(request, "outside the bundle");
        return;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(candidate.c_str(), &contents, &length, nullptr)) {
        failRequest(request, "not found");
        return;
    }
    // The bytes take over the file's buffer, so it is not freed separately. The two unrefs below
    // drop only this function's own references.
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mimeTypeFor(candidate));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// JSON.stringify writes NaN and Infinity as null, so a measurement without a finite value prints
// as "n/a".
std::string formatMs(const nlohmann::json& value)
{
    if (!value.is_number())
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value.get<double>());
    return text;
}

void printCardRows(const nlohmann::json& rows, const std::map<std::string, double>& marks)
{
    std::printf("Comment card benchmark (WebKitGTK %u.%u.%u)\n", webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version());
    std::printf("| review | cards | snapshot -> first card painted | snapshot -> settled | settled beyond no cards | "
                "web process CPU |\n|---|---|---|---|---|---|\n");
    // The first row serves as the baseline for the "beyond no cards" column, so the script must
    // put the review without cards first. If that row settles at 400 ms and another at 650 ms, the
    // other shows 250.0 ms.
    const nlohmann::json none = rows.empty() ? nlohmann::json() : rows[0]["settled"];
    for (const auto& row : rows) {
        const std::string label = row.value("label", std::string());
        // CPU time is a difference of two running totals, so it needs both the ":start" and the
        // ":end" mark of the row's label; with either missing the cell stays "n/a".
        const auto start = marks.find(label + ":start");
        const auto end = marks.find(label + ":end");
        char cpu[32] = "n/a";
        if (start != marks.end() && end != marks.end())
            std::snprintf(cpu, sizeof cpu, "%.2f s", end->second - start->second);
        const nlohmann::json beyond = row["settled"].is_number() && none.is_number()
            ? nlohmann::json(row["settled"].get<double>() - none.get<double>())
            : nlohmann::json();
        std::printf("| %s | %lld | %s | %s | %s | %s |\n", label.c_str(), row.value("cards", 0LL),
                    formatMs(row["shown"]).c_str(), formatMs(row["settled"]).c_str(), formatMs(beyond).c_str(), cpu);
    }
}

void printRows(const nlohmann::json& rows)
{
    std::printf("Diff page benchmark (WebKitGTK %u.%u.%u)\n", webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version());
    std::printf("| review | message | JSON.parse floor | snapshot -> first painted line | ratio | DOM nodes | "
                "focusFile median | focusFile p95 (50 files) | focusFile p95, idle page |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows) {
        const double floor = row.value("floor", 0.0);
        const double paint = row.value("paint", 0.0);
        // The ratio's divisor is held at 0.001 ms or more, so a floor that the page's clock rounds
        // to zero does not divide by zero. A paint of 300 ms over a floor of 12 ms prints 25.0x.
        std::printf(
            "| %s | %.1f MB | %s | %s | %.1fx | %lld | %s | %s | %s |\n", row.value("label", std::string()).c_str(),
            row.value("megabytes", 0.0), formatMs(row["floor"]).c_str(), formatMs(row["paint"]).c_str(),
            paint / (floor > 0.001 ? floor : 0.001), row.value("nodes", 0LL), formatMs(row["focusMedian"]).c_str(),
            formatMs(row["focus"]).c_str(), formatMs(row["focusIdle"]).c_str());
    }
}

// Runs once the script's promise settles, and quits the loop on success and failure alike, which
// lets main return the status.
void benchmarkFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        std::fprintf(stderr, "benchmark failed: %s\n", error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
    } else {
        // The script hands its rows back as JSON text, which crosses into
        // the application process whatever values the rows hold.
        gchar* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
        // Parsing without exceptions gives a discarded value for bad text. That is not an array,
        // so it ends in the "no rows" branch.
        const auto rows = nlohmann::json::parse(json != nullptr ? json : "null", nullptr, false);
        g_free(json);
        g_object_unref(value);
        // The shape of the first row picks the table: only card rows carry "cards". An empty array
        // falls to the other table, which then prints just its headings.
        if (rows.is_array() && !rows.empty() && rows[0].contains("cards")) {
            printCardRows(rows, run->marks);
            run->status = 0;
        } else if (rows.is_array()) {
            printRows(rows);
            run->status = 0;
        } else {
            std::fprintf(stderr, "benchmark returned no rows\n");
        }
    }
    g_main_loop_quit(run->loop);
}

gboolean startBenchmark(gpointer data)
{
    auto* run = static_cast<Run*>(data);
    // The text runs as the body of an async function in the page's own script world, so its
    // "await" works and the callback waits for the final value. The URI only names the script in
    // error messages.
    webkit_web_view_call_async_javascript_function(run->view, run->script.c_str(), -1, nullptr, nullptr,
                                                   "quillet://bundle/bench.js", nullptr, benchmarkFinished, run);
    return G_SOURCE_REMOVE;
}

void pageMessage(WebKitUserContentManager*, JSCValue* message, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    if (!jsc_value_is_object(message))
        return;
    JSCValue* type = jsc_value_object_get_property(message, "type");
    // Stays null when the type is not a string; g_strcmp0 accepts null, so such a message matches
    // no branch.
    gchar* text = jsc_value_is_string(type) ? jsc_value_to_string(type) : nullptr;
    if (g_strcmp0(text, "ready") == 0 && !run->started) {
        run->started = true;
        // Let the highlighter workers start, as they do while the
        // application loads the review.
        g_timeout_add(1500, startBenchmark, run);
    } else if (g_strcmp0(text, "benchMark") == 0) {
        JSCValue* label = jsc_value_object_get_property(message, "label");
        gchar* labelText = jsc_value_to_string(label);
        // Read while the message is being handled, so the total belongs to that moment. A repeated
        // label replaces its earlier figure.
        run->marks[labelText != nullptr ? labelText : ""] = webProcessCpuSeconds();
        g_free(labelText);
        g_object_unref(label);
    } else if (g_strcmp0(text, "error") == 0) {
        JSCValue* detail = jsc_value_object_get_property(message, "message");
        gchar* detailText = jsc_value_to_string(detail);
        std::fprintf(stderr, "page error: %s\n", detailText);
        g_free(detailText);
        g_object_unref(detail);
    }
    g_free(text);
    g_object_unref(type);
}

// Leaves the status untouched, so a run that hits the limit exits with 1.
gboolean giveUp(gpointer data)
{
    std::fprintf(stderr, "benchmark timed out\n");
    g_main_loop_quit(static_cast<Run*>(data)->loop);
    return G_SOURCE_REMOVE;
}

fs::path executableDir()
{
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    fs::path dir = self != nullptr ? fs::path(self).parent_path() : fs::current_path();
    g_free(self);
    return dir;
}

} // namespace

int main(int argc, char** argv)
{
    Run run;
    // The root is made canonical because serveBundle compares paths as text; a remaining ".." here
    // would make the normalised candidates miss the prefix.
    run.root
        = fs::weakly_canonical(argc > 1 ? fs::path(argv[1]) : executableDir() / ".." / "share" / "quillet" / "Web");
    const fs::path scriptPath = argc > 2
        ? fs::path(argv[2])
        : fs::path(__FILE__).parent_path().parent_path() / "web" / "bench" / "page-bench.js";
    gchar* script = nullptr;
    if (!g_file_get_contents(scriptPath.c_str(), &script, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot read %s\n", scriptPath.c_str());
        return 1;
    }
    // The script's own "return" needs a function around it, and its result is awaited before being
    // turned into text. The newline before the closing brace keeps a final line comment in the
    // script from swallowing it.
    run.script = std::string("return JSON.stringify(await (async () => {\n") + script + "\n})());";
    g_free(script);
    if (!fs::exists(run.root / "index.html")) {
        std::fprintf(stderr, "no built page in %s\n", run.root.c_str());
        return 1;
    }

    gtk_init();
    // An ephemeral session keeps its data in memory, so no cache or storage from an earlier run
    // affects the figures.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "review", nullptr);
    g_signal_connect(content, "script-message-received::review", G_CALLBACK(pageMessage), &run);
    // Both properties can be set only at construction, hence g_object_new rather than a plain
    // constructor and setters.
    run.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", content, nullptr));
    // Drawn as the application's own web view draws.
    quillet::applyWebRenderingPolicy(webkit_web_view_get_settings(run.view));
    WebKitWebContext* context = webkit_web_view_get_context(run.view);
    // The scheme and its security settings must be in place before the page is loaded below, as
    // the page itself comes through this handler.
    webkit_web_context_register_uri_scheme(context, "quillet", serveBundle, &run, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quillet");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillet");

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(run.view));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(run.view, "quillet://bundle/index.html");

    run.loop = g_main_loop_new(nullptr, FALSE);
    // The limit covers page loading and the highlighter's wait as well as the measurements.
    g_timeout_add_seconds(900, giveUp, &run);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(content);
    g_object_unref(session);
    return run.status;
}
