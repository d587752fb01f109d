// Keeping a stream's feeding thread on one processor while helpers render
// its chunks, and the helpers off that processor (Linux; a no-op elsewhere).
//
// Where the system does not spread woken threads over idle processors, a
// helper woken by the feeding thread, or the feeding thread woken by a
// helper, is queued on the processor of the thread that woke it, and the
// two then take turns on it while others stay idle: measured on 15
// processors of a virtual machine, a thread of a three-minute conversion
// waited 0.6 to 1.5 ms for another of the same conversion in 9 runs of 10.
// With the feeding thread kept in place and one helper kept off its
// processor, against two helpers free to go anywhere, in six or seven runs
// as the machine's load varied: three minutes of computed glides converted
// in 0.79 to 1.01 of the time and 0.75 to 0.96 of the CPU time, an hour in
// 0.86 to 1.09 (0.97 on average) and 0.78 to 0.99.
//
// The feeding thread stays only within the decoder's own calls, so the
// program's code between them runs with its mask (a thread that a sink
// starts from it within a call inherits the one processor); the helpers
// keep off the processor until the stream ends. The first helper, which
// the feeding thread may start, is given the helpers' mask explicitly.
#pragma once

#ifdef __linux__
#include <sched.h>
#endif

namespace quen {

class CallerProcessor {
public:
    CallerProcessor() = default;
    // Lets the helpers onto the processor again.
    ~CallerProcessor() { end_stream(); }
    CallerProcessor(const CallerProcessor&) = delete;
    CallerProcessor& operator=(const CallerProcessor&) = delete;

    // On the feeding thread, within a call: keeps it where it is until
    // leave(). Nothing happens when it may run on one processor only or
    // another stream keeps this one.
    void stay();
    // Gives the feeding thread back the mask it had before stay().
    void leave();
    // The stream is over: the helpers may use the processor again.
    void end_stream();

private:
    int processor_ = -1;  // kept free of helpers, or -1
    bool staying_ = false;
#ifdef __linux__
    cpu_set_t mask_;  // the feeding thread's own, while it stays
#endif
};

}  // namespace quen
