// One playback request: convert the fixed input beside the player, then hand
// the wave file to the desktop.
#pragma once

namespace quen::player {

inline constexpr const char* kInputFile = "lorvane.quen";
inline constexpr const char* kWaveFile = "tesmir1.wav";

// Converts kInputFile into kWaveFile in the working directory and, when that
// worked, hands kWaveFile to the desktop. Each failure prints one line; none
// of them ends the program.
void request_playback();

}  // namespace quen::player
