#pragma once

#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace quillet {

// Whether an OpenGL renderer name is a software rasterizer (Mesa's llvmpipe
// or softpipe, or another that names itself so).
bool isSoftwareGLRenderer(std::string_view renderer);

// Chooses how the web view draws. Composited drawing goes through OpenGL;
// on a software rasterizer that runs every layer through the CPU a second
// time and competes with the page for the cores, so the view then draws
// without compositing, as a browser does on a machine with no usable GPU.
// QUILLET_WEB_ACCELERATION=always|never overrides the choice.
void applyWebRenderingPolicy(WebKitSettings* settings);

// Chooses how GTK draws the application's windows; called once GTK has
// started and before the first window is shown. GTK's OpenGL renderer on a
// software rasterizer spends most of a second of the main loop on each new
// window's first frame and holds a hundred megabytes more, so there the
// windows draw with cairo. A GSK_RENDERER set by the user is kept.
void applyWindowRenderingPolicy();

} // namespace quillet
