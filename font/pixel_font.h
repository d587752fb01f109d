// The built-in 5 x 7 pixel font: the player draws its status with it at run
// time, and the picture generator draws the player's pictures with it.
#pragma once

#include <array>

namespace quen::font {

inline constexpr int kFontHeight = 7;
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphAdvance = kGlyphWidth + 1;  // one blank column between letters

// Seven rows of five columns, '#' for a lit pixel.
using GlyphRows = std::array<const char*, kFontHeight>;

// The glyph of A-Z, 0-9, space and ! . ' - : /, or null for any other character.
const GlyphRows* glyph_rows(char letter);

}  // namespace quen::font
