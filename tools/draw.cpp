/*
 * Blends smooth-edged shapes into an Image and stamps pixel text onto it. Each shape function
 * works out a bounding box and a test for whether a point lies inside, and hands both to
 * fill_shape, which samples the pixels of that box and mixes the colour in through mix. The
 * gradient and the text skip the sampling and set whole pixels. Nothing is kept between calls, so
 * later shapes simply cover or blend with what the image already holds.
 */
#include "draw.h"

#include "pixel_font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quen::tools {

namespace {

constexpr int kGrid = 4;  // sample points per pixel along each axis

// Blends `colour` into every pixel of the box by the share of its sample
// points for which `inside` holds.
template <typename Inside>
void fill_shape(Image& image, double left, double top, double right, double bottom, Rgb colour,
                Inside inside) {
    // Clipping keeps image.at within the image, which it requires. A box wholly outside leaves an
    // empty range: with left = 10 in an image 8 wide, x0 is 10 and x1 is 7, so nothing is drawn.
    const int x0 = std::max(0, int(std::floor(left)));
    const int y0 = std::max(0, int(std::floor(top)));
    const int x1 = std::min(image.width() - 1, int(std::ceil(right)));
    const int y1 = std::min(image.height() - 1, int(std::ceil(bottom)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            int hits = 0;
            // The half step centres the points in their cells, at offsets 0.125, 0.375, 0.625 and
            // 0.875 on each axis.
            for (int sy = 0; sy < kGrid; ++sy)
                for (int sx = 0; sx < kGrid; ++sx)
                    if (inside(x + (sx + 0.5) / kGrid, y + (sy + 0.5) / kGrid)) ++hits;
            // With 8 of 16 points inside, black blended with white gives 127.5, rounded to 128.
            // Pixels without a hit are left untouched, so a box larger than its shape does no
            // harm.
            if (hits > 0) image.set(x, y, mix(image.at(x, y), colour, double(hits) / (kGrid * kGrid)));
        }
    }
}

uint8_t lerp_channel(uint8_t from, uint8_t to, double share) {
    return uint8_t(std::lround(from + (double(to) - double(from)) * share));
}

// The sign tells on which side of the line from a to b the point lies, and zero means on the line.
// From (0, 0) to (4, 0), the point (1, 2) gives 8; as y grows downwards, positive is below that
// edge on screen.
double cross(Point a, Point b, double x, double y) {
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

double distance_to_segment(Point a, Point b, double x, double y) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length_squared = dx * dx + dy * dy;
    // A segment of no length would divide by zero, so t stays 0 and the distance is taken to a.
    double t = length_squared > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length_squared : 0.0;
    // Clamping measures points past an end from that end, which makes line ends round. From (0, 0)
    // to (10, 0), the point (13, 4) has t = 1.3, clamped to 1, and distance 5.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

}  // namespace

Rgb mix(Rgb from, Rgb to, double share) {
    return {lerp_channel(from.r, to.r, share), lerp_channel(from.g, to.g, share),
            lerp_channel(from.b, to.b, share)};
}

void fill_vertical_gradient(Image& image, Rgb top, Rgb bottom) {
    // An image one row high would otherwise divide by zero; its row gets the top colour.
    const int last = std::max(1, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        const Rgb colour = mix(top, bottom, double(y) / last);
        for (int x = 0; x < image.width(); ++x) image.set(x, y, colour);
    }
}

void fill_rounded_rect(Image& image, double left, double top, double right, double bottom,
                       double radius, Rgb colour) {
    // For a box from 0 to 20 on both axes and radius 5, the point (1, 1) has dx = dy = 4, and 32 >
    // 25 puts it outside the corner. The point (1, 10) has dy = 0, and 16 <= 25 keeps it inside.
    fill_shape(image, left, top, right, bottom, colour, [=](double x, double y) {
        if (x < left || x > right || y < top || y > bottom) return false;
        // Distance from the inner rectangle whose corners are the arc centres.
        const double dx = std::max({left + radius - x, 0.0, x - (right - radius)});
        const double dy = std::max({top + radius - y, 0.0, y - (bottom - radius)});
        return dx * dx + dy * dy <= radius * radius;
    });
}

void fill_circle(Image& image, Point centre, double radius, Rgb colour) {
    fill_shape(image, centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius,
               colour, [=](double x, double y) {
                   const double dx = x - centre.x;
                   const double dy = y - centre.y;
                   return dx * dx + dy * dy <= radius * radius;
               });
}

void fill_ellipse(Image& image, Point centre, double rx, double ry, double angle, Rgb colour) {
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    // A square reaching the longer half-axis each way holds the ellipse at any angle.
    const double reach = std::max(rx, ry);
    fill_shape(image, centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach, colour,
               [=](double x, double y) {
                   // Turn the point back into the ellipse's own axes.
                   const double u = ((x - centre.x) * cosine + (y - centre.y) * sine) / rx;
                   const double v = (-(x - centre.x) * sine + (y - centre.y) * cosine) / ry;
                   // Dividing by the half-axes turned the ellipse into a unit circle, so neither
                   // may be zero. With rx = 10, ry = 5 and a quarter turn, a point 8 below the
                   // centre has u = 0.8 and v = 0, so it is inside.
                   return u * u + v * v <= 1.0;
               });
}

void fill_convex_polygon(Image& image, const std::vector<Point>& corners, Rgb colour) {
    // This must come before corners[0] is read below.
    if (corners.size() < 3) throw std::invalid_argument("a polygon needs three corners");
    double twice_area = 0;
    double left = corners[0].x, right = left, top = corners[0].y, bottom = top;
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point a = corners[i];
        const Point b = corners[(i + 1) % corners.size()];
        // Summed over all edges, this is twice the signed area. The corners (0, 0), (4, 0), (4, 3)
        // give 12, and the same corners in reverse give -12.
        twice_area += a.x * b.y - b.x * a.y;
        left = std::min(left, a.x);
        right = std::max(right, a.x);
        top = std::min(top, a.y);
        bottom = std::max(bottom, a.y);
    }
    // Multiplying by this sign makes inner points give values of zero or more, whichever way the
    // corners go round.
    const double orientation = twice_area >= 0 ? 1.0 : -1.0;
    // A point is inside when no edge has it on the outer side. That holds only for convex shapes;
    // a concave one would lose parts of its area.
    fill_shape(image, left, top, right, bottom, colour, [&](double x, double y) {
        for (size_t i = 0; i < corners.size(); ++i)
            if (orientation * cross(corners[i], corners[(i + 1) % corners.size()], x, y) < 0)
                return false;
        return true;
    });
}

