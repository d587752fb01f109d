// What one playback request converts, and the conversion itself.
#pragma once

#include <string>

#include "command_line.h"

namespace quen::player {

inline constexpr const char* kInputFile = "lorvane.quen";
inline constexpr const char* kWaveFile = "tesmir1.wav";

struct PlaybackTarget {
    std::string input;          // the Quen file
    std::string wave;           // the wave file it becomes
    std::string hand_off_name;  // what the desktop's opener is given
    std::string shown_name;     // what the window shows
};

// Without a file: kInputFile into kWaveFile in the working directory. With
// one: the file into a wave file of its name in the user's cache folder, so
// that nothing is written beside it. False with *reason when the cache
// folder cannot be had.
bool choose_target(const PlayerOptions& options, PlaybackTarget* target, std::string* reason);

// Converts target.input into target.wave. False with a one-line *reason
// ("<file>: <what failed>") on failure; the window goes on either way.
bool convert_for_playback(const PlaybackTarget& target, std::string* reason);

}  // namespace quen::player
