// Drawing on an Image: filled shapes with smoothed edges, and pixel text.
//
// Shapes are given in pixel coordinates where pixel (x, y) covers the square
// [x, x + 1) x [y, y + 1). Each pixel is blended with the shape's colour by the
// share of a 4 x 4 grid of sample points that falls inside the shape, which
// smooths the edges without any floating-point accumulation between pixels, so
// the output is the same on every run.
#pragma once

#include <string_view>
#include <vector>

#include "bmp.h"
#include "pixel_font.h"

namespace quen::tools {

struct Point {
    double x = 0;
    double y = 0;
};

Rgb mix(Rgb from, Rgb to, double share);

// Rows from top to bottom shade evenly from `top` to `bottom`.
void fill_vertical_gradient(Image& image, Rgb top, Rgb bottom);

void fill_rounded_rect(Image& image, double left, double top, double right, double bottom,
                       double radius, Rgb colour);
void fill_circle(Image& image, Point centre, double radius, Rgb colour);
// An ellipse with half-axes rx, ry, turned by `angle` radians (clockwise on screen).
void fill_ellipse(Image& image, Point centre, double rx, double ry, double angle, Rgb colour);
// A convex polygon; the corners may go round either way.
void fill_convex_polygon(Image& image, const std::vector<Point>& corners, Rgb colour);
// A path of straight pieces with round joints and ends, blended as one shape
// so that the joints are not drawn twice.
void draw_polyline(Image& image, const std::vector<Point>& path, double width, Rgb colour);

// Text in the built-in 5 x 7 pixel font, each font pixel drawn as a
// scale x scale block, one blank column between letters. Knows A-Z, 0-9,
// space and ! . ' - : /; throws std::invalid_argument for anything else.
void draw_text(Image& image, int left, int top, std::string_view text, int scale, Rgb colour);
int text_width(std::string_view text, int scale);

}  // namespace quen::tools