void draw_polyline(Image& image, const std::vector<Point>& path, double width, Rgb colour) {
    if (path.empty()) return;
    const double half = width / 2;
    double left = path[0].x, right = left, top = path[0].y, bottom = top;
    for (const Point& p : path) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // The box around the points is widened by half the line width, or the outer half of the stroke
    // would be cut off.
    fill_shape(image, left - half, top - half, right + half, bottom + half, colour,
               [&](double x, double y) {
                   // One point makes no segment for the loop below, so it is drawn as a round dot.
                   if (path.size() == 1) return std::hypot(x - path[0].x, y - path[0].y) <= half;
                   for (size_t i = 0; i + 1 < path.size(); ++i)
                       if (distance_to_segment(path[i], path[i + 1], x, y) <= half) return true;
                   return false;
               });
}

int text_width(std::string_view text, int scale) {
    if (text.empty()) return 0;
    // The last letter has no blank column after it, hence the - 1. With an advance of 6, three
    // letters at scale 2 take (3 * 6 - 1) * 2 = 34 pixels.
    return (int(text.size()) * font::kGlyphAdvance - 1) * scale;
}

void draw_text(Image& image, int left, int top, std::string_view text, int scale, Rgb colour) {
    int x = left;
    for (char letter : text) {
        // The lookup happens letter by letter, so letters before an unknown one are already drawn
        // when the exception leaves.
        const font::GlyphRows* rows = font::glyph_rows(letter);
        if (rows == nullptr)
            throw std::invalid_argument(std::string("the pixel font has no glyph for '") + letter + "'");
        for (int row = 0; row < font::kFontHeight; ++row)
            for (int column = 0; column < font::kGlyphWidth; ++column)
                if ((*rows)[size_t(row)][column] == '#')
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            image.set(x + column * scale + dx, top + row * scale + dy, colour);
        x += font::kGlyphAdvance * scale;
    }
}

}  // namespace quen::tools
