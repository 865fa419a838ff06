#pragma once

// Where the benchmark's milestones (core/BenchTrace.h) meet the screen: a
// milestone is marked once what it names has been painted. Each probe does
// nothing unless tracing is on.

#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace quillet::PaintProbe {

// Marks `milestone` after the next frame of the widget's window has been
// painted (once the widget is mapped, if it is not yet).
void afterNextPaint(GtkWidget* widget, std::string milestone, std::string detail = {});

// Marks `milestone` once the page shows a code line on screen: of the file
// `path`, or of any file. `script` is the page build's probe
// (web/src/native/codeLine.ts); without it nothing is marked.
void afterCodeLine(WebKitWebView* view, const std::string& script, std::string milestone,
                   std::optional<std::string> path);

} // namespace quillet::PaintProbe
