// Hands a file to the application the desktop associates with it.
//
// The one platform seam of the player. On Linux the file goes to xdg-open,
// found on PATH, started with an argument vector and no shell, with standard
// input from /dev/null. Without a desktop environment xdg-open may run the
// player in the foreground until playback ends, so it is never waited for:
// a helper thread reaps it when it ends, so that it never stays a zombie.
#pragma once

#include <string>

namespace quen::player {

// Starts the desktop's opener for path and returns at once. On failure
// returns false with a one-line reason in *reason.
bool open_with_desktop(const char* path, std::string* reason);

}  // namespace quen::player
