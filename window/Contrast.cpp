#include "window/Contrast.h"

#include <algorithm>
#include <cmath>

namespace contrast {

namespace {
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Lightness steps of one per cent: fine enough to stop close to the threshold, and at most a
// hundred tries.
constexpr float kStep = 0.01f;
constexpr int kSteps = 100;
constexpr double kTarget = kMinimum * 1.1;
} // namespace

double luminance(const QColor& colour) {
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable(const QColor& colour, const QColor& background) {
    if (ratio(colour, background) >= kMinimum)
        return colour;
    const QColor hsl = colour.toHsl();
    const float hue = hsl.hslHueF();
    const float saturation = hsl.hslSaturationF();
    const float start = hsl.lightnessF();
    QColor best = colour;
    double bestRatio = ratio(colour, background);
    for (const float direction : {kStep, -kStep}) {
        for (int i = 1; i <= kSteps; ++i) {
            const float l = std::clamp(start + direction * float(i), 0.0f, 1.0f);
            const QColor shade = QColor::fromHslF(hue, saturation, l).toRgb();
            const double r = ratio(shade, background);
            if (r >= kTarget)
                return shade;
            if (r > bestRatio)
                best = shade, bestRatio = r;
            if (l == 0.0f || l == 1.0f)
                break;
        }
    }
    // White or black stand out by at least 4.58:1 from any colour, so the best shade found is
    // always above the minimum, only not by the margin.
    return best;
}

} // namespace contrast
