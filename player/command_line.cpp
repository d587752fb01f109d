#include "command_line.h"

#include <cstring>

namespace quen::player {

CommandAction parse_command_line(int argc, char** argv, PlayerOptions* options, std::string* error) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const bool is_option = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (is_option) {
            if (std::strcmp(argument, "--") == 0) {
                options_ended = true;
            } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
                return CommandAction::help;
            } else if (std::strcmp(argument, "--version") == 0) {
                return CommandAction::version;
            } else if (std::strcmp(argument, "--play-here") == 0) {
                options->play_here = true;
            } else {
                *error = std::string("unknown option '") + argument + "'";
                return CommandAction::usage_error;
            }
            continue;
        }
        if (!options->file.empty()) {
            *error = "only one file can be played";
            return CommandAction::usage_error;
        }
        if (argument[0] == '\0') {
            *error = "the file name is empty";
            return CommandAction::usage_error;
        }
        options->file = argument;
    }
    return CommandAction::run;
}

std::string usage_text() {
    return "usage: quen-player [--play-here] [FILE]\n"
           "\n"
           "Opens the player window. L or a click on the picture converts the Quen sound\n"
           "to a wave file and plays it: first through the desktop's own player, and in\n"
           "the window itself when the desktop cannot play it.\n"
           "\n"
           "  FILE         the Quen file to play; its wave file goes to the user's cache\n"
           "               folder ($XDG_CACHE_HOME/quen-player, by default\n"
           "               ~/.cache/quen-player). Without FILE: lorvane.quen in the\n"
           "               working directory, converted to tesmir1.wav beside it, or\n"
           "               where there is none, the demo tune of the data folder.\n"
           "  --play-here  play in the window at once, without the desktop's player\n"
           "  -h, --help   this help\n"
           "  --version    the version\n"
           "\n"
           "Keys:\n"
           "  L, or a click on the picture   play from the beginning\n"
           "  Space                          pause or resume playback in the window\n"
           "  Escape, or closing the window  quit\n";
}

}  // namespace quen::player
