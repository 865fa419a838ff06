#pragma once

// Pictures of windows for a reviewer's eye: frames run until what changed
// is laid out and drawn, then the window (or a part of it) is rendered to a
// PNG file. Every run draws and checks them; they are kept only where a
// test's environment variable names a folder.

#include "support/TempFolder.h"
#include "support/Wait.h"

#include <gtk/gtk.h>
#include <gtkmm/native.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test {

// Where a test writes its pictures: the folder `variable` names, kept, or
// else a temporary folder removed with the test.
class PictureFolder {
public:
    explicit PictureFolder(const char* variable)
    {
        const char* named = g_getenv(variable);
        if (named != nullptr && *named != '\0') {
            g_mkdir_with_parents(named, 0700);
            m_path = named;
        } else {
            m_scratch.emplace("quillet-pictures-XXXXXX");
            m_path = m_scratch->path().string();
        }
    }

    const std::string& path() const noexcept { return m_path; }

private:
    std::optional<TempFolder> m_scratch;
    std::string m_path;
};

// What a picture shows, in the few figures a test checks: its size, its mean
// luminance (0 black to 1 white) and how many of its pixels differ from the
// first one, which tells a drawn window from an empty surface.
struct PictureFigures {
    int width = 0;
    int height = 0;
    double luminance = 0;
    std::size_t pixelsUnlikeTheFirst = 0;
};

inline std::optional<PictureFigures> readPicture(const std::string& path)
{
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
    if (texture == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    PictureFigures figures;
    figures.width = gdk_texture_get_width(texture);
    figures.height = gdk_texture_get_height(texture);
    const std::size_t stride = static_cast<std::size_t>(figures.width) * 4;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(figures.height));
    // GDK_MEMORY_DEFAULT: blue, green, red and alpha bytes, premultiplied.
    gdk_texture_download(texture, pixels.data(), stride);
    g_object_unref(texture);
    if (pixels.empty()) {
        return figures;
    }
    double sum = 0;
    for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
        sum += (0.0722 * pixels[at] + 0.7152 * pixels[at + 1] + 0.2126 * pixels[at + 2]) / 255.0;
        if (!std::equal(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                        pixels.begin() + static_cast<std::ptrdiff_t>(at + 4), pixels.begin())) {
            ++figures.pixelsUnlikeTheFirst;
        }
    }
    figures.luminance = sum / static_cast<double>(pixels.size() / 4);
    return figures;
}

// Fails the test unless the picture at `path` shows a drawn window: read
// back, the size it was drawn at, not one colour throughout. Gives the
// picture's figures when it could be read.
inline std::optional<PictureFigures> expectDrawn(const std::string& path)
{
    const auto figures = readPicture(path);
    if (!figures) {
        ADD_FAILURE() << path << " could not be read";
        return std::nullopt;
    }
    EXPECT_GT(figures->width, 0) << path;
    EXPECT_GT(figures->height, 0) << path;
    // Text, lines and icons make many pixels unlike the background.
    EXPECT_GT(figures->pixelsUnlikeTheFirst, static_cast<std::size_t>(figures->width)) << path << " is one colour";
    return figures;
}

// Fails the test unless both pictures are drawn and the dark one is darker
// than the light one: the appearance reached what was drawn.
inline void expectLightAndDarkDrawn(const std::string& light, const std::string& dark)
{
    const auto lightFigures = expectDrawn(light);
    const auto darkFigures = expectDrawn(dark);
    if (lightFigures && darkFigures) {
        EXPECT_LT(darkFigures->luminance + 0.2, lightFigures->luminance) << dark << " is not darker than " << light;
    }
}

// A window that draws no frame in this long draws none at all.
inline constexpr std::chrono::milliseconds kFrameDeadline = std::chrono::seconds(10);

// Runs the main loop through `frames` frames of the widget's window (a
// mapped widget: an unmapped one has no frame clock to count), so that list
// views lay out and bind their rows.
inline void waitForFrames(Gtk::Widget& widget, int frames = 2)
{
    int seen = 0;
    const guint tick = widget.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ++seen < frames; });
    if (auto drawn = waitUntil(
            "the window drew " + std::to_string(frames) + " frames", [&] { return seen >= frames; }, kFrameDeadline);
        !drawn) {
        widget.remove_tick_callback(tick);
        ADD_FAILURE() << drawn.message();
    }
}

// Runs the main loop until the widget is mapped and laid out, then through a
// few of its frames, so what changed last is drawn.
inline void waitUntilDrawn(Gtk::Widget& widget, int frames = 4)
{
    if (auto mapped = waitUntil(
            "the widget was mapped and laid out", [&] { return widget.get_mapped() && widget.get_width() > 0; },
            kFrameDeadline);
        !mapped) {
        ADD_FAILURE() << mapped.message();
        return;
    }
    waitForFrames(widget, frames);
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
// frames at most. The picture is taken as a frame has been painted: between
// frames a widget may wait for its allocation (a long text laid out over
// many frames resizes its scroll bars), and GTK refuses to draw it.
inline bool saveWindowPicture(Gtk::Window& window, const std::string& path)
{
    struct Shot {
        Gtk::Window* window;
        const std::string* path;
        bool taken = false;
        bool saved = false;
    };
    for (int attempt = 0; attempt < 10; ++attempt) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
        if (clock == nullptr) {
            return false;
        }
        Shot shot{&window, &path};
        const gulong painted = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                                    auto* shot = static_cast<Shot*>(data);
                                                    if (!shot->taken) {
                                                        shot->taken = true;
                                                        shot->saved = renderWidgetPicture(*shot->window, *shot->path);
                                                    }
                                                }),
                                                &shot);
        window.queue_draw();
        const auto taken = waitUntil(
            "the window painted a frame", [&] { return shot.taken; }, kFrameDeadline);
        g_signal_handler_disconnect(clock, painted);
        if (shot.saved) {
            return true;
        }
        if (!taken) {
            ADD_FAILURE() << taken.message();
            return false;
        }
    }
    return false;
}

// Runs `draw` in the light appearance, then in the dark one (`dark` says
// which), and gives the appearance back as it was, even when `draw` fails.
inline void inBothAppearances(const std::function<void(bool dark)>& draw)
{
    const auto settings = Gtk::Settings::get_default();
    struct Restore {
        Glib::RefPtr<Gtk::Settings> settings;
        bool dark;
        ~Restore() { settings->property_gtk_application_prefer_dark_theme() = dark; }
    } restore{settings, settings->property_gtk_application_prefer_dark_theme().get_value()};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        settings->property_gtk_application_prefer_dark_theme() = dark;
        draw(dark);
    }
}

} // namespace quillet::test
