// Converting the planned jobs, several at once, with their messages in the
// order of the inputs.
#pragma once

#include <vector>

#include "jobs.h"

namespace quen {

struct BatchSettings {
    bool force = false;          // overwrite existing outputs
    bool quiet = false;          // no warnings
    bool stream = false;         // header sizes 0xFFFFFFFF at once, no counting pass
    bool report_progress = false;  // a progress line and a summary on standard error
    bool stdin_closed = false;   // standard input was closed at start
    bool stdout_closed = false;  // standard output was closed at start
    unsigned workers = 1;        // conversions at once
    unsigned processors = 1;     // processors the program may use
};

// Converts every job and prints one message per failed file, in the jobs'
// order; a failure does not stop the others. Returns the exit status: 2 when
// any input or output failed, else 1 when an existing output was kept
// (no -f), else 0.
int run_jobs(const std::vector<Job>& jobs, const BatchSettings& settings);

}  // namespace quen
