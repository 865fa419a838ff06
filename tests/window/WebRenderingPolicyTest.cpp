#include "window/WebRenderingPolicy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct RendererRow {
    std::string name;
    std::string renderer;
    bool software;

    friend void PrintTo(const RendererRow& row, std::ostream* out) { *out << row.name; }
};

class RendererNames : public testing::TestWithParam<RendererRow> { };

TEST_P(RendererNames, SoftwareRasterizersAreRecognised)
{
    EXPECT_EQ(quillet::isSoftwareGLRenderer(GetParam().renderer), GetParam().software);
}

INSTANTIATE_TEST_SUITE_P(WebRenderingPolicy, RendererNames,
    testing::Values(
        RendererRow {"Llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        RendererRow {"Softpipe", "softpipe", true},
        RendererRow {"ClassicSwrast", "Mesa DRI swrast", true},
        RendererRow {"SwiftShader", "SwiftShader Device (Subzero)", true},
        RendererRow {"UpperCase", "LLVMPIPE (LLVM 16.0.6, 128 bits)", true},
        // A hardware driver built with LLVM names LLVM without being software.
        RendererRow {"RadeonBuiltWithLLVM", "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        RendererRow {"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        RendererRow {"Nvidia", "NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        RendererRow {"VirtualGPU", "virgl (NVIDIA GeForce GTX 1080)", false},
        RendererRow {"Empty", "", false}),
    [](const testing::TestParamInfo<RendererRow>& info) { return info.param.name; });

} // namespace
