#include "window/WebRenderingPolicy.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace quillet {

namespace {

// The renderer of an OpenGL context made on the default display, or nothing
// when the display has no OpenGL at all.
std::optional<std::string> displayGLRenderer()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (context == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::string> renderer;
    if (gdk_gl_context_realize(context, &error)) {
        // The current context may be held only by being current (a closed
        // window's renderer): making ours current would free it.
        GdkGLContext* previous = gdk_gl_context_get_current();
        if (previous != nullptr) {
            g_object_ref(previous);
        }
        gdk_gl_context_make_current(context);
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
            renderer = name;
        }
        if (previous != nullptr) {
            gdk_gl_context_make_current(previous);
            g_object_unref(previous);
        } else {
            gdk_gl_context_clear_current();
        }
    }
    g_clear_error(&error);
    g_object_unref(context);
    return renderer;
}

// One answer per run: the display does not change its renderer.
bool displayRasterizesInSoftware()
{
    static const bool software = [] {
        const auto renderer = displayGLRenderer();
        return renderer && isSoftwareGLRenderer(*renderer);
    }();
    return software;
}

bool drawsWithoutCompositing()
{
    if (const char* choice = std::getenv("QUILLET_WEB_ACCELERATION")) {
        const std::string_view value(choice);
        if (value == "never") {
            return true;
        }
        if (value == "always") {
            return false;
        }
    }
    // Without OpenGL the web view draws in software anyway.
    return displayRasterizesInSoftware();
}

} // namespace

bool isSoftwareGLRenderer(std::string_view renderer)
{
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"}) {
        if (lower.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void applyWebRenderingPolicy(WebKitSettings* settings)
{
    // One answer per run: the display does not change its renderer.
    static const bool withoutCompositing = drawsWithoutCompositing();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     withoutCompositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

void applyWindowRenderingPolicy()
{
    if (g_getenv("GSK_RENDERER") != nullptr || !displayRasterizesInSoftware()) {
        return;
    }
    // GTK reads the variable when a window first needs a renderer.
    g_setenv("GSK_RENDERER", "cairo", TRUE);
}

} // namespace quillet
