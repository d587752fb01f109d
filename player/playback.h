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
    bool in_cache = false;      // the wave file is in the user's private cache folder
};

// The sound a request plays, as known at start.
struct Sound {
    std::string input;       // the Quen file
    std::string shown_name;  // what the window shows
    bool fixed = false;      // kInputFile of the working directory, as the player was first built
    bool demo = false;       // the demo tune of the data folder, for want of kInputFile here
};

// The given file; without one, kInputFile in the working directory when it
// is there, else the demo tune of the data folder when that is there, else
// kInputFile (whose conversion then fails as the user would expect).
Sound choose_sound(const PlayerOptions& options);

// Whether the sound's file can be read; false with a one-line *reason.
bool sound_readable(const Sound& sound, std::string* reason);

// kInputFile of the working directory into kWaveFile beside it. Any other
// sound into a wave file of its name in the user's cache folder, so that
// nothing is written beside it. False with *reason when the cache folder
// cannot be had; a cache folder passed over is reported as a message.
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
