// The temporary output: a file beside a target path that becomes the target
// only when committed, so that a failure never leaves a partial file under
// the target's name; destroying it uncommitted removes it.
#pragma once

#include "status.h"

namespace quen {

class TemporaryOutput {
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() { discard(); }

    Status create(const char* target_path);
    int fd() const { return fd_; }
    // Path of the temporary file, valid from create() until commit or discard;
    // a signal handler may unlink it.
    const char* temporary_path() const { return temp_path_; }
    // Closes the file (reporting close errors) and renames it to the target;
    // with overwrite false an existing target is kept and output_exists returned.
    Status commit(bool overwrite);
    void discard();

private:
    int fd_ = -1;
    char target_path_[4096] = {};
    char temp_path_[4096 + 16] = {};
};

}  // namespace quen
