// Hands a file to the application the desktop associates with it.
//
// The one platform seam of the player. On Linux the file goes to xdg-open,
// found on PATH, started with an argument vector and no shell, with standard
// input from /dev/null. Without a desktop environment xdg-open may run the
// player in the foreground until playback ends, so it is never waited for:
// a helper thread reaps it when it ends, so that it never stays a zombie,
// and reports how it ended.
#pragma once

#include <functional>
#include <string>

namespace quen::player {

// Called on the reaping thread with the opener's exit status (128 + the
// signal's number when a signal ended it). xdg-open ends with a status other
// than 0 when it found no application that could open the file.
using OpenerEnded = std::function<void(int exit_status)>;

// Starts the desktop's opener for path and returns at once; on_end, when
// given, is called once the opener has ended. On failure returns false with a
// one-line reason in *reason, and on_end is never called.
bool open_with_desktop(const char* path, std::string* reason, const OpenerEnded& on_end = {});

}  // namespace quen::player
