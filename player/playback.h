// What one playback request converts, and the conversion itself.
#pragma once

#include <string>

#include <quen/wave_file.h>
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

using Converter = Status (*)(const char* in_path, const char* out_path, const ConvertOptions& options,
                             ConvertReport* report);

// Converts target.input into target.wave with convert (a parameter so that
// tests can make it fail in ways a real file cannot). A wave file that is
// neither a regular file nor a folder is refused. Where the folder refuses a
// temporary file but the wave file itself can be written, it is rewritten
// in place. False with a one-line *reason ("<file>: <what failed>", or "out
// of memory") on failure; no exception escapes.
bool convert_for_playback(const PlaybackTarget& target, std::string* reason, Converter convert = convert_file);

}  // namespace quen::player
