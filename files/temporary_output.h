// Temporary files of the file edge. The temporary output is a file in a
// target's folder that becomes the target only when committed, so that a
// failure never leaves a partial file under the target's name; destroying it
// uncommitted removes it. Where the file system allows it the file has no
// name until commit (O_TMPFILE), so that nothing is left behind however the
// process ends; it is then linked under a temporary name and renamed onto
// the target at once, with signals held back. Elsewhere it is named after
// the target (shortened to fit the longest file name). An existing target
// gives the file its permissions, and its owner where allowed. The scratch
// file holds a piped input's copy.
#pragma once

#include <quen/status.h>
#include "signals_held.h"

namespace quen {

class TemporaryOutput {
public:
    enum class Naming { unnamed_where_possible, named };

    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() { discard(); }

    // target_path is the file itself, not a symbolic link to it.
    Status create(const char* target_path, Naming naming = Naming::unnamed_where_possible);
    int fd() const { return fd_; }
    // Path of a named temporary file, valid from create() until commit or
    // discard, for a signal handler to unlink; empty while it has no name
    // (and for a path too long for the system to take).
    const char* temporary_path() const { return temp_path_; }
    bool unnamed() const { return unnamed_; }
    // Closes the file (reporting close errors) and renames it to the target;
    // with overwrite false an existing target is kept and output_exists returned.
    Status commit(bool overwrite);
    void discard();

private:
    void pick_temporary_name();

    int fd_ = -1;
    int folder_fd_ = -1;  // the target's folder
    bool unnamed_ = false;
    char target_path_[4096] = {};
    char target_name_[256] = {};  // the last component of the target
    char temp_name_[256] = {};    // in the folder; empty while unnamed
    char temp_path_[4096 + 256] = {};
};

// A step of the file edge during which a file may have a name that nobody
// has been told of yet: a named temporary file made and announced, an
// unnamed one linked under a temporary name and renamed onto its target, a
// named scratch file made and removed. Signals are held on the calling
// thread for the step's length. A signal handler on another thread that
// removes announced temporary files first calls close_temporary_naming()
// and then waits while temporary_naming_under_way() (<quen/wave_file.h>).
class NamingStep {
public:
    NamingStep();
    ~NamingStep();
    NamingStep(const NamingStep&) = delete;
    NamingStep& operator=(const NamingStep&) = delete;
    // False once naming was closed: the step must make no name.
    bool allowed() const { return allowed_; }

private:
    SignalsHeld held_;
    bool allowed_;
};

// A scratch file for reading and writing in folder: unnamed where the file
// system allows it, otherwise named and removed at once. -1 with errno set.
int open_scratch_file(const char* folder);

}  // namespace quen
