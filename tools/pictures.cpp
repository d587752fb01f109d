/*
 * Paints the icon and the player picture at fixed pixel coordinates with the functions of draw.h.
 * Each public function creates an Image, paints it from the background forwards and returns it.
 * The helpers draw one part each over what is already there, so the order of calls decides what
 * covers what.
 */
#include "pictures.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "draw.h"

namespace quen::tools {

namespace {

constexpr Rgb kWhite{246, 247, 250};
constexpr Rgb kAmber{255, 196, 64};

void draw_speaker(Image& image, Point centre) {
    // The smaller, lighter disc on top leaves a dark rim 2.5 pixels wide.
    fill_circle(image, centre, 24, {58, 62, 74});
    fill_circle(image, centre, 21.5, {96, 101, 116});
    // Holes on a square grid, kept inside the face.
    constexpr double kSpacing = 5.0;
    for (int row = -4; row <= 4; ++row) {
        for (int column = -4; column <= 4; ++column) {
            const double dx = column * kSpacing;
            const double dy = row * kSpacing;
            // The hole at (15, 10) is dropped, since 225 + 100 = 325 exceeds 324, while (15, 5)
            // with 250 stays. A centre within 18 plus the hole's radius of 1.7 keeps clear of the
            // face's edge at 21.5.
            if (dx * dx + dy * dy > 18.0 * 18.0) continue;
            fill_circle(image, {centre.x + dx, centre.y + dy}, 1.7, {34, 36, 44});
        }
    }
}

void draw_play_button(Image& image, Point centre) {
    fill_circle(image, centre, 22, {156, 46, 36});
    fill_circle(image, centre, 19.5, {228, 86, 60});
    // Shifted right so that the triangle looks centred in the disc.
    fill_convex_polygon(image,
                        {{centre.x - 6, centre.y - 11}, {centre.x - 6, centre.y + 11},
                         {centre.x + 12, centre.y}},
                        kWhite);
}

// A tone that swells and dies away, as the demo tune's notes do.
void draw_waveform(Image& image, double left, double right, double middle, double height) {
    std::vector<Point> path;
    // Steps of 0.5 are exact in binary, so whole-number bounds are both reached: 36 to 174 gives
    // 277 points. right must be greater than left, or t divides by zero.
    for (double x = left; x <= right; x += 0.5) {
        const double t = (x - left) / (right - left);
        // Rises over the first twelfth of the width, then decays to e^-3, about 0.05, at the right
        // end.
        const double envelope = std::min(1.0, t * 12.0) * std::exp(-3.0 * t);
        // Subtracted because y grows downwards. The 9.5 turns let the curve end on the middle
        // line.
        const double y = middle - height * envelope * std::sin(2 * std::numbers::pi * 9.5 * t);
        path.push_back({x, y});
    }
    draw_polyline(image, path, 1.8, {112, 240, 172});
}

void draw_screen(Image& image) {
    fill_rounded_rect(image, 27, 21, 183, 73, 7, {120, 126, 140});
    fill_rounded_rect(image, 29, 23, 181, 71, 6, {16, 36, 44});
    draw_text(image, 35, 28, "LORVANE.QUEN", 1, {72, 150, 118});
    draw_waveform(image, 36, 174, 52, 14);
}

void draw_instruction(Image& image) {
    constexpr int kScale = 2;
    constexpr Rgb kShadow{0, 0, 0};
    const int first_width = text_width("APPUYEZ SUR L", kScale);
    const int first_left = (kPlayerPictureSize - first_width) / 2;
    // text_width leaves out the blank column after the last character, here the space, so one font
    // pixel is added back: 28 + 142 + 2 = 172, where the L of the whole line would fall.
    const int key_left = first_left + text_width("APPUYEZ SUR ", kScale) + kScale;
    // The L sits on a little key cap.
    fill_rounded_rect(image, key_left - 5, 155, key_left + 15, 179, 4, {74, 80, 100});
    // The shadow goes first, one pixel right and down, so that the white text covers all but its
    // edge.
    draw_text(image, first_left + 1, 161, "APPUYEZ SUR", kScale, kShadow);
    draw_text(image, first_left, 160, "APPUYEZ SUR", kScale, kWhite);
    draw_text(image, key_left, 160, "L", kScale, kAmber);

    const int second_left = (kPlayerPictureSize - text_width("OU CLIQUEZ", kScale)) / 2;
    draw_text(image, second_left + 1, 187, "OU CLIQUEZ", kScale, kShadow);
    draw_text(image, second_left, 186, "OU CLIQUEZ", kScale, kWhite);
}

}  // namespace

Image draw_icon() {
    // The player sets the icon without a mask, so every pixel shows: the
    // tile fills the whole square rather than leaving light corners.
    Image icon(kIconSize, kIconSize, {36, 64, 150});
    fill_rounded_rect(icon, 1.5, 1.5, 30.5, 30.5, 6, {58, 96, 200});
    // Negative angles turn counter-clockwise on screen, which raises the right end of the note
    // heads.
    const double tilt = -0.45;
    fill_ellipse(icon, {10.5, 23.5}, 4.2, 3.0, tilt, kWhite);
    fill_ellipse(icon, {22.0, 21.0}, 4.2, 3.0, tilt, kWhite);
    fill_convex_polygon(icon, {{13.0, 8.5}, {15.2, 8.5}, {15.2, 23.0}, {13.0, 23.0}}, kWhite);
    fill_convex_polygon(icon, {{24.5, 6.0}, {26.7, 6.0}, {26.7, 20.5}, {24.5, 20.5}}, kWhite);
    // The beam spans the outer sides of both stems and covers their tops, so its x values must
    // follow theirs.
    fill_convex_polygon(icon, {{13.0, 8.5}, {26.7, 5.0}, {26.7, 9.5}, {13.0, 13.0}}, kWhite);
    return icon;
}

Image draw_player_picture() {
    Image picture(kPlayerPictureSize, kPlayerPictureSize);
    fill_vertical_gradient(picture, {34, 40, 64}, {12, 14, 24});
    // Reaches 2 pixels further right and 4 further down than the body painted next, and only that
    // strip stays visible.
    fill_rounded_rect(picture, 17, 14, 199, 154, 16, {6, 7, 12});  // shadow
    fill_rounded_rect(picture, 13, 9, 197, 150, 16, {150, 156, 170});
    fill_rounded_rect(picture, 15, 11, 195, 148, 14.5, {214, 218, 228});
    draw_screen(picture);
    // The speakers' centres lie evenly about the middle of the picture: (52 + 158) / 2 = 105.
    draw_speaker(picture, {52, 111});
    draw_speaker(picture, {158, 111});
    draw_play_button(picture, {105, 111});
    draw_instruction(picture);
    return picture;
}

}  // namespace quen::tools
