// The built-in 5 x 7 pixel font, shared by the picture generator and the
// player's status display.
#pragma once

#include <array>

namespace quen::tools {

inline constexpr int kFontHeight = 7;
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphAdvance = kGlyphWidth + 1;  // one blank column between letters

// Seven rows of five columns, '#' for a lit pixel.
using GlyphRows = std::array<const char*, kFontHeight>;

// The glyph of A-Z, 0-9, space and ! . ' - : /, or null for any other character.
const GlyphRows* glyph_rows(char letter);

}  // namespace quen::tools
