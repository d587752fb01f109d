// Ending by a signal without leaving temporary files: every conversion in
// flight announces its temporary output in a slot of its own, and the signal
// handler removes them all before the program dies of the signal.
#pragma once

#include <sys/types.h>

namespace quen {

// Most conversions that may run at once, one slot each.
inline constexpr int kMostConversionSlots = 256;

// Ignores SIGXFSZ, so that a file size limit makes the write fail with
// "File too large" instead of killing the program; installs the clean-up
// handler for the signals that end a program, except those that were ignored
// at start (nohup, a background job), which stay ignored.
void install_signal_cleanup();

// Blocks the clean-up signals in the calling thread, and so in the threads it
// starts: process-wide signals then reach only the thread that waits for the
// workers, never one in the middle of creating a temporary file. SIGPIPE
// stays open: it is sent to the thread whose write failed.
void block_cleanup_signals_in_this_thread();

// True once a clean-up signal has arrived: start no further conversion.
bool signal_arrived();

// A conversion's slot for the length of one conversion on the calling thread.
// The options' on_temporary_file goes to announce_temporary_file().
class ConversionSlot {
public:
    // Claims slot `index` for a conversion that writes through a temporary
    // file (named or not). False, with nothing claimed, once a signal arrived.
    bool begin(int index);
    // Claims it for a conversion that writes in place (standard output, a
    // device, a pipe): nothing to wait for or remove.
    bool begin_in_place(int index);
    // The conversion is over, its temporary file renamed or removed.
    ~ConversionSlot();

private:
    bool claim(int index, int state);
    int index_ = -1;
};

// The on_temporary_file callback: records the path of the temporary file of
// the calling thread's conversion (nullptr once it is gone).
void announce_temporary_file(const char* path);

}  // namespace quen
