#include "window/WebRenderingPolicy.h"

#include "WebViewTestSupport.h"
#include "support/RowNames.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using quillet::test::PrintTo;

struct RendererRow {
    std::string name;
    std::string renderer;
    bool software;
};

class RendererNames : public testing::TestWithParam<RendererRow> {};

TEST_P(RendererNames, SoftwareRasterizersAreRecognised)
{
    EXPECT_EQ(quillet::isSoftwareGLRenderer(GetParam().renderer), GetParam().software);
}

INSTANTIATE_TEST_SUITE_P(
    WebRenderingPolicy, RendererNames,
    testing::Values(RendererRow{"Llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
                    RendererRow{"Softpipe", "softpipe", true}, RendererRow{"ClassicSwrast", "Mesa DRI swrast", true},
                    RendererRow{"SwiftShader", "SwiftShader Device (Subzero)", true},
                    RendererRow{"UpperCase", "LLVMPIPE (LLVM 16.0.6, 128 bits)", true},
                    // A hardware driver built with LLVM names LLVM without being software.
                    RendererRow{"RadeonBuiltWithLLVM",
                                "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
                    RendererRow{"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                    RendererRow{"Nvidia", "NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                    RendererRow{"VirtualGPU", "virgl (NVIDIA GeForce GTX 1080)", false},
                    RendererRow{"Empty", "", false}),
    quillet::test::rowName);

} // namespace

namespace {

// The virtual display of the test runs draws OpenGL with llvmpipe: the
// windows then draw with cairo, unless the user chose a renderer. Each test
// runs in its own process, so the variable set here goes nowhere else.
struct WindowRendererRow {
    std::string name;
    const char* chosenByUser; // GSK_RENDERER before the start, or none
    std::string drawnWith;
};

class WindowRenderer : public testing::TestWithParam<WindowRendererRow> {};

TEST_P(WindowRenderer, OnASoftwareRasterizer)
{
    quillet::test::ensureGtk();
    if (GetParam().chosenByUser != nullptr) {
        g_setenv("GSK_RENDERER", GetParam().chosenByUser, TRUE);
    } else {
        g_unsetenv("GSK_RENDERER");
    }
    quillet::applyWindowRenderingPolicy();
    const char* renderer = g_getenv("GSK_RENDERER");
    EXPECT_EQ(renderer != nullptr ? std::string(renderer) : std::string(), GetParam().drawnWith);
}

INSTANTIATE_TEST_SUITE_P(WindowRenderingPolicy, WindowRenderer,
                         testing::Values(WindowRendererRow{"NoChoiceDrawsWithCairo", nullptr, "cairo"},
                                         WindowRendererRow{"TheUsersOpenGLChoiceIsKept", "gl", "gl"},
                                         WindowRendererRow{"TheUsersVulkanChoiceIsKept", "vulkan", "vulkan"}),
                         quillet::test::rowName);

} // namespace

namespace {

// The web view's policy asks the display's OpenGL for its renderer once, at
// the first web view. By then a closed window's OpenGL renderer may have
// left its context current, held by nothing else: the probe must give it
// back as it found it, not free it by making its own context current.
TEST(WebRenderingPolicy, ProbingOpenGLAfterAnOpenGLWindowClosedLeavesItsContextAlone)
{
    g_setenv("GSK_RENDERER", "gl", TRUE);
    quillet::test::ensureGtk();
    {
        Gtk::Window window;
        window.set_default_size(200, 100);
        window.present();
        quillet::test::waitForFrames(window, 3);
    }
    ASSERT_TRUE(quillet::test::waitForLoopTurn());
    WebKitSettings* settings = webkit_settings_new();
    quillet::applyWebRenderingPolicy(settings);
    g_object_unref(settings);
    // A context freed while current fails on the next one made current.
    Gtk::Window next;
    next.present();
    quillet::test::waitForFrames(next, 3);
}

} // namespace
