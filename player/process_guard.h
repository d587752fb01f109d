// The player's guards around the whole process: standard descriptors that
// are surely open, signals that clean up after a conversion, and an end
// that never waits on a display that went away.
#pragma once

namespace quen::player {

// Occupies each closed descriptor among 0, 1 and 2 with /dev/null, so that
// no file or connection opened later takes its number (a message printed on
// a closed standard output would otherwise go into whatever took 1). Call
// it before anything else opens a file.
void ensure_standard_descriptors();

// SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF and SIGXCPU remove the conversion's temporary file, if there is
// one, and then end the player by the same signal; a signal that was
// ignored when the player started stays ignored. SIGPIPE and SIGXFSZ are
// ignored, so that a write to a closed pipe or past the file size limit
// fails with an error instead of killing the player.
void install_signal_handlers();

// The ConvertOptions callback: the temporary file's path once it exists,
// null once it is gone.
void note_temporary_file(const char* path);

// From here on, until disarm_exit_guard(), an exit() called from inside a
// library ends the process at once with status 1, after one message and
// after removing the conversion's temporary file. SDL's and Xlib's handlers
// call exit() when the display goes away, and shutting SDL down over the
// dead connection would then wait for ever. Call it after atexit(SDL_Quit),
// so that it runs first.
void arm_exit_guard();
void disarm_exit_guard();

}  // namespace quen::player
