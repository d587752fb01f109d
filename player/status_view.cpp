/*
 * Paints the status band at the bottom of the window, straight onto the screen surface, which the
 * caller then flips. draw_status fills the band first, because draw_text sets only the pixels of
 * the letters and relies on that clean ground. Text goes through font_text before it is drawn, so
 * that it fits its line. No state is kept between frames: what appears depends only on the
 * StatusView passed in.
 */
#include "status_view.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "pixel_font.h"

namespace quen::player {
namespace {

// Must equal kWindowSize in player.h. The window is square, so fill_band also takes this as its
// height.
constexpr int kWidth = 210;
constexpr int kMargin = 8;
constexpr int kTitleScale = 2;
// The added 1 lets the blank column after the last letter run into the margin; the title's gap is
// kTitleScale wide.
constexpr size_t kLineLetters = size_t((kWidth - 2 * kMargin + 1) / font::kGlyphAdvance);
constexpr size_t kTitleLetters = size_t((kWidth - 2 * kMargin + kTitleScale) / (font::kGlyphAdvance * kTitleScale));

struct Colour {
    Uint8 r, g, b;
};
constexpr Colour kText{255, 255, 255};
constexpr Colour kBarDone{255, 196, 64};
constexpr Colour kBarLeft{96, 96, 96};

Uint32 map(SDL_Surface* screen, Colour colour) { return SDL_MapRGB(screen->format, colour.r, colour.g, colour.b); }

void fill(SDL_Surface* screen, int x, int y, int width, int height, Colour colour) {
    SDL_Rect rect = {Sint16(x), Sint16(y), Uint16(width), Uint16(height)};
    SDL_FillRect(screen, &rect, map(screen, colour));
}

// Opaque, so that no text of the picture shows through the band's own.
void fill_band(SDL_Surface* screen) {
    fill(screen, 0, kBandTop, kWidth, kWidth - kBandTop, {kBandColour[0], kBandColour[1], kBandColour[2]});
}

void draw_text(SDL_Surface* screen, int left, int top, const std::string& text, int scale) {
    int x = left;
    for (char letter : text) {
        if (const font::GlyphRows* rows = font::glyph_rows(letter)) {
            for (int row = 0; row < font::kFontHeight; ++row)
                for (int column = 0; column < font::kGlyphWidth; ++column)
                    if ((*rows)[size_t(row)][column] == '#')
                        fill(screen, x + column * scale, top + row * scale, scale, scale, kText);
        }
        // A letter without a glyph still advances, leaving a blank.
        x += font::kGlyphAdvance * scale;
    }
}

void draw_progress(SDL_Surface* screen, int top, uint64_t played, uint64_t total) {
    constexpr int kBarWidth = kWidth - 2 * kMargin;
    // Half of the samples played gives 194 / 2 = 97 pixels. Capping played at total keeps the
    // remaining width from going negative, which fill would turn into a huge Uint16; an empty
    // total must not be divided by.
    const int done = total == 0 ? 0 : int(std::min<uint64_t>(played, total) * kBarWidth / total);
    fill(screen, kMargin, top, done, 5, kBarDone);
    fill(screen, kMargin + done, top, kBarWidth - done, 5, kBarLeft);
}

const char* title_of(Phase phase) {
    switch (phase) {
    case Phase::ready: return "APPUYEZ SUR L";
    case Phase::converting: return "CONVERTING";
    case Phase::handed_off: return "SENT TO DESKTOP";
    case Phase::playing: return "PLAYING";
    case Phase::paused: return "PAUSED";
    case Phase::failed: return "FAILED";
    case Phase::idle: break;
    }
    return "";
}

// Whole seconds at 44100 samples each, rounded down: 2910600 samples are 66 seconds, shown as
// "1:06". Minutes run on past 59.
std::string clock_text(uint64_t samples) {
    const uint64_t seconds = samples / 44100;
    const uint64_t part = seconds % 60;
    return std::to_string(seconds / 60) + ":" + (part < 10 ? "0" : "") + std::to_string(part);
}

}  // namespace

std::string progress_text(uint64_t played_samples, uint64_t total_samples) {
    return clock_text(std::min(played_samples, total_samples)) + " / " + clock_text(total_samples);
}

std::string font_text(const std::string& text, size_t max_letters) {
    std::string shown;
    for (char letter : text) {
        // toupper is undefined for a negative char, hence the cast.
        const char upper = char(std::toupper(static_cast<unsigned char>(letter)));
        shown += font::glyph_rows(upper) != nullptr ? upper : ' ';
    }
    if (shown.size() <= max_letters) return shown;
    const size_t room = max_letters > 3 ? max_letters - 3 : 0;
    // Before the last word boundary that leaves room for the mark.
    size_t cut = room;
    while (cut > 0 && std::strchr(" .-/:", shown[cut]) == nullptr) --cut;
    // No boundary found: cut inside the word. Otherwise "HELLO WORLD AGAIN" in 12 letters steps
    // back from 9 to the space at 5 and gives "HELLO...".
    if (cut == 0) cut = room;
    while (cut > 0 && shown[cut - 1] == ' ') --cut;
    // The outer substr matters only for limits below 3, where the mark itself is shortened.
    return (shown.substr(0, cut) + "...").substr(0, max_letters);
}

void draw_status(SDL_Surface* screen, const StatusView& view) {
    if (view.phase == Phase::idle) return;
    fill_band(screen);
    draw_text(screen, kMargin, kBandTop + 4, font_text(title_of(view.phase), kTitleLetters), kTitleScale);
    const int second_line = kBandTop + 22;
    if (view.phase == Phase::failed) {
        // The reason over two lines, cut where it is too long.
        const std::string reason = font_text(view.reason, 2 * kLineLetters);
        draw_text(screen, kMargin, second_line, reason.substr(0, kLineLetters), 1);
        if (reason.size() > kLineLetters) draw_text(screen, kMargin, second_line + 11, reason.substr(kLineLetters), 1);
        return;
    }
    draw_text(screen, kMargin, second_line, font_text(view.name, kLineLetters), 1);
    if (view.phase == Phase::playing || view.phase == Phase::paused) {
        draw_progress(screen, second_line + 11, view.played_samples, view.total_samples);
        draw_text(screen, kMargin, second_line + 20, progress_text(view.played_samples, view.total_samples), 1);
    }
}

}  // namespace quen::player
