// The player program: start-up, the window's event loop and the normal end.
#pragma once

#include "command_line.h"

namespace quen::player {

inline constexpr int kWindowSize = 210;
inline constexpr const char* kWindowCaption = "Simple lecteur au format Quen !";
inline constexpr const char* kIconFile = "corsa.bmp";
inline constexpr const char* kPictureFile = "lecteur.bmp";

// Whether the player may go on with the video driver SDL picked. A driver
// that shows nothing on any screen would leave a window nobody can see or
// close, so it is refused unless the user asked for a driver by name
// (user_choice is SDL_VIDEODRIVER, null or empty when unset).
bool video_driver_acceptable(const char* driver_name, const char* user_choice);

// Why there is no window to open, in words a user can act on; display is
// the DISPLAY variable (null when unset).
std::string no_display_reason(const char* display);

// Runs the whole program; returns the exit status: 0 after the normal end,
// 1 after a start-up failure.
int run_player(const PlayerOptions& options);

}  // namespace quen::player
