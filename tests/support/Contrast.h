#pragma once

// WCAG 2 contrast of colours as drawn: relative luminance of sRGB colours,
// the ratio of two of them, and a translucent colour laid over another.
// Channels run from 0 to 1. The thresholds are WCAG AA's: 4.5 for text,
// 3 for large text (24 px, or 18.66 px bold) and for icons and marks.

#include <algorithm>
#include <cmath>

namespace quillet::test {

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
};

inline constexpr double kTextContrast = 4.5;
inline constexpr double kLargeTextContrast = 3.0;
inline constexpr double kIconContrast = 3.0;

inline double relativeLuminance(const Colour& c)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

inline double contrastRatio(const Colour& a, const Colour& b)
{
    const double x = relativeLuminance(a);
    const double y = relativeLuminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// `top` with opacity `alpha` laid over the opaque `bottom`.
inline Colour over(const Colour& top, double alpha, const Colour& bottom)
{
    return {top.red * alpha + bottom.red * (1 - alpha), top.green * alpha + bottom.green * (1 - alpha),
            top.blue * alpha + bottom.blue * (1 - alpha)};
}

} // namespace quillet::test
