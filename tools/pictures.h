// The two pictures the player loads at start: its window icon and the
// picture shown in its window.
#pragma once

#include "bmp.h"

namespace quen::tools {

inline constexpr int kIconSize = 32;
inline constexpr int kPlayerPictureSize = 210;  // the player's window is this size

// Two beamed notes on a rounded square.
Image draw_icon();

// A small audio player with a screen showing a waveform, two speaker grilles
// and a play button, above the instruction to press L or click.
Image draw_player_picture();

}  // namespace quen::tools
