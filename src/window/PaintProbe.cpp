#include "window/PaintProbe.h"

#include "core/BenchTrace.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

namespace quillet::PaintProbe {

namespace {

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
    g_signal_handler_disconnect(clock, pending->handler);
}

gboolean ticked(GtkWidget*, GdkFrameClock* clock, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    pending->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(painted), pending,
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    return G_SOURCE_REMOVE;
}

// Waits frame by frame until a code line of the file (or of any file) lies
// in the viewport, then one frame more: that frame starts once the line has
// been painted.
constexpr const char* kCodeLineScript = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const shown = () => {
  const hosts = path === '' ? document.querySelectorAll('diffs-container')
    : [document.querySelector(`[data-file-header="${CSS.escape(path)}"]`)?.closest('diffs-container')];
  for (const host of hosts) {
    const line = host?.shadowRoot?.querySelector('[data-line]');
    if (line == null) continue;
    const r = line.getBoundingClientRect();
    if (r.bottom > 0 && r.top < window.innerHeight) return true;
  }
  return false;
};
for (let i = 0; i < 20000 && !shown(); i += 1) await frame();
await frame();
return shown();
)JS";

void codeLineShown(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    const bool shown = value != nullptr && jsc_value_to_boolean(value);
    if (value != nullptr) {
        g_object_unref(value);
    }
    BenchTrace::mark(shown ? pending->milestone : pending->milestone + "-missing", pending->detail);
    BenchTrace::memory(pending->milestone);
}

} // namespace

void afterNextPaint(GtkWidget* widget, std::string milestone, std::string detail)
{
    if (!BenchTrace::enabled()) {
        return;
    }
    gtk_widget_add_tick_callback(widget, ticked, new Pending{std::move(milestone), std::move(detail)}, nullptr);
}

void afterCodeLine(WebKitWebView* view, std::string milestone, std::optional<std::string> path)
{
    if (!BenchTrace::enabled()) {
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // No path (the empty text) takes a line of any file.
    g_variant_builder_add(&arguments, "{sv}", "path", g_variant_new_string(path ? path->c_str() : ""));
    auto* pending = new Pending{std::move(milestone), path.value_or("")};
    webkit_web_view_call_async_javascript_function(view, kCodeLineScript, -1, g_variant_builder_end(&arguments),
        nullptr, nullptr, nullptr, codeLineShown, pending);
}

} // namespace quillet::PaintProbe
