#pragma once

#include <QColor>

// Text colours that stay readable on whatever window colour the desktop's palette brings.
namespace contrast {

// The least contrast that the usual accessibility guidelines ask of body text.
inline constexpr double kMinimum = 4.5;

// WCAG relative luminance, 0 (black) to 1 (white).
double luminance(const QColor& colour);
// WCAG contrast ratio of two colours, 1 to 21, in either order.
double ratio(const QColor& a, const QColor& b);

// The colour itself where it reaches kMinimum on the background; otherwise the same hue made
// lighter (or, on a background too mid-toned for any lighter shade, darker) until it reaches
// kMinimum with a tenth to spare: the edges of small antialiased glyphs come out paler than
// their colour, and the text as drawn must still reach the minimum.
QColor readable(const QColor& colour, const QColor& background);

} // namespace contrast
