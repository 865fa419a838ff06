/*
 * Marks benchmark milestones at the moment their subject reaches the screen. The widget path waits
 * for a frame tick, then for that frame clock's after-paint signal, and marks there. The web view
 * path runs a script in the page and marks when its answer arrives, along with the page's own
 * milestones moved onto this process's clock. Both carry a heap-allocated record from the request
 * to the final callback, and with tracing off neither allocates one.
 */
#include "window/PaintProbe.h"

#include "core/BenchTrace.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace quillet::PaintProbe {

namespace {

// Allocated by the two entry points and handed on as raw callback data. On the widget path the
// signal closure's destroy notify deletes it; on the web view path codeLineShown takes it into a
// unique_ptr. The handler id is used on the widget path alone.
struct Pending {
    std::string milestone;
    std::string detail;
    gulong handler = 0;
};

void painted(GdkFrameClock* clock, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    BenchTrace::mark(pending->milestone, pending->detail);
    BenchTrace::memory(pending->milestone);
    // Ends the connection after one frame. Dropping the closure deletes pending, so nothing may
    // read it after this line.
    g_signal_handler_disconnect(clock, pending->handler);
}

// Ticks run before the frame is painted, so the handler connected here catches the after-paint of
// the same frame. The return value removes the tick callback, so one request connects one handler.
gboolean ticked(GtkWidget*, GdkFrameClock* clock, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    pending->handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(painted), pending,
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    return G_SOURCE_REMOVE;
}

// Marks the page's own milestones ("page:<name>") at the times they were
// reached: the page's clock is set against this process's by the time the
// answer came back.
void markPageMilestones(const nlohmann::json& answer, gint64 answered)
{
    const auto now = answer.find("now");
    const auto marks = answer.find("marks");
    if (now == answer.end() || !now->is_number() || marks == answer.end() || !marks->is_array()) {
        return;
    }
    for (const auto& entry : *marks) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
            continue;
        }
        // Page times are in milliseconds, monotonic time in microseconds. With now 500 and a mark
        // at 380, before is 120, and the mark lands 120000 microseconds ahead of the answer.
        const double before = now->get<double>() - entry[1].get<double>();
        BenchTrace::markAt(answered - gint64(before * 1000.0), "page:" + entry[0].get<std::string>());
    }
}

void codeLineShown(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    // Read before parsing, so that the work below does not shift the page's milestones.
    const gint64 answered = g_get_monotonic_time();
    gchar* text = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    // With exceptions off, malformed text gives a discarded value and a missing answer gives null;
    // neither is an object, so both end as "-missing".
    const auto answer = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
    g_free(text);
    if (value != nullptr) {
        g_object_unref(value);
    }
    const bool shown = answer.is_object() && answer.value("shown", false);
    BenchTrace::mark(shown ? pending->milestone : pending->milestone + "-missing", pending->detail);
    BenchTrace::memory(pending->milestone);
    if (answer.is_object()) {
        markPageMilestones(answer, answered);
    }
}

} // namespace

void afterNextPaint(GtkWidget* widget, std::string milestone, std::string detail)
{
    if (!BenchTrace::enabled()) {
        return;
    }
    gtk_widget_add_tick_callback(widget, ticked, new Pending{std::move(milestone), std::move(detail)}, nullptr);
}

void afterCodeLine(WebKitWebView* view, const std::string& script, std::string milestone,
                   std::optional<std::string> path)
{
    if (!BenchTrace::enabled() || script.empty()) {
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // No path (the empty text) takes a line of any file.
    g_variant_builder_add(&arguments, "{sv}", "path", g_variant_new_string(path ? path->c_str() : ""));
    // The first code line after a snapshot also brings the page's start.
    g_variant_builder_add(&arguments, "{sv}", "marks", g_variant_new_string(path ? "" : "page"));
    auto* pending = new Pending{std::move(milestone), path.value_or("")};
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, codeLineShown, pending);
}

} // namespace quillet::PaintProbe
