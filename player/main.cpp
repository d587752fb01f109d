// The player's entry: its command line, then the window.
// SDL.h is included for the platforms where SDL supplies the process entry
// and calls this main function itself.
#include <SDL.h>

#include <cstdio>
#include <new>
#include <string>

#include <quen/version.h>
#include "command_line.h"
#include "messages.h"
#include "player.h"
#include "process_guard.h"

int main(int argc, char** argv) {
    using namespace quen::player;
    // Before anything opens a file or a connection.
    ensure_standard_descriptors();
    install_signal_handlers();
    PlayerOptions options;
    std::string error;
    switch (parse_command_line(argc, argv, &options, &error)) {
    case CommandAction::help:
        std::fputs(usage_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    case CommandAction::version:
        std::printf("quen-player %s\n", quen::version());
        return std::fflush(stdout) == 0 ? 0 : 2;
    case CommandAction::usage_error:
        std::fprintf(stderr, "quen-player: %s\nTry 'quen-player --help' for more information.\n", error.c_str());
        return 1;
    case CommandAction::run:
        break;
    }
    try {
        return run_player(options);
    } catch (const std::bad_alloc&) {
        disarm_exit_guard();
        print_message(kOutOfMemoryMessage, "out of memory");
        return 1;
    }
}
