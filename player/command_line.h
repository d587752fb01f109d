// The player's command line: quen-player [--play-here] [FILE].
#pragma once

#include <string>

namespace quen::player {

struct PlayerOptions {
    // Play in the window at once instead of handing the wave file to the desktop.
    bool play_here = false;
    // The Quen file to play; empty for the fixed names in the working directory.
    std::string file;
};

enum class CommandAction { run, help, version, usage_error };

// Reads the arguments after the program name. On a usage error *error holds
// one line saying what is wrong.
CommandAction parse_command_line(int argc, char** argv, PlayerOptions* options, std::string* error);

// The text printed by --help, the keys included.
std::string usage_text();

}  // namespace quen::player
