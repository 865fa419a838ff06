#pragma once

// Pictures of windows for a reviewer's eye, written only when a test's
// environment variable names a folder: frames run until what changed is
// laid out and drawn, then the window (or a part of it) is rendered to a PNG
// file.

#include "core/MainLoop.h"

#include <gtk/gtk.h>
#include <gtkmm/native.h>
#include <gtkmm/window.h>

#include <chrono>
#include <string>

namespace quillet::test {

// Runs the main loop through `frames` frames of the window.
inline void waitForFrames(Gtk::Window& window, int frames)
{
    int seen = 0;
    const guint tick = window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ++seen < frames; });
    if (!runMainLoopUntil([&] { return seen >= frames; }, std::chrono::seconds(10))) {
        window.remove_tick_callback(tick);
    }
}

// Renders `widget` (a window, or a part of one) as it is now into `path`;
// false if nothing was drawn or the file could not be written.
inline bool renderWidgetPicture(Gtk::Widget& widget, const std::string& path)
{
    const int width = widget.get_width();
    const int height = widget.get_height();
    if (width <= 0 || height <= 0 || widget.get_native() == nullptr) {
        return false;
    }
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (node == nullptr) {
        // Nothing drawn yet.
        return false;
    }
    GskRenderer* renderer = gtk_native_get_renderer(widget.get_native()->gobj());
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    const bool saved = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    gsk_render_node_unref(node);
    return saved;
}

// Renders the window into `path` once it has drawn something, waiting a few
// frames at most.
inline bool saveWindowPicture(Gtk::Window& window, const std::string& path)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (renderWidgetPicture(window, path)) {
            return true;
        }
        waitForFrames(window, 2);
    }
    return false;
}

} // namespace quillet::test
